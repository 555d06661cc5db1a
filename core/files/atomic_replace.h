#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "files/posix_io.h"

namespace quill {

// Why the file at path, whose open descriptor fstat described as info, must not be
// replaced by a new file: more than one hard link (the others would keep the old
// bytes), a folder that cannot take a temporary file or is append-only or immutable
// (chattr +a, +i: a temporary made there could not be removed again), a file that is
// append-only or immutable, an owner or a group that this process cannot give a new
// file, or a sticky folder where only another user may rename over the file. None when
// it may be replaced.
std::optional<std::string> replaceBlocker(const std::string& path, const struct stat& info);

struct ReplaceResult {
  Status status;
  // Whether the new file took the path: then the old content is gone, even when a later
  // step (syncing the folder) failed.
  bool replaced = false;
  // What fstat said of the new file right after the rename, when it could say, so that
  // a later open can tell that it finds the very file written, untouched since.
  std::optional<struct stat> newFile;
};

// The file that a replace takes the place of, as this process read it: its open
// descriptor, what fstat said of it then, and the bytes read from it.
struct ReadFile {
  int fd = -1;
  struct stat info {};
  std::span<const std::uint8_t> bytes;
};

// Why the last look of a replace of the file at path, which old describes, would refuse
// it now: the path names another file, the file has another name too, or its bytes are no
// longer those read (of the kind ChangedByAnotherProgram). Success when the replace may go
// ahead. A preview asks it to fail where the replace would; it writes nothing.
Status notAsRead(const std::string& path, const ReadFile& old);

// Replaces the file at path, which old describes, by one holding bytes, so that the path
// holds either the old file or the whole new one at every moment, also across a crash:
// stale temporary files of ours for this file are removed, the bytes go to a new
// temporary file in the same folder, which is given exactly the old file's owner, group,
// mode and extended attributes, ACL included (file_metadata.h), synced, read back and
// given to verify; only if verify accepts what was read back, and a last look finds that
// the path still names the old file, with no other name, holding the bytes and the
// metadata that were read (another program may have replaced, linked, rewritten or
// chmodded it in the meantime), is it renamed over path and the folder synced. That look
// reads the old file again and ends, right before the rename, with one fstatat of the name
// that finds the same file with the length and times it had when it was read again. A new file
// that cannot be given all of the old one's metadata does not replace it. A lock that
// this process holds on the old file (state_lock.h) is taken on the new one before the
// rename. On any failure before the rename, an exception too, the temporary file is
// removed and the old file stays as it was.
ReplaceResult replaceFile(const std::string& path, const ReadFile& old,
                          std::span<const std::uint8_t> bytes,
                          const std::function<Status(std::vector<std::uint8_t>)>& verify);
// The same replace, whose check of the new file is that what is read back after the sync
// is bytes, byte for byte; it is read in blocks and compared as they come, without a
// second copy of the file.
ReplaceResult replaceFile(const std::string& path, const ReadFile& old,
                          std::span<const std::uint8_t> bytes);

// Whether the file fd has open holds exactly expected from its first byte to its end
// (same), read in blocks and compared as they come. A read that fails fails here.
Status compareWithFile(int fd, std::span<const std::uint8_t> expected, bool& same);

}  // namespace quill
