/*
 * Steers and records one file's positioned reads and writes for the tests. The exported functions
 * at the end pass each call to onPread or onPwrite, which consult one mutex-guarded record and
 * then make the raw system call with the lock released. The control functions change that same
 * record, so faults and actions are armed after watch(), which clears them.
 */
#include "io_shim.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <string>
#include <utility>

namespace quill::testing::io {
namespace {

struct Watch {
  std::mutex mutex;
  std::string path;  // canonical; empty while nothing is watched
  int failingReads = 0;
  int readError = 0;
  std::function<void()> afterRead;
  std::vector<Pwrite> writes;
};

// Built on first use, so even a pread made during static initialisation finds it ready.
Watch& state() {
  static Watch watch;
  return watch;
}

// Whether fd has the watched file open; the caller holds the lock.
bool watched(const Watch& watch, int fd) {
  if (watch.path.empty()) return false;
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  // readlink adds no terminating zero, so the length bounds the view; -1 must be ruled out before
  // the cast.
  return length > 0 && watch.path == std::string_view(target, static_cast<std::size_t>(length));
}

ssize_t onPread(int fd, void* buffer, std::size_t count, off_t offset) {
  std::function<void()> action;
  {
    Watch& watch = state();
    const std::lock_guard lock(watch.mutex);
    if (watched(watch, fd)) {
      // With failReads(1, EIO) the first pread returns -1 and the second reaches the system; a
      // pending action stays armed through the failures.
      if (watch.failingReads > 0) {
        --watch.failingReads;
        errno = watch.readError;
        return -1;
      }
      // Taken out under the lock so that it runs once, but called after release, since it may
      // itself use these functions.
      action = std::exchange(watch.afterRead, nullptr);
    }
  }
  // Calling pread here would come straight back to this function.
  const auto read = static_cast<ssize_t>(::syscall(SYS_pread64, fd, buffer, count, offset));
  const int error = errno;
  if (action) action();
  // The action may overwrite errno, which the caller needs from the read.
  errno = error;
  return read;
}

ssize_t onPwrite(int fd, const void* buffer, std::size_t count, off_t offset) {
  {
    Watch& watch = state();
    const std::lock_guard lock(watch.mutex);
    // Logged before the call, with the count asked for, not the count written.
    if (watched(watch, fd)) watch.writes.push_back({static_cast<std::uint64_t>(offset), count});
  }
  return static_cast<ssize_t>(::syscall(SYS_pwrite64, fd, buffer, count, offset));
}

}  // namespace

void watch(const std::filesystem::path& path) {
  Watch& watch = state();
  const std::lock_guard lock(watch.mutex);
  // canonical() resolves symlinks to match the /proc link, and throws if the file does not exist.
  watch.path = std::filesystem::canonical(path).string();
  watch.failingReads = 0;
  watch.afterRead = nullptr;
  watch.writes.clear();
}

void stop() {
  Watch& watch = state();
  const std::lock_guard lock(watch.mutex);
  // The recorded writes stay readable until the next watch().
  watch.path.clear();
  watch.failingReads = 0;
  watch.afterRead = nullptr;
}

void failReads(int count, int error) {
  Watch& watch = state();
  const std::lock_guard lock(watch.mutex);
  watch.failingReads = count;
  watch.readError = error;
}

void afterNextRead(std::function<void()> action) {
  Watch& watch = state();
  const std::lock_guard lock(watch.mutex);
  watch.afterRead = std::move(action);
}

std::vector<Pwrite> pwrites() {
  Watch& watch = state();
  const std::lock_guard lock(watch.mutex);
  return watch.writes;
}

}  // namespace quill::testing::io

// The program's own pread and pwrite, which every call in it reaches before the C
// library's (pread64 and pwrite64 are the names that 64-bit file offsets give them).
extern "C" {
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  return quill::testing::io::onPread(fd, buffer, count, offset);
}
ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  return quill::testing::io::onPread(fd, buffer, count, offset);
}
ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  return quill::testing::io::onPwrite(fd, buffer, count, offset);
}
ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
  return quill::testing::io::onPwrite(fd, buffer, count, offset);
}
}
