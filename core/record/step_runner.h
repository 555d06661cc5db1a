#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/state_file.h"
#include "base/step_failure.h"
#include "record/member_filter.h"

namespace quill {

// What a step works on, for the report of its failure.
struct Subject {
  std::string_view member;
  std::optional<std::size_t> index = std::nullopt;
};

// Runs the steps of one load or save over its main file under the skip-and-continue
// rule: a step that fails is reported to the observer and the routine goes on. Every
// failure passes through fail(), the one place that reports it.
class StepRunner {
 public:
  StepRunner(Routine routine, StateFile& file, StepObserver* observer)
      : m_routine(routine), m_file(file), m_observer(observer) {}

  StateFile& file() { return m_file; }

  // The members whose save steps run; every member unless told otherwise. The filter
  // must outlive the routine.
  void runOnly(const MemberFilter& members) { m_members = &members; }
  // Whether the save steps of the subject's member run: a step of a member left out is
  // not made at all, so it neither writes nor fails.
  bool runs(const Subject& subject) const {
    return m_members == nullptr || m_members->contains(subject.member, subject.index);
  }

  // Around the routine's steps: tells the file that the routine starts, and after its last
  // step that it has ended, reporting whatever the file could not put in then.
  void begin();
  void finish();

  void open(const std::string& path);
  void close();

  // A read step through the main file; none when it failed.
  std::optional<std::uint32_t> read(const Subject& subject, std::uint64_t offset, unsigned width);
  // A write step through the main file.
  void write(const Subject& subject, std::uint64_t offset, unsigned width, std::uint32_t value);
  // A write that a step made through an open of its own and that the file accepted, so
  // that a failure to put it in at the routine's end is reported as that step's.
  void accepted(const Subject& subject, std::uint64_t offset);

  void fail(const Subject& subject, std::optional<std::uint64_t> offset, std::string cause,
            FailureKind kind = FailureKind::Io);
  void fail(const Subject& subject, std::optional<std::uint64_t> offset, const Status& failed) {
    fail(subject, offset, failed.cause(), failed.kind());
  }

 private:
  Routine m_routine;
  StateFile& m_file;
  StepObserver* m_observer;
  bool m_open = false;
  const MemberFilter* m_members = nullptr;
  // The writes the file accepted during the routine, for naming any it could not put in.
  std::vector<std::pair<std::uint64_t, Subject>> m_accepted;

  // Reports each write that the file names as not put in, as the failure of its step;
  // the cause alone when it names none.
  void reportUnwritten(const Status& failed);
};

}  // namespace quill
