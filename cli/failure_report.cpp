#include "failure_report.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "assignment.h"
#include "messages.h"
#include "printable_text.h"

namespace quill::cli {

FailureReport::FailureReport(std::ostream& out, std::string path, bool verbose)
    : m_out(out), m_path(std::move(path)), m_verbose(verbose) {}

bool FailureReport::ofTheFile(FailureKind kind) {
  // A value that does not convert and an offset outside the file belong to one step.
  return kind != FailureKind::Value && kind != FailureKind::OutOfRange;
}

void FailureReport::stepFailed(const StepFailure& failure) {
  // Nothing was lost: a note, which fails no command.
  if (failure.kind == FailureKind::AfterWriting) {
    m_lines.push_back({"note: " + printable(failure.cause), false, {}, Phase::None});
    return;
  }
  ++m_failures;
  if (failure.routine != m_skippedIn) flushSkipped();
  if (failure.kind == FailureKind::NotOpen) {
    if (!m_saving) m_loadNotOpened = true;
    m_skippedIn = failure.routine;
    ++m_skipped;
    return;
  }
  flushSkipped();
  const bool refused = failure.kind == FailureKind::ReadOnly;
  m_readOnly = m_readOnly || refused;
  // A path or a value inside the cause may hold any byte; one failure stays one line.
  const std::string cause = printable(failure.cause);
  m_lines.push_back(
      {failure.member.empty() ? cause : memberSubject(failure.member, failure.index) + ": " + cause,
       refused, !refused && ofTheFile(failure.kind) ? cause : std::string(),
       failure.kind == FailureKind::OutOfRange ? phaseOf(failure) : Phase::None});
}

FailureReport::Phase FailureReport::phaseOf(const StepFailure& failure) const {
  if (failure.routine == Routine::SaveState) return Phase::Save;
  return m_saving ? Phase::Reload : Phase::Load;
}

void FailureReport::joinOutside() {
  // The first such step of each routine keeps its line; a later routine whose first such
  // step fails alike (the save and the reload of a file too short) joins that line.
  struct Joined {
    std::size_t line;
    std::vector<std::pair<Phase, std::size_t>> steps;  // of each routine, the first's included
  };
  std::vector<Line> kept;
  std::map<Phase, std::size_t> joinedAt;  // each routine's entry in joined
  std::vector<Joined> joined;
  for (Line& line : m_lines) {
    if (line.outside == Phase::None) {
      kept.push_back(std::move(line));
      continue;
    }
    if (const auto at = joinedAt.find(line.outside); at != joinedAt.end()) {
      ++joined[at->second].steps.back().second;
      continue;
    }
    const auto alike = std::find_if(joined.begin(), joined.end(), [&](const Joined& entry) {
      return kept[entry.line].text == line.text;
    });
    joinedAt[line.outside] = static_cast<std::size_t>(alike - joined.begin());
    if (alike != joined.end()) {
      alike->steps.emplace_back(line.outside, 1);
    } else {
      joined.push_back({kept.size(), {{line.outside, 1}}});
      kept.push_back(std::move(line));
    }
  }
  const auto routineName = [](Phase phase) {
    return phase == Phase::Save ? "save" : phase == Phase::Reload ? "reload" : "load";
  };
  for (const Joined& entry : joined) {
    std::size_t total = 0;
    std::string parts;
    for (std::size_t i = 0; i < entry.steps.size(); ++i) {
      const std::size_t count = entry.steps[i].second - (i == 0 ? 1 : 0);
      total += count;
      if (count == 0) continue;
      if (!parts.empty()) parts += i + 1 == entry.steps.size() ? " and " : ", ";
      parts += std::to_string(count) +
               (parts.empty() ? (count == 1 ? " further step" : " further steps") : "") +
               " of the " + routineName(entry.steps[i].first);
    }
    if (total == 0) continue;
    kept[entry.line].text +=
        "; so do " + parts + (total == 1 ? ", which was skipped" : ", which were skipped");
  }
  m_lines = std::move(kept);
}

void FailureReport::beginSave() {
  flushSkipped();
  m_saving = true;
}

void FailureReport::finish() {
  flushSkipped();
  if (!m_verbose) joinOutside();
  if (m_readOnly) writeMessage(m_out, readOnlySummary(m_path));
  std::map<std::string_view, std::size_t> steps;  // of each cause of the file
  if (!m_verbose) {
    for (const Line& line : m_lines) {
      if (!line.sharedCause.empty()) ++steps[line.sharedCause];
    }
  }
  for (const Line& line : m_lines) {
    if (!m_verbose && line.detail) continue;
    const auto shared = steps.find(line.sharedCause);
    if (shared == steps.end() || shared->second == 1) {
      writeMessage(m_out, line.text);
    } else if (shared->second > 1) {
      writeMessage(m_out, line.sharedCause + " (" + std::to_string(shared->second) + " steps)");
      shared->second = 0;  // written: the later steps of the cause have no line
    }
  }
  m_lines.clear();
  m_readOnly = false;
}

void FailureReport::flushSkipped() {
  if (m_skipped == 0) return;
  // A load inside a save is the reload that ends it.
  const char* routine = m_skippedIn == Routine::SaveState ? "save" : m_saving ? "reload" : "load";
  m_lines.push_back({std::to_string(m_skipped) +
                         (m_skipped == 1 ? " further step of the " : " further steps of the ") +
                         routine + (m_skipped == 1 ? " was" : " were") +
                         " skipped because the file is not open",
                     true,
                     {}});
  m_skipped = 0;
}

}  // namespace quill::cli
