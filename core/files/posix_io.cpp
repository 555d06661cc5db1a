#include "files/posix_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace quill {
namespace {

constexpr std::string_view kTemporaryMark = ".quillmere-";
constexpr std::size_t kRandomLetters = 6;
constexpr std::string_view kLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
static_assert(1 + kTemporaryMark.size() + kRandomLetters == kTemporaryNameExtra);

// Whether name is a temporary for target, or a temporary for one of those (what a save
// of a copy that is still being made leaves when it is killed).
bool isStaleFor(std::string_view name, std::string_view target) {
  if (isTemporaryFor(name, target)) return true;
  if (name.size() <= kTemporaryNameExtra + 1 || name[0] != '.') return false;
  const std::string_view inner = name.substr(1, name.size() - kTemporaryNameExtra);
  return isTemporaryFor(inner, target) && isTemporaryFor(name, inner);
}

// Whether some open of the file at name in folder holds a lock on it: then a program is
// still making or editing it. The look takes the lock itself for a moment.
bool inUse(int folder, const char* name, const struct stat& named) {
  const FileDescriptor fd(
      ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // A file this user may not even read is no temporary that anything of ours still uses.
  if (!fd) return false;
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    return true;  // another file by now: leave it
  }
  int taken = -1;
  do {
    taken = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  return taken != 0 && errno == EWOULDBLOCK;
}

}  // namespace

Status readUpTo(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset, std::size_t& got) {
  got = 0;
  while (got < bytes.size()) {
    const ssize_t read =
        ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return Status::failure(errorText(errno));
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  return {};
}

Status readFully(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t got = 0;
  if (Status read = readUpTo(fd, bytes, offset, got); !read) return read;
  if (got < bytes.size()) return Status::failure("the file ended early", FailureKind::OutOfRange);
  return {};
}

Status writeFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                  std::size_t& done) {
  done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return Status::failure(put < 0 ? errorText(errno) : "nothing was written");
    done += static_cast<std::size_t>(put);
  }
  return {};
}

Status writeFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  return writeFully(fd, bytes, offset, done);
}

Status readWholeFile(int fd, std::vector<std::uint8_t>& bytes) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Status::failure(errorText(errno));
  bytes.resize(static_cast<std::size_t>(info.st_size));
  return readFully(fd, bytes, 0);
}

Place placeOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Status syncFolder(int folder) {
  if (::fsync(folder) != 0) return Status::failure(errorText(errno));
  return {};
}

std::string_view unchangeableAttribute(const std::string& path) {
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &info) != 0) return {};
  const std::uint64_t flags = info.stx_attributes & info.stx_attributes_mask;
  if ((flags & STATX_ATTR_IMMUTABLE) != 0) return "immutable";
  if ((flags & STATX_ATTR_APPEND) != 0) return "append-only";
  return {};
}

bool isTemporaryFor(std::string_view name, std::string_view target) {
  const std::size_t prefix = 1 + target.size() + kTemporaryMark.size();
  if (name.size() != prefix + kRandomLetters || name[0] != '.' ||
      name.substr(1, target.size()) != target ||
      name.substr(1 + target.size(), kTemporaryMark.size()) != kTemporaryMark) {
    return false;
  }
  return name.substr(prefix).find_first_not_of(kLetters) == std::string_view::npos;
}

void removeStaleTemporaries(int folder, const std::string& target) {
  const int scan = ::dup(folder);
  if (scan < 0) return;
  DIR* entries = ::fdopendir(scan);
  if (entries == nullptr) {
    ::close(scan);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    if (!isStaleFor(entry->d_name, target)) continue;
    struct stat info {};
    if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
        !inUse(folder, entry->d_name, info)) {
      (void)::unlinkat(folder, entry->d_name, 0);
    }
  }
  ::closedir(entries);
}

Status TemporaryFile::make(int folder, const std::string& target) {
  discard();
  m_kept = false;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::array<unsigned char, kRandomLetters> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
      return Status::failure(errorText(errno));
    std::string name = "." + target + std::string(kTemporaryMark);
    for (const unsigned char byte : random)
      name += kLetters[byte % kLetters.size()];
    FileDescriptor fd(::openat(
        folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (!fd) {
      error = errno;
      continue;
    }
    // The lock says that the file is in use, so that no other run takes it for a
    // leftover; nobody else can have it open yet, so it is free.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    m_folder = folder;
    m_name = std::move(name);
    m_fd = std::move(fd);
    return {};
  }
  return Status::failure(errorText(error));
}

void TemporaryFile::discard() {
  if (!m_name.empty() && !m_kept) (void)::unlinkat(m_folder, m_name.c_str(), 0);
  m_name.clear();
  m_fd.reset();
}

}  // namespace quill
