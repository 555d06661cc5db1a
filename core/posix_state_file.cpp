#include "posix_state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quill {
namespace {

std::string errorText(int error) {
  return std::strerror(error);
}

std::string cannotOpen(const std::string& path, const std::string& why) {
  return "cannot open '" + path + "': " + why;
}

}  // namespace

PosixStateFile::~PosixStateFile() {
  // A file left open still gets what was written to it.
  if (m_fd >= 0) (void)close();
}

Status PosixStateFile::open(const std::string& path) {
  if (m_fd >= 0) return Status::failure(cannotOpen(path, "a file is already open"));
  if (path.empty()) return Status::failure("cannot open a file without a name");

  // Refuse anything but a regular file before opening it, so that a FIFO, a device or a
  // socket is never opened at all; the check after the open catches a swap in between.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Status::failure(cannotOpen(path, errorText(errno)));
  if (!S_ISREG(info.st_mode)) return Status::failure(cannotOpen(path, "not a regular file"));

  // No O_CREAT: a missing file stays missing. O_NONBLOCK keeps the open from waiting if
  // the path turns into a FIFO after the check above.
  constexpr int kFlags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | kFlags);
  bool writable = true;
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM)) {
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
    writable = false;
  }
  if (fd < 0) return Status::failure(cannotOpen(path, errorText(errno)));
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const int error = errno;
    ::close(fd);
    return Status::failure(
        cannotOpen(path, S_ISREG(info.st_mode) ? errorText(error) : "not a regular file"));
  }

  m_fd = fd;
  m_writable = writable;
  m_size = static_cast<std::uint64_t>(info.st_size);
  m_path = path;
  m_blocks.clear();
  m_pending.clear();
  return {};
}

Status PosixStateFile::checkRange(std::uint64_t offset, unsigned width) const {
  return checkAccess(m_fd >= 0, m_size, offset, width);
}

const PosixStateFile::Block* PosixStateFile::blockAt(std::uint64_t offset, std::string& error) {
  const std::uint64_t start = offset - offset % kBlockSize;
  const auto found = std::find_if(m_blocks.begin(), m_blocks.end(),
                                  [start](const Block& block) { return block.start == start; });
  if (found != m_blocks.end()) return &*found;

  Block block;
  block.start = start;
  block.bytes.resize(static_cast<std::size_t>(std::min(kBlockSize, m_size - start)));
  std::size_t done = 0;
  while (done < block.bytes.size()) {
    const ssize_t got = ::pread(m_fd, block.bytes.data() + done, block.bytes.size() - done,
                                static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = got < 0 ? errorText(errno) : "the file ended early";
      return nullptr;
    }
    done += static_cast<std::size_t>(got);
  }
  // Bytes written before the block was first read show as written.
  const auto end = m_pending.lower_bound(start + block.bytes.size());
  for (auto held = m_pending.lower_bound(start); held != end; ++held) {
    block.bytes[static_cast<std::size_t>(held->first - start)] = held->second;
  }
  m_blocks.push_back(std::move(block));
  return &m_blocks.back();
}

Status PosixStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  if (Status range = checkRange(offset, width); !range) return range;
  std::uint32_t result = 0;
  for (unsigned i = 0; i < width; ++i) {
    std::string error;
    const Block* block = blockAt(offset + i, error);
    if (block == nullptr)
      return Status::failure("cannot read byte " + std::to_string(offset + i) + ": " + error);
    const std::uint8_t byte = block->bytes[static_cast<std::size_t>(offset + i - block->start)];
    result |= std::uint32_t{byte} << (8U * i);
  }
  value = result;
  return {};
}

Status PosixStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (Status allowed = checkWrite(offset, width); !allowed) return allowed;
  for (unsigned i = 0; i < width; ++i) {
    const std::uint64_t at = offset + i;
    const auto byte = static_cast<std::uint8_t>(value >> (8U * i));
    m_pending[at] = byte;
    for (Block& block : m_blocks) {
      if (at >= block.start && at < block.start + block.bytes.size()) {
        block.bytes[static_cast<std::size_t>(at - block.start)] = byte;
      }
    }
  }
  return {};
}

Status PosixStateFile::flush() {
  Status first;
  std::vector<std::uint8_t> run;
  for (auto held = m_pending.begin(); held != m_pending.end();) {
    // One run: the bytes at adjacent offsets from here on.
    const std::uint64_t start = held->first;
    run.clear();
    for (; held != m_pending.end() && held->first == start + run.size(); ++held) {
      run.push_back(held->second);
    }
    std::size_t done = 0;
    while (done < run.size()) {
      const ssize_t put =
          ::pwrite(m_fd, run.data() + done, run.size() - done, static_cast<off_t>(start + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        const std::string why = put < 0 ? errorText(errno) : "nothing was written";
        if (first) {
          first = Status::failure("cannot write bytes " + std::to_string(start + done) + " to " +
                                  std::to_string(start + run.size() - 1) + ": " + why);
        }
        break;
      }
      done += static_cast<std::size_t>(put);
    }
  }
  m_pending.clear();
  return first;
}

Status PosixStateFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (Status range = checkRange(offset, width); !range) return range;
  if (!m_writable) return Status::failure("'" + m_path + "' may only be read");
  return {};
}

Status PosixStateFile::close() {
  if (m_fd < 0) return Status::failure("the file is not open");
  Status flushed = flush();
  const int fd = m_fd;
  m_fd = -1;
  m_blocks.clear();
  // The descriptor is released even when close reports an error, so it is never retried.
  if (::close(fd) != 0 && flushed)
    return Status::failure("cannot close '" + m_path + "': " + errorText(errno));
  return flushed;
}

}  // namespace quill
