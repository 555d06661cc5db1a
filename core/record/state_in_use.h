#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/step_failure.h"
#include "files/container_state_file.h"
#include "files/memory_state_file.h"
#include "files/state_lock.h"
#include "record/editor_fields.h"
#include "record/member_filter.h"
#include "record/preview_state_file.h"
#include "record/process.h"

namespace quill {

// One state file as a command or the window uses it, from its load to the saves after
// it: the path, how long a lock that another program holds is waited for, and the one
// state file object that serves the load and every save after it, so that a save
// compares the file with what the load read and writes nothing over another program's
// save.
//
// The load remembers the members whose read failed (the system could not read the
// bytes; a file too short for them is another matter, since nothing is written beyond
// its end either). A save leaves such a member out unless the caller says that it was
// set, or it holds another value than the load gave it: what the member shows is no
// value of the file's, and writing it would put zeros or an empty slot over the
// player's game. Its failure was reported once, by the load.
class StateInUse {
 public:
  StateInUse(std::string path, std::chrono::milliseconds lockWait = StateLock::kDefaultWait);
  StateInUse(const StateInUse&) = delete;
  StateInUse& operator=(const StateInUse&) = delete;
  ~StateInUse();

  // Takes the state from bytes read elsewhere (standard input) instead of the file: it is
  // loaded from memory, takes no lock and may not be saved. A container's WRAM is laid
  // out where a ZSNES state holds it, so that the steps' offsets reach it. Fails, with
  // the one line that says why, for bytes that claim a container but do not decode.
  Status holdInMemory(std::vector<std::uint8_t> bytes);

  const std::string& path() const { return m_path; }
  // Where failed steps are told, and the pointer the routines show busy; both optional.
  void observe(StepObserver* observer) { m_observer = observer; }
  void showBusyOn(BusyPointer* pointer) { m_pointer = pointer; }
  // Whether a file that is no state of a known kind may be written (ContainerStateFile).
  void writeUnrecognised(bool allowed) { m_file.writeUnrecognised(allowed); }
  // The member of a state archive to load and save, by its name or the short form its
  // format knows (ContainerStateFile::chooseMember); call before holdInMemory or load.
  void chooseMember(const std::string& member) {
    m_chosen = member;
    m_file.chooseMember(member);
  }

  // Runs work, a load or a save of this state, while this process holds the lock of the
  // given mode on the file (withStateLock); a state in memory takes none. When another
  // program holds the file for the whole wait, work does not run (TimedOut).
  StateLock::Result underLock(StateLock::Mode mode, const std::function<void()>& work);

  // LoadState into fields; afterwards format() tells what the file turned out to be.
  void load(EditorFields& fields);
  // SaveState of the members that members holds (all of them for MemberFilter::every()),
  // leaving out each member the last load could not read unless set holds it or it
  // changed since that load. Ends with the reload, as SaveState does.
  void save(EditorFields& fields, const MemberFilter& members,
            const MemberFilter& set = MemberFilter::none());
  // The same save run against a file whose writes stay in memory (PreviewStateFile):
  // nothing is written, changes() tells what would be.
  void preview(EditorFields& fields, const MemberFilter& members,
               const MemberFilter& set = MemberFilter::none());
  std::vector<PreviewStateFile::Change> changes() const { return m_preview.changes(); }

  // What the load found (the reload that ends a save leaves it as it was).
  StateFormat format() const { return m_format; }
  // The member of a state archive that the load read; empty for a file of one state.
  const std::string& member() const { return m_member; }
  // What the last load read of the file, for a copy that must hold that same state; none
  // for a state in memory or before a load.
  const LoadSnapshot* loaded() const { return m_file.loaded(); }
  // The members whose read failed in the last load (or in the reload of the last save).
  const MemberFilter& unread() const { return m_unread; }

 private:
  // Passes every failed step on to the observer, and notes the members whose read failed.
  class LoadWatch final : public StepObserver {
   public:
    explicit LoadWatch(StateInUse& state) : m_state(state) {}
    void stepFailed(const StepFailure& failure) override;

   private:
    StateInUse& m_state;
  };

  Platform platform(StateFile& file);
  void runSave(EditorFields& fields, StateFile& file, const MemberFilter& members,
               const MemberFilter& set);
  MemberFilter written(const EditorFields& fields, const MemberFilter& members,
                       const MemberFilter& set) const;

  std::string m_path;
  std::chrono::milliseconds m_lockWait;
  ContainerStateFile m_file;
  PreviewStateFile m_preview{m_file};
  std::optional<MemoryStateFile> m_memory;
  StepObserver* m_observer = nullptr;
  BusyPointer* m_pointer = nullptr;
  StateFormat m_format = StateFormat::Raw;
  std::string m_chosen;  // the member of an archive asked for
  std::string m_member;  // and the one the load read
  MemberFilter m_unread = MemberFilter::none();
  bool m_anyUnread = false;
  std::optional<EditorFields> m_loaded;  // the fields as the last load left them
  LoadWatch m_watch{*this};
};

}  // namespace quill
