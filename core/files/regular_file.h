#pragma once

#include <sys/stat.h>

#include <string>
#include <utility>

#include "base/status.h"

namespace quill {

// A file descriptor that closes itself.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : m_fd(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.m_fd, -1));
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(m_fd, -1); }
  // Closes the descriptor held (its close error is lost) and holds fd instead.
  void reset(int fd = -1);

 private:
  int m_fd = -1;
};

enum class Access { ReadWrite, ReadOnly };

struct OpenedFile {
  FileDescriptor fd;
  bool writable = false;
  struct stat info {};  // of the file that fd has open
};

// Opens the regular file at path (following symbolic links) for reading and writing, or
// for reading alone when ReadOnly is asked or it may only be read. Nothing but a regular
// file is ever opened: the path is resolved once, to a descriptor that refers to the file
// without opening it (O_PATH), and only when that file is a regular one is that very file
// opened for I/O, through /proc/self/fd. A FIFO, a device or a socket swapped in for the
// path at any moment is never opened, so no open blocks and no device's open runs.
// Never creates a file. A failure's cause reads "cannot open 'PATH': why".
Status openRegularFile(const std::string& path, Access wanted, OpenedFile& opened);

// The system's words for an error number (strerror).
std::string errorText(int error);

// The cause of an open that failed, as every open of a state words it.
std::string cannotOpen(const std::string& path, const std::string& why);

}  // namespace quill
