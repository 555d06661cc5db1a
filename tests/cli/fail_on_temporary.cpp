// Preloaded into the real companion (LD_PRELOAD) by the process-level tests: each call
// that QUILL_FAIL_ON_TEMPORARY names (a comma-separated list) fails when its descriptor
// has a replace's temporary file open, a name ".NAME.quillmere-XXXXXX", and works as
// usual on every other file. So a test sees what a save does when the disk cannot sync
// the new file, or the file system refuses its owner, mode or attributes, without any
// switch in the program itself. QUILL_FAIL_ALSO_ON names one more file, by its name,
// whose descriptors fail the same calls: a state saved in place.
//
// QUILL_FAIL_READ_AT lists byte offsets (comma-separated, decimal): the first pread on
// the file that QUILL_FAIL_ALSO_ON names whose range holds one of them fails with EIO,
// once for each offset, as a flaky disk fails a read that works when tried again. A new
// value of the variable starts afresh; what follows a ';' is passed over, so that a test
// in one process can fail the same reads again ("4713;2").
//
// QUILL_FAIL_CLOSE_OF names a file as /proc/self/fd shows it (a file that a rename took
// out of its path shows as "NAME (deleted)"): closing a descriptor of it closes it and
// then reports EIO, as a network share may that reports a lost write only at the close.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "preload_shim.h"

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

// The offsets of QUILL_FAIL_READ_AT and whether each has failed its read yet, for the
// value the variable had when last looked at. Fixed storage: a read takes no allocation.
struct ReadFaults {
  static constexpr std::size_t kMost = 16;
  char value[256] = {};
  std::size_t count = 0;
  unsigned long long offsets[kMost] = {};
  bool failed[kMost] = {};
};
ReadFaults readFaults;

void takeReadFaults(const char* value) {
  if (std::strncmp(value, readFaults.value, sizeof readFaults.value) == 0) return;
  readFaults = ReadFaults{};
  std::strncpy(readFaults.value, value, sizeof readFaults.value - 1);
  const char* at = value;
  while (*at != '\0' && readFaults.count < ReadFaults::kMost) {
    char* end = nullptr;
    const unsigned long long offset = std::strtoull(at, &end, 10);
    if (end == at) break;
    readFaults.offsets[readFaults.count++] = offset;
    at = *end == ',' ? end + 1 : end;
  }
}

// Whether this read of count bytes at offset is to fail with EIO.
bool readFails(int fd, std::size_t count, long long offset) {
  const char* value = std::getenv("QUILL_FAIL_READ_AT");
  if (value == nullptr) {
    readFaults = ReadFaults{};
    return false;
  }
  takeReadFaults(value);
  if (!isNamedAlso(fd) || offset < 0) return false;
  const auto start = static_cast<unsigned long long>(offset);
  for (std::size_t i = 0; i < readFaults.count; ++i) {
    if (readFaults.failed[i] || readFaults.offsets[i] < start ||
        readFaults.offsets[i] >= start + count)
      continue;
    readFaults.failed[i] = true;
    errno = EIO;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

int close(int fd) {
  const char* of = std::getenv("QUILL_FAIL_CLOSE_OF");
  char target[4096];
  const bool fail = of != nullptr && *of != '\0' && nameOf(fd, target) == of;
  static const auto real = next<int (*)(int)>("close");
  const int closed = real(fd);
  if (closed != 0 || !fail) return closed;
  errno = EIO;
  return -1;
}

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

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (readFails(fd, count, offset)) return -1;
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) {
  if (readFails(fd, count, offset)) return -1;
  static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  return real(fd, buffer, count, offset);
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
