#include "files/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quill {
namespace {

// The open of an existing file may only read it for these reasons.
bool mayOnlyRead(int error) {
  return error == EACCES || error == EROFS || error == ETXTBSY || error == EPERM;
}

Status openFailed(const std::string& path, const std::string& why) {
  return Status::failure(cannotOpen(path, why));
}

}  // namespace

std::string errorText(int error) {
  return std::strerror(error);
}

std::string cannotOpen(const std::string& path, const std::string& why) {
  return "cannot open '" + path + "': " + why;
}

void FileDescriptor::reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

Status openRegularFile(const std::string& path, Access wanted, OpenedFile& opened) {
  if (path.empty()) return Status::failure("cannot open a file without a name");

  const FileDescriptor located(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!located) return openFailed(path, std::strerror(errno));
  struct stat info {};
  if (::fstat(located.get(), &info) != 0) return openFailed(path, std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return openFailed(path, "not a regular file");

  // The magic link names the inode that located refers to, whatever the path names now.
  // The usual permission checks apply to this open as to any other.
  const std::string self = "/proc/self/fd/" + std::to_string(located.get());
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY;
  bool writable = wanted == Access::ReadWrite;
  FileDescriptor fd(::open(self.c_str(), (writable ? O_RDWR : O_RDONLY) | kFlags));
  if (!fd && writable && mayOnlyRead(errno)) {
    writable = false;
    fd.reset(::open(self.c_str(), O_RDONLY | kFlags));
  }
  if (!fd) {
    const int error = errno;
    if (error == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
      return openFailed(path, "/proc is not mounted, so the file cannot be opened safely");
    return openFailed(path, std::strerror(error));
  }

  struct stat reopened {};
  if (::fstat(fd.get(), &reopened) != 0) return openFailed(path, std::strerror(errno));
  if (reopened.st_dev != info.st_dev || reopened.st_ino != info.st_ino)
    return openFailed(path, "the file changed while it was opened");

  opened.fd = std::move(fd);
  opened.writable = writable;
  opened.info = reopened;
  return {};
}

}  // namespace quill
