#include "record/state_in_use.h"

#include <utility>

namespace quill {

StateInUse::StateInUse(std::string path, std::chrono::milliseconds lockWait)
    : m_path(std::move(path)), m_lockWait(lockWait) {}

StateInUse::~StateInUse() = default;

Status StateInUse::holdInMemory(std::vector<std::uint8_t> bytes) {
  const DecodeOptions options{m_chosen};
  const StateProbe probe = probeBytes("standard input", bytes, options);
  if (probe.undecodable) return Status::failure(*probe.undecodable, FailureKind::Undecodable);
  m_format = probe.format;
  m_member = probe.member;
  if (isContainer(m_format)) bytes = wramAsZsnesLayout(bytes, options);
  m_memory.emplace(m_path, std::move(bytes), true);
  return {};
}

StateLock::Result StateInUse::underLock(StateLock::Mode mode, const std::function<void()>& work) {
  // A state in memory is no file that another program could edit.
  if (m_memory) {
    work();
    return {StateLock::Outcome::NotLockable, "a state held in memory takes no lock"};
  }
  return withStateLock(m_path, mode, m_lockWait, work);
}

void StateInUse::LoadWatch::stepFailed(const StepFailure& failure) {
  // A read the system refused (Io), of a member's own step: bytes beyond the end of the
  // file, or a file that did not open, are not this.
  if (failure.routine == Routine::LoadState && failure.kind == FailureKind::Io &&
      !failure.member.empty()) {
    m_state.m_unread.add(failure.member, failure.index);
    m_state.m_anyUnread = true;
  }
  if (m_state.m_observer != nullptr) m_state.m_observer->stepFailed(failure);
}

Platform StateInUse::platform(StateFile& file) {
  return Platform{&file, m_pointer, &m_watch};
}

void StateInUse::load(EditorFields& fields) {
  m_unread = MemberFilter::none();
  m_anyUnread = false;
  Process::LoadState(
      fields, m_path,
      platform(m_memory ? static_cast<StateFile&>(*m_memory) : static_cast<StateFile&>(m_file)));
  if (!m_memory) {
    m_format = m_file.format();
    m_member = m_file.member();
  }
  m_loaded = fields;
}

void StateInUse::save(EditorFields& fields, const MemberFilter& members, const MemberFilter& set) {
  runSave(fields, m_memory ? static_cast<StateFile&>(*m_memory) : static_cast<StateFile&>(m_file),
          members, set);
}

void StateInUse::preview(EditorFields& fields, const MemberFilter& members,
                         const MemberFilter& set) {
  // The preview reaches the file through the object that served the load, so that it
  // compares the file with what the load read, as the save would.
  runSave(fields, m_preview, members, set);
}

void StateInUse::runSave(EditorFields& fields, StateFile& file, const MemberFilter& members,
                         const MemberFilter& set) {
  const MemberFilter chosen = written(fields, members, set);
  // The reload that ends the save tells afresh which members could not be read.
  m_unread = MemberFilter::none();
  m_anyUnread = false;
  Process::SaveState(fields, m_path, platform(file), chosen);
  m_loaded = fields;
}

MemberFilter StateInUse::written(const EditorFields& fields, const MemberFilter& members,
                                 const MemberFilter& set) const {
  if (!m_anyUnread || !m_loaded) return members;
  const MemberFilter changed = changedMembers(*m_loaded, fields);
  MemberFilter chosen = MemberFilter::none();
  forEachMember(fields, [&](std::string_view name, std::optional<std::size_t> index, const auto&) {
    if (!members.contains(name, index)) return;
    if (m_unread.contains(name, index) && !set.contains(name, index) &&
        !changed.contains(name, index))
      return;
    chosen.add(name, index);
  });
  return chosen;
}

}  // namespace quill
