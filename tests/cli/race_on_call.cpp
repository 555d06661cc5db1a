// Preloaded into the real companion (LD_PRELOAD) by the race tests: a stand-in for an
// emulator that saves the state at one exact moment of the companion's save, so that a
// test can put the emulator's save where a look at the state must find it. When the
// QUILL_RACE_COUNT-th call named by QUILL_RACE_CALL (fsync, flistxattr or flock) is made on a
// descriptor of the file named QUILL_RACE_ON (a name, or "temporary" for a temporary file
// ".NAME.quillmere-XXXXXX"), the bytes of the file QUILL_RACE_FROM are put at the path
// QUILL_RACE_TO, once, before the call runs: renamed there (QUILL_RACE_HOW=rename) or
// written into the file there in place, as most emulators save (QUILL_RACE_HOW=write).

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "preload_shim.h"

namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

bool isWatched(int fd) {
  const std::string_view on = variable("QUILL_RACE_ON");
  if (on == "temporary") return isTemporary(fd);
  char target[4096];
  return !on.empty() && nameOf(fd, target) == on;
}

// The emulator's save: the new state's bytes at the state's path.
void save() {
  const char* from = std::getenv("QUILL_RACE_FROM");
  const char* to = std::getenv("QUILL_RACE_TO");
  if (from == nullptr || to == nullptr) return;
  if (variable("QUILL_RACE_HOW") == "rename") {
    (void)::rename(from, to);
    return;
  }
  const int in = ::open(from, O_RDONLY | O_CLOEXEC);
  const int out = ::open(to, O_WRONLY | O_TRUNC | O_CLOEXEC);
  char buffer[65536];
  for (ssize_t got = 0; in >= 0 && out >= 0 && (got = ::read(in, buffer, sizeof buffer)) > 0;) {
    if (::write(out, buffer, static_cast<std::size_t>(got)) != got) break;
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
}

void raceAt(std::string_view call, int fd) {
  static std::atomic<int> seen{0};
  if (variable("QUILL_RACE_CALL") != call || !isWatched(fd)) return;
  const int count =
      std::atoi(std::getenv("QUILL_RACE_COUNT") ? std::getenv("QUILL_RACE_COUNT") : "1");
  if (seen.fetch_add(1) + 1 != count) return;
  const int saved = errno;
  save();
  errno = saved;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  raceAt("fsync", fd);
  static const auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

ssize_t flistxattr(int fd, char* list, size_t size) {
  // Each look at the list begins with a call that sizes it, also for a file without any.
  if (list == nullptr) raceAt("flistxattr", fd);
  static const auto real = next<ssize_t (*)(int, char*, size_t)>("flistxattr");
  return real(fd, list, size);
}

int flock(int fd, int operation) {
  raceAt("flock", fd);
  static const auto real = next<int (*)(int, int)>("flock");
  return real(fd, operation);
}

}  // extern "C"
