#include "posix_state_file.h"

#include "regular_file.h"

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

  // No file is created: a missing file stays missing. Only a regular file is opened at
  // all, so a path that names or turns into a FIFO or a device never blocks the open.
  OpenedFile opened;
  if (Status status = openRegularFile(path, Access::ReadWrite, opened); !status) return status;

  m_fd = opened.fd.release();
  m_writable = opened.writable;
  m_size = static_cast<std::uint64_t>(opened.info.st_size);
  m_path = path;
  m_blocks.clear();
  m_pending.clear();
  m_held.clear();
  m_unwritten.clear();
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
  m_held.push_back({offset, width});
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

std::optional<std::string> PosixStateFile::putHeld(std::uint64_t offset, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(count);
  for (std::uint64_t at = offset; at < offset + count; ++at)
    bytes.push_back(m_pending.at(at));
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put =
        ::pwrite(m_fd, bytes.data() + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? errorText(errno) : std::string("nothing was written");
    done += static_cast<std::size_t>(put);
  }
  return std::nullopt;
}

void PosixStateFile::flush() {
  if (m_pending.empty()) return;
  // The length is taken again: a file that another program shortened since the open
  // must not grow back through these writes.
  struct stat info {};
  const std::uint64_t size =
      ::fstat(m_fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : m_size;

  for (auto held = m_pending.begin(); held != m_pending.end();) {
    // One run: the bytes at adjacent offsets from here on.
    const std::uint64_t start = held->first;
    std::uint64_t end = start;
    for (; held != m_pending.end() && held->first == end; ++held)
      ++end;
    if (end <= size && !putHeld(start, static_cast<std::size_t>(end - start))) continue;

    // The run did not get in whole: put each write of it in on its own, so that every
    // write that can land does, each value lands whole or not at all, and each failure
    // is known with its own offset.
    for (const HeldWrite& write : m_held) {
      if (write.offset + write.width <= start || write.offset >= end) continue;
      std::optional<std::string> error;
      if (write.offset + write.width > size) {
        error = "the file was cut to " + std::to_string(size) + " bytes by another program";
      } else {
        error = putHeld(write.offset, write.width);
      }
      if (error) {
        m_unwritten.push_back({write.offset, write.width,
                               "cannot write bytes " + std::to_string(write.offset) + " to " +
                                   std::to_string(write.offset + write.width - 1) + ": " + *error});
      }
    }
  }
  m_pending.clear();
  m_held.clear();
}

Status PosixStateFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (Status range = checkRange(offset, width); !range) return range;
  if (!m_writable) return Status::failure("'" + m_path + "' may only be read");
  return {};
}

Status PosixStateFile::close() {
  if (m_fd < 0) return Status::failure("the file is not open");
  m_unwritten.clear();
  flush();
  const int fd = m_fd;
  m_fd = -1;
  m_blocks.clear();
  // The descriptor is released even when close reports an error, so it is never retried.
  const bool closed = ::close(fd) == 0;
  const int closeError = errno;
  if (!m_unwritten.empty()) {
    std::string cause = m_unwritten.front().cause;
    if (m_unwritten.size() > 1)
      cause += " (and " + std::to_string(m_unwritten.size() - 1) + " more writes)";
    return Status::failure(cause);
  }
  if (!closed) return Status::failure("cannot close '" + m_path + "': " + errorText(closeError));
  return {};
}

}  // namespace quill
