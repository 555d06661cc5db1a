/*
 * Turns parsed options into the values commands work with, and reports failures on standard error,
 * apart from the results on standard output.
 */
#include "commands.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include "messages.h"
#include "printable_text.h"

namespace quill::cli {

int usageError(std::string_view message) {
  // What was typed may hold any byte; escaped, the message stays one line.
  writeMessage(std::cerr, printable(message) + "\nRun with --help for more information.");
  return kExitUsage;
}

int finishOutput(int status) {
  // Cleared so that an old error is not given as the reason; if the stream had failed earlier,
  // errno can stay 0 and the message names no reason.
  errno = 0;
  std::cout.flush();
  if (std::cout) return status;
  const int error = errno;
  writeMessage(std::cerr,
               std::string("cannot write the output") +
                   (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
  // Replaces the status passed in, even a nonzero one.
  return kExitFailedStep;
}

NameStyle nameStyle(const Options& options) {
  if (options.names == kReadableNames) return NameStyle::Readable;
  if (options.names == kBothNames) return NameStyle::Both;
  if (options.names == kControlNames) return NameStyle::Control;
  // Also reached by a name that matches none of the three.
  return ::isatty(STDOUT_FILENO) == 1 ? NameStyle::Both : NameStyle::Control;
}

std::chrono::milliseconds lockWait(const Options& options) {
  // Rounds to the nearest millisecond: 0.0006 s gives 1 ms, where truncation would give 0.
  return std::chrono::milliseconds(std::llround(options.waitSeconds * 1000));
}

bool lockTimedOut(const StateLock::Result& locked) {
  if (locked.outcome != StateLock::Outcome::TimedOut) return false;
  writeMessage(std::cerr, printable(locked.cause));
  return true;
}

std::string notRecognisedNote() {
  return "not recognised as a state (no ZSNES header, no emulator's container); the fields "
         "are read where a ZSNES state holds them";
}

}  // namespace quill::cli
