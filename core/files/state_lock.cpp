#include "files/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quill {

struct StateLock::Entry {
  FileDescriptor fd;  // the lock lives as long as this descriptor
  dev_t device = 0;
  ino_t inode = 0;
  Mode mode = Mode::Shared;
  std::string path;       // as acquire was given it
  bool writable = false;  // whether fd may write
};

struct StateLock::Handover::Carried {
  struct Move {
    std::shared_ptr<Entry> entry;
    FileDescriptor lockOnNew;
  };
  std::vector<Move> moves;
  dev_t device = 0;
  ino_t inode = 0;
};

namespace {

// The locks this process holds, so that a writer that replaces a file can find the lock
// to carry over without every caller handing it down.
std::mutex registryMutex;
std::vector<std::weak_ptr<StateLock::Entry>>& registry() {
  static std::vector<std::weak_ptr<StateLock::Entry>> entries;
  return entries;
}

// Takes both kinds of whole-file lock on fd, or neither: the open-file-description lock
// that the window and this library take, and a BSD flock of the same kind, which is what a
// script guarding the file with flock(1) holds. On Linux the two do not see each other, so
// only both together keep out every program that takes either. A conflict with either
// fails with EAGAIN (EACCES for some file systems' OFD locks), and the one already taken
// is let go of, so that a wait holds nothing.
bool tryLock(int fd, StateLock::Mode mode, int& error) {
  struct flock request {};
  request.l_type = mode == StateLock::Mode::Exclusive ? F_WRLCK : F_RDLCK;
  request.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file, however long
  int taken = -1;
  do {
    taken = ::fcntl(fd, F_OFD_SETLK, &request);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    error = errno;
    return false;
  }
  const int kind = (mode == StateLock::Mode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
  do {
    taken = ::flock(fd, kind);
  } while (taken != 0 && errno == EINTR);
  // A file system whose flock fails for any other reason still has the lock that every
  // editor of the file takes.
  if (taken == 0 || errno != EWOULDBLOCK) return true;
  error = EAGAIN;
  request.l_type = F_UNLCK;
  (void)::fcntl(fd, F_OFD_SETLK, &request);
  return false;
}

std::string seconds(std::chrono::milliseconds wait) {
  const auto tenths = (wait.count() + 50) / 100;
  std::string text = std::to_string(tenths / 10);
  if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
  return text + (tenths == 10 ? " second" : " seconds");
}

}  // namespace

StateLock::Result StateLock::acquire(const std::string& path, Mode mode,
                                     std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  release();
  const Clock::time_point deadline = Clock::now() + wait;
  // Another program's load or save takes milliseconds: look again soon, a little less
  // often the longer it takes. A blocking F_OFD_SETLKW could only be bounded by a signal,
  // which a library inside a windowed program must not install.
  std::chrono::milliseconds pause{1};
  for (;;) {
    OpenedFile file;
    const Access access = mode == Mode::Exclusive ? Access::ReadWrite : Access::ReadOnly;
    if (Status opened = openRegularFile(path, access, file); !opened)
      return {Outcome::NotLockable, opened.cause()};
    const Mode taken = mode == Mode::Exclusive && file.writable ? Mode::Exclusive : Mode::Shared;

    int error = 0;
    while (!tryLock(file.fd.get(), taken, error)) {
      if (error != EAGAIN && error != EACCES)
        return {Outcome::NotLockable, "cannot lock '" + path + "': " + std::strerror(error)};
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        return {Outcome::TimedOut, "'" + path + "' is in use by another program, which did not " +
                                       "let go of it within " + seconds(wait)};
      }
      std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
      pause = std::min(pause * 2, std::chrono::milliseconds{20});
    }

    // A program that replaced the file by rename while this one waited left the lock on a
    // file the path no longer names: only a lock on the file it names now counts.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0)
      return {Outcome::NotLockable, "cannot lock '" + path + "': " + std::strerror(errno)};
    if (named.st_dev != file.info.st_dev || named.st_ino != file.info.st_ino) continue;

    auto entry = std::make_shared<Entry>();
    entry->fd = std::move(file.fd);
    entry->device = file.info.st_dev;
    entry->inode = file.info.st_ino;
    entry->mode = taken;
    entry->path = path;
    entry->writable = access == Access::ReadWrite && file.writable;
    const std::lock_guard guard(registryMutex);
    auto& entries = registry();
    std::erase_if(entries, [](const auto& held) { return held.expired(); });
    entries.push_back(entry);
    m_entry = std::move(entry);
    return {Outcome::Held, {}};
  }
}

StateLock::Mode StateLock::mode() const {
  const std::lock_guard guard(registryMutex);
  return m_entry != nullptr ? m_entry->mode : Mode::Shared;
}

void StateLock::release() {
  const std::lock_guard guard(registryMutex);
  m_entry.reset();
}

Status StateLock::carryOver(const struct stat& replaced, int newFd, Handover& handover) {
  handover = Handover();
  struct stat target {};
  if (::fstat(newFd, &target) != 0)
    return Status::failure(std::string("cannot lock the new file: ") + std::strerror(errno));

  auto carried = std::make_shared<Handover::Carried>();
  carried->device = target.st_dev;
  carried->inode = target.st_ino;
  const std::lock_guard guard(registryMutex);
  for (const auto& weak : registry()) {
    const std::shared_ptr<Entry> entry = weak.lock();
    if (entry == nullptr || entry->device != replaced.st_dev || entry->inode != replaced.st_ino)
      continue;
    // A descriptor of its own, so that the lock outlives the writer's descriptor.
    FileDescriptor lockOnNew(::fcntl(newFd, F_DUPFD_CLOEXEC, 0));
    int error = errno;
    if (!lockOnNew || !tryLock(lockOnNew.get(), entry->mode, error))
      return Status::failure(std::string("cannot lock the new file: ") + std::strerror(error));
    carried->moves.push_back({entry, std::move(lockOnNew)});
  }
  handover.m_carried = std::move(carried);
  return {};
}

bool StateLock::lockedFile(const std::string& path, Access wanted, OpenedFile& opened) {
  std::shared_ptr<Entry> held;
  {
    const std::lock_guard guard(registryMutex);
    for (const auto& weak : registry()) {
      const std::shared_ptr<Entry> entry = weak.lock();
      if (entry != nullptr && entry->path == path &&
          (wanted == Access::ReadOnly || entry->writable)) {
        held = entry;
        break;
      }
    }
    if (held == nullptr) return false;
    opened.fd = FileDescriptor(::fcntl(held->fd.get(), F_DUPFD_CLOEXEC, 0));
    opened.writable = held->writable;
  }
  // A program that renamed another file over the path since the lock was taken left the
  // lock on a file the path no longer names.
  struct stat named {};
  if (!opened.fd || ::fstat(opened.fd.get(), &opened.info) != 0 ||
      ::stat(path.c_str(), &named) != 0 || named.st_dev != opened.info.st_dev ||
      named.st_ino != opened.info.st_ino) {
    opened.fd.reset();
    return false;
  }
  return true;
}

void StateLock::Handover::commit() {
  if (m_carried == nullptr) return;
  const std::lock_guard guard(registryMutex);
  for (auto& move : m_carried->moves) {
    move.entry->fd = std::move(move.lockOnNew);  // closing the old descriptor lets go of it
    move.entry->device = m_carried->device;
    move.entry->inode = m_carried->inode;
  }
  m_carried.reset();
}

}  // namespace quill
