#pragma once

namespace quill {

// What each program does first thing in main(), before anything opens a descriptor, so
// that the program's own state cannot turn a state file's save into damage:
// - Descriptors 0, 1 and 2 are made open, on /dev/null where one is closed. A program
//   started with one of them closed (by a service manager, cron or a shell's 2>&-) would
//   otherwise get that number for the next file it opens, and write its messages or its
//   output into that file.
// - SIGXFSZ is ignored, so that a write past the file size limit (RLIMIT_FSIZE) fails
//   with EFBIG, which the save handles, instead of ending the process part way through a
//   value.
// False when a closed descriptor could not be filled; the program must then stop.
bool prepareProcess();

}  // namespace quill
