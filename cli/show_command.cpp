// show: loads a state, from its file or from standard input, and prints its fields.

#include <unistd.h>

#include <iostream>

#include "commands.h"
#include "failure_report.h"
#include "messages.h"
#include "printable_text.h"
#include "record/state_in_use.h"
#include "standard_input.h"
#include "state_output.h"

namespace quill::cli {

int runShow(const Options& options) {
  // The core treats the empty path as no file at all and would report nothing.
  if (options.file.empty()) return usageError("FILE must not be empty");
  StateInUse state(options.file, lockWait(options));
  FailureReport report(std::cerr, options.file, options.verbose);
  state.observe(&report);
  if (options.slot) state.chooseMember(*options.slot);
  // A state on standard input is read whole into memory first; nothing is opened for it.
  if (options.file == kStandardInput) {
    std::vector<std::uint8_t> bytes;
    if (const Status read = readStandardInput(STDIN_FILENO, bytes); !read) {
      writeMessage(std::cerr, read.cause());
      return kExitFailedStep;
    }
    if (const Status held = state.holdInMemory(std::move(bytes)); !held) {
      writeMessage(std::cerr, printable(held.cause()));
      return kExitFailedStep;
    }
  }

  // A show writes nothing and shares the file with other readers. The output is printed
  // after the lock is let go of, so that a slow reader of it never holds up another
  // program.
  EditorFields fields;
  if (lockTimedOut(state.underLock(StateLock::Mode::Shared, [&] { state.load(fields); })))
    return kExitFailedStep;
  if (report.loadNotOpened()) {
    report.finish();
    return kExitFailedStep;
  }
  if (state.format() == StateFormat::Raw) writeMessage(std::cerr, notRecognisedNote());
  report.finish();
  printState(options, state.format(), state.member(), fields, options.file);
  return finishOutput(report.anyFailed() ? kExitFailedStep : 0);
}

}  // namespace quill::cli
