#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "record/process.h"

namespace quill::cli {

// Collects the failed steps of a run over one file and writes them, one line each, when
// the run ends. Two kinds of failure would each repeat one cause dozens of times, so
// only a summary stands for them unless every detail is asked for: the steps skipped
// because the file did not open (after the open's own line), and the writes refused by
// a file that may only be read (one line first that says nothing can be written, and
// why). Likewise a cause of the file, not of a step (a folder that takes no temporary
// file, a full disk, a file another program changed): every step it failed, the open's
// among them, is one line with the cause and the number of steps, at the place of the
// first. A cause of a step's own (a value that does not convert) keeps its line, even
// where two steps fail alike, so that each names its member. Bytes outside the file (a
// file too short for the record, or no state at all) are one line for each routine: the
// first such step's, which says where the file ends, with the number of the steps that
// failed alike after it; the reload's line is left out when it says what the load's did.
// The kind of each failure tells which it is, never its words.
class FailureReport final : public StepObserver {
 public:
  FailureReport(std::ostream& out, std::string path, bool verbose);

  void stepFailed(const StepFailure& failure) override;

  // Call before SaveState, so that the load it ends with is told apart as the reload.
  void beginSave();
  // Writes the lines; call after the last routine.
  void finish();

  bool anyFailed() const { return m_failures > 0; }
  // The number of steps that failed, each counted once however its line was joined.
  std::size_t failedSteps() const { return m_failures; }
  // Whether the load before any save could not open the file, so that the fields hold
  // nothing read from it.
  bool loadNotOpened() const { return m_loadNotOpened; }

 private:
  // Which routine a failure belongs to: the load, the save, or the reload that ends it.
  enum class Phase { None, Load, Save, Reload };

  struct Line {
    std::string text;
    bool detail = false;          // written only when every detail is asked for
    std::string sharedCause;      // a cause of the file that other steps may share, or empty
    Phase outside = Phase::None;  // the routine of a step whose bytes lie outside the file
  };

  Phase phaseOf(const StepFailure& failure) const;
  // The lines of the steps outside the file, one for each routine; the others are dropped.
  void joinOutside();

  // Whether a failure of this kind is the file's, which other steps may share.
  static bool ofTheFile(FailureKind kind);

  void flushSkipped();

  std::ostream& m_out;
  std::string m_path;
  bool m_verbose;
  std::vector<Line> m_lines;
  std::size_t m_failures = 0;
  std::size_t m_skipped = 0;
  Routine m_skippedIn = Routine::LoadState;
  bool m_saving = false;
  bool m_loadNotOpened = false;
  bool m_readOnly = false;
};

}  // namespace quill::cli
