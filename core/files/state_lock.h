#pragma once

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "files/regular_file.h"

namespace quill {

// An advisory lock on a whole state file, held by this process between a load and the
// save after it, so that two editors of one file never interleave their loads and saves
// and neither loses the other's edit. It is an open-file-description lock (F_OFD_SETLK)
// and a BSD flock of the same kind, both on the descriptor opened here: they conflict with
// every other such lock on the file (in this process too), so a script that holds the file
// with flock(1) keeps this program out as well, and they go away with the descriptor, also
// when the process dies. Programs that take no locks (emulators) are not kept out.
//
// A save that replaces the file by renaming a new one over it (an emulator's container)
// carries the lock over to the new file before the rename (Handover), so a program that
// opens the path after the rename still finds it locked; one that waited on the old file
// notices the swap once it has its lock, and waits again on the new one.
class StateLock {
 public:
  enum class Mode { Shared, Exclusive };

  enum class Outcome {
    Held,         // the lock is held
    TimedOut,     // another program held a conflicting lock for the whole wait
    NotLockable,  // the file cannot be opened or locked; the caller goes on without a lock
  };

  struct Result {
    Outcome outcome = Outcome::NotLockable;
    std::string cause;  // why, for TimedOut and NotLockable
  };

  // How long a command waits for a lock another program holds: that program's load or
  // save takes milliseconds, so a wait this long means it is stuck or holds on purpose.
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  StateLock() = default;
  StateLock(StateLock&&) noexcept = default;
  StateLock& operator=(StateLock&&) noexcept = default;
  ~StateLock() = default;

  // Waits up to wait for the lock on the regular file at path. An exclusive lock needs the
  // file open for writing; on a file that may only be read it is taken shared, since
  // nothing can be written through it anyway (mode() tells).
  Result acquire(const std::string& path, Mode mode, std::chrono::milliseconds wait = kDefaultWait);
  bool held() const { return m_entry != nullptr; }
  Mode mode() const;
  // Lets go of the lock; the destructor does the same.
  void release();

  // For a writer that is about to rename the new file newFd has open over the file whose
  // status is replaced. When this process holds a lock on the replaced file, the same lock
  // (both kinds) is taken on the new one now; commit(), after the rename succeeded, drops the lock
  // on the replaced file; without commit (the rename failed) the new file's lock goes. The lock is
  // taken on a duplicate of newFd, which shares its open file description: it is let go of only
  // once the writer has closed newFd too.
  class Handover {
   public:
    Handover() = default;
    Handover(Handover&&) noexcept = default;
    Handover& operator=(Handover&&) noexcept = default;
    ~Handover() = default;
    void commit();

   private:
    friend class StateLock;
    struct Carried;
    std::shared_ptr<Carried> m_carried;
  };
  // Fails only when a lock is held here on the replaced file and cannot be taken on the
  // new one; then the writer must not rename.
  static Status carryOver(const struct stat& replaced, int newFd, Handover& handover);

  // The file that this process holds locked under path (as acquire was given it), on a
  // descriptor of its own that shares the lock's open, so that a load or a save under the
  // lock reaches the file without opening it again. Only while path still names that
  // file, and for ReadWrite only when the lock's descriptor may write; false otherwise,
  // and then the caller opens the file itself.
  static bool lockedFile(const std::string& path, Access wanted, OpenedFile& opened);

  // The lock itself, shared with the process's list of held locks.
  struct Entry;

 private:
  std::shared_ptr<Entry> m_entry;
};

// Runs routine, a load or a save of the file at path, while this process holds the lock
// of the given mode on that file, and lets go of it when routine returns. When another
// program holds a conflicting lock for the whole wait, routine does not run (TimedOut).
// When the file cannot be locked at all (NotLockable: it cannot be opened, or its file
// system takes no locks), routine runs without the lock, and its own open reports
// whatever kept the file from opening. The result tells which of the three it was.
template <class Routine>
StateLock::Result withStateLock(const std::string& path, StateLock::Mode mode,
                                std::chrono::milliseconds wait, Routine&& routine) {
  StateLock lock;
  StateLock::Result result = lock.acquire(path, mode, wait);
  if (result.outcome != StateLock::Outcome::TimedOut) routine();
  return result;
}

}  // namespace quill
