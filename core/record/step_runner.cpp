/*
 * Passes the steps of a routine to the state file and turns each failed status into a report for
 * the observer. The calls go begin, open, the steps, close, finish; m_open stops steps from
 * reaching a file that did not open, and m_accepted links a write that fails only at the close or
 * the end to the step that made it.
 */
#include "record/step_runner.h"

#include <algorithm>

namespace quill {

std::string StepFailure::describe() const {
  if (member.empty()) return cause;
  // Member "slot" with index 2 and cause "no room" gives "slot(2): no room".
  std::string subject = member;
  if (index) subject += "(" + std::to_string(*index) + ")";
  return subject + ": " + cause;
}

void StepRunner::begin() {
  m_accepted.clear();
  m_file.beginRoutine(m_routine);
}

void StepRunner::finish() {
  if (const Status finished = m_file.finishRoutine(); !finished) reportUnwritten(finished);
}

void StepRunner::open(const std::string& path) {
  const Status opened = m_file.open(path);
  // After a failed open every later read or write fails as NotOpen under its own subject, and
  // close reports it too.
  m_open = opened.ok();
  if (!opened) fail({}, std::nullopt, opened);
}

void StepRunner::accepted(const Subject& subject, std::uint64_t offset) {
  // The subject holds its name as a view, so those characters must live until finish has run.
  m_accepted.emplace_back(offset, subject);
}

void StepRunner::close() {
  if (!m_open) {
    fail({}, std::nullopt, "the file is not open", FailureKind::NotOpen);
    return;
  }
  // Cleared before the file closes, so a close that fails still leaves the runner closed.
  m_open = false;
  if (const Status closed = m_file.close(); !closed) reportUnwritten(closed);
}

void StepRunner::reportUnwritten(const Status& failed) {
  // A file that held its writes names those that did not get in: each is the failure of
  // the write step that made it, not of the close.
  const auto unwritten = m_file.unwrittenAtClose();
  if (unwritten.empty()) fail({}, std::nullopt, failed);
  for (const UnwrittenWrite& write : unwritten) {
    const auto step = std::find_if(m_accepted.begin(), m_accepted.end(), [&](const auto& accepted) {
      return accepted.first == write.offset;
    });
    // A write that matches no accepted offset is still reported, with an empty subject.
    fail(step != m_accepted.end() ? step->second : Subject{}, write.offset, write.cause,
         write.kind);
  }
}

std::optional<std::uint32_t> StepRunner::read(const Subject& subject, std::uint64_t offset,
                                              unsigned width) {
  if (!m_open) {
    fail(subject, offset, "the file is not open", FailureKind::NotOpen);
    return std::nullopt;
  }
  std::uint32_t value = 0;
  if (const Status status = m_file.read(offset, width, value); !status) {
    fail(subject, offset, status);
    return std::nullopt;
  }
  return value;
}

void StepRunner::write(const Subject& subject, std::uint64_t offset, unsigned width,
                       std::uint32_t value) {
  if (!m_open) {
    fail(subject, offset, "the file is not open", FailureKind::NotOpen);
    return;
  }
  if (const Status status = m_file.write(offset, width, value); !status) {
    fail(subject, offset, status);
  } else {
    m_accepted.emplace_back(offset, subject);
  }
}

void StepRunner::fail(const Subject& subject, std::optional<std::uint64_t> offset,
                      std::string cause, FailureKind kind) {
  if (m_observer == nullptr) return;
  StepFailure failure;
  failure.routine = m_routine;
  failure.member = std::string(subject.member);
  failure.index = subject.index;
  failure.offset = offset;
  failure.cause = std::move(cause);
  failure.kind = kind;
  m_observer->stepFailed(failure);
}

}  // namespace quill
