// Preloaded into the real companion (LD_PRELOAD) by the process-level tests: each call
// that QUILL_FAIL_ON_TEMPORARY names (a comma-separated list) fails when its descriptor
// has a replace's temporary file open, a name ".NAME.quillmere-XXXXXX", and works as
// usual on every other file. So a test sees what a save does when the disk cannot sync
// the new file, or the file system refuses its owner, mode or attributes, without any
// switch in the program itself. QUILL_FAIL_ALSO_ON names one more file, by its name,
// whose descriptors fail the same calls: a state saved in place.

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool named(std::string_view call) {
  const char* list = std::getenv("QUILL_FAIL_ON_TEMPORARY");
  if (list == nullptr) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    if (rest.substr(0, comma) == call) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

// The name (the last part of the path) of the file that fd has open; empty when unknown.
// The buffer is the caller's, so that the call stays free of allocation.
std::string_view nameOf(int fd, char (&target)[4096]) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return {};
  const std::string_view path(target, static_cast<std::size_t>(length));
  return path.substr(path.rfind('/') + 1);
}

bool isTemporary(int fd) {
  char target[4096];
  const std::string_view name = nameOf(fd, target);
  return name.starts_with('.') && name.find(".quillmere-") != std::string_view::npos;
}

// Whether fd has the file open whose name QUILL_FAIL_ALSO_ON gives, so that a test can
// make a call fail on a state saved in place too.
bool isNamedAlso(int fd) {
  const char* also = std::getenv("QUILL_FAIL_ALSO_ON");
  if (also == nullptr || *also == '\0') return false;
  char target[4096];
  return nameOf(fd, target) == also;
}

// Whether this call on fd is to fail, and then with error.
bool fails(std::string_view call, int fd, int error) {
  if (!named(call) || !(isTemporary(fd) || isNamedAlso(fd))) return false;
  errno = error;
  return true;
}

template <class Function>
Function next(const char* name) {
  void* found = ::dlsym(RTLD_NEXT, name);
  Function function = nullptr;
  static_assert(sizeof function == sizeof found);
  std::memcpy(&function, &found, sizeof function);
  return function;
}

}  // namespace

extern "C" {

int fsync(int fd) {
  if (fails("fsync", fd, EIO)) return -1;
  static const auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  if (fails("fdatasync", fd, EIO)) return -1;
  static const auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (fails("fchown", fd, EPERM)) return -1;
  static const auto real = next<int (*)(int, uid_t, gid_t)>("fchown");
  return real(fd, owner, group);
}

int fchmod(int fd, mode_t mode) {
  if (fails("fchmod", fd, EPERM)) return -1;
  static const auto real = next<int (*)(int, mode_t)>("fchmod");
  return real(fd, mode);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (fails("fsetxattr", fd, EPERM)) return -1;
  static const auto real = next<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  return real(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
  if (fails("fremovexattr", fd, EPERM)) return -1;
  static const auto real = next<int (*)(int, const char*)>("fremovexattr");
  return real(fd, name);
}

}  // extern "C"
