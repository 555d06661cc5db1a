#include "files/posix_state_file.h"

#include "files/posix_io.h"
#include "files/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>
#include <utility>

namespace quill {
namespace {

// Reads all of bytes at offset. False when they are not all there: error then holds the
// system's words, or is empty when the file ended first.
bool readAt(int fd, std::uint64_t offset, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::size_t got = 0;
  if (Status read = readUpTo(fd, bytes, offset, got); !read) {
    error = read.cause();
    return false;
  }
  error.clear();
  return got == bytes.size();
}

// Writes all of bytes at offset; the bytes that went in before a failure, and its cause.
std::size_t writeAll(int fd, const std::uint8_t* bytes, std::size_t count, std::uint64_t offset,
                     std::string& error) {
  std::size_t done = 0;
  if (Status written = writeFully(fd, std::span(bytes, count), offset, done); !written)
    error = written.cause();
  return done;
}

std::string byteRange(std::uint64_t first, std::uint64_t count) {
  return "bytes " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

std::string cannotReadOld(const std::string& error) {
  return "cannot read the bytes it would replace (" +
         (error.empty() ? std::string("the file ended early") : error) +
         "), so nothing was written";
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
  return adopt(path, std::move(opened));
}

Status PosixStateFile::adopt(const std::string& path, OpenedFile opened) {
  if (m_fd >= 0) return Status::failure(cannotOpen(path, "a file is already open"));
  m_fd = opened.fd.release();
  m_writable = opened.writable;
  m_info = opened.info;
  m_size = static_cast<std::uint64_t>(opened.info.st_size);
  m_path = path;
  m_blocks.clear();
  m_pending.clear();
  m_held.clear();
  m_unwritten.clear();
  m_expected.clear();
  m_changedCause.clear();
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
  if (!readAt(m_fd, start, block.bytes, error)) {
    if (error.empty()) error = "the file ended early";
    return nullptr;
  }
  // Bytes written before the block was first read show as written.
  const auto end = m_pending.lower_bound(start + block.bytes.size());
  for (auto held = m_pending.lower_bound(start); held != end; ++held) {
    block.bytes[static_cast<std::size_t>(held->first - start)] = held->second;
  }
  m_blocks.push_back(std::move(block));
  return &m_blocks.back();
}

PosixStateFile::Blocks PosixStateFile::blocksRead() const {
  Blocks blocks;
  for (const Block& block : m_blocks)
    blocks.emplace(block.start, block.bytes);
  return blocks;
}

bool PosixStateFile::holds(const Blocks& blocks) {
  for (const auto& [start, bytes] : blocks) {
    std::string error;
    if (start + bytes.size() > m_size) return false;
    const Block* block = blockAt(start, error);
    if (block == nullptr || block->bytes != bytes) return false;
  }
  return true;
}

void PosixStateFile::expectBlocks(Blocks blocks, std::string changed) {
  m_expected = std::move(blocks);
  m_changedCause = std::move(changed);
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
  m_held.push_back({offset, width, value});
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

void PosixStateFile::takeLength(std::uint64_t& length) const {
  // The smallest length seen since the open bounds every write: a file that another
  // program cut short never grows back.
  struct stat info {};
  if (::fstat(m_fd, &info) == 0)
    length = std::min(length, static_cast<std::uint64_t>(info.st_size));
}

std::optional<PosixStateFile::PutFailure> PosixStateFile::putHeld(
    std::uint64_t offset, const std::vector<std::uint8_t>& bytes, std::uint64_t& length) {
  takeLength(length);
  if (offset + bytes.size() > length)
    return PutFailure{"the file was cut to " + std::to_string(length) + " bytes by another program",
                      true, FailureKind::ChangedByAnotherProgram};
  // The bytes that the write replaces, so that a write that stops part way can put back
  // what it did write.
  std::vector<std::uint8_t> old(bytes.size());
  if (std::string error; !readAt(m_fd, offset, old, error)) return PutFailure{cannotReadOld(error)};
  return putOver(offset, bytes, old);
}

std::optional<PosixStateFile::PutFailure> PosixStateFile::putOver(
    std::uint64_t offset, const std::vector<std::uint8_t>& bytes,
    const std::vector<std::uint8_t>& old) {
  std::string error;
  const std::size_t done = writeAll(m_fd, bytes.data(), bytes.size(), offset, error);
  if (done == bytes.size()) return std::nullopt;
  if (done == 0) return PutFailure{error + "; the stored bytes were kept"};
  // The bytes that went in lie before the point where the write stopped, inside the file
  // and below any size limit, so writing their old values back succeeds.
  std::string undoError;
  if (writeAll(m_fd, old.data(), done, offset, undoError) == done)
    return PutFailure{error + "; the stored bytes were kept"};
  return PutFailure{
      error + "; " + byteRange(offset, done) +
          " now hold part of the new value, and putting back the old ones failed: " + undoError,
      false};
}

std::uint64_t PosixStateFile::groupEnd(std::uint64_t start) const {
  std::uint64_t end = start + kBlockSize;
  for (bool grew = true; grew;) {
    grew = false;
    for (const HeldWrite& write : m_held) {
      if (write.offset < end && write.offset + write.width > end) {
        end = write.offset + write.width;
        grew = true;
      }
    }
  }
  return end;
}

std::optional<PosixStateFile::PutFailure> PosixStateFile::putGroup(std::uint64_t start,
                                                                   std::uint64_t end,
                                                                   std::uint64_t first,
                                                                   std::uint64_t last,
                                                                   std::uint64_t& length) {
  takeLength(length);
  // What the file holds now from first to last: read with the expected block when there
  // is one, which must then be as it was read before, right before it is written.
  std::vector<std::uint8_t> old;
  for (auto expected = m_expected.lower_bound(start);
       expected != m_expected.end() && expected->first < end; ++expected) {
    std::vector<std::uint8_t> now(expected->second.size());
    std::string error;
    if (!readAt(m_fd, expected->first, now, error) && !error.empty())
      return PutFailure{cannotReadOld(error)};
    if (now != expected->second)
      return PutFailure{m_changedCause, true, FailureKind::ChangedByAnotherProgram, true};
    if (expected->first <= first && last < expected->first + now.size()) {
      const auto from = now.begin() + static_cast<std::ptrdiff_t>(first - expected->first);
      old.assign(from, from + static_cast<std::ptrdiff_t>(last - first + 1));
    }
  }
  if (last >= length)
    return PutFailure{"the file was cut to " + std::to_string(length) + " bytes by another program",
                      true, FailureKind::ChangedByAnotherProgram};
  if (old.empty()) {
    old.resize(static_cast<std::size_t>(last - first + 1));
    if (std::string error; !readAt(m_fd, first, old, error))
      return PutFailure{cannotReadOld(error)};
  }
  std::vector<std::uint8_t> bytes = old;
  const auto stop = m_pending.upper_bound(last);
  for (auto held = m_pending.lower_bound(first); held != stop; ++held)
    bytes[static_cast<std::size_t>(held->first - first)] = held->second;
  auto failure = putOver(first, bytes, old);
  if (!failure) noteWritten(first, bytes);
  return failure;
}

void PosixStateFile::noteWritten(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  // A later group of the same flush may cover the same expected block (a value across a
  // block's end makes its group reach into the next block): that block now holds these.
  for (auto& [start, expected] : m_expected) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (offset + i >= start && offset + i < start + expected.size())
        expected[static_cast<std::size_t>(offset + i - start)] = bytes[i];
    }
  }
}

void PosixStateFile::flush() {
  if (m_pending.empty()) return;
  std::uint64_t length = m_size;
  // Once an expected block differs, nothing more is written.
  std::optional<PutFailure> changed;
  std::vector<bool> handled(m_held.size());
  for (auto held = m_pending.begin(); held != m_pending.end();) {
    // One group: the held bytes of one block, from its first to its last.
    const std::uint64_t start = held->first - held->first % kBlockSize;
    const std::uint64_t end = groupEnd(start);
    const auto next = m_pending.lower_bound(end);
    const std::uint64_t first = held->first;
    const std::uint64_t last = std::prev(next)->first;
    held = next;
    std::optional<PutFailure> groupFailure;
    if (!changed) {
      groupFailure = putGroup(start, end, first, last, length);
      if (!groupFailure) continue;
      if (groupFailure->changed) changed = groupFailure;
    }

    // The group did not get in whole. When another program changed the block, no write
    // of it is tried. Otherwise the bytes it wrote were put back: each write of it goes in
    // on its own, in the order they were made, so that every write that can land does,
    // each value lands whole or not at all, and each failure is known with its own offset.
    // Where the bytes could not be put back, no write of the group is tried again, and
    // each is reported with what its group left.
    for (std::size_t i = 0; i < m_held.size(); ++i) {
      const HeldWrite& write = m_held[i];
      if (handled[i] || write.offset + write.width <= first || write.offset > last) continue;
      handled[i] = true;
      if (changed) {
        m_unwritten.push_back({write.offset, write.width, changed->cause, changed->kind});
        continue;
      }
      std::vector<std::uint8_t> bytes(write.width);
      for (unsigned b = 0; b < write.width; ++b)
        bytes[b] = static_cast<std::uint8_t>(write.value >> (8U * b));
      const auto failure = groupFailure->kept ? putHeld(write.offset, bytes, length) : groupFailure;
      if (!failure) noteWritten(write.offset, bytes);
      if (failure) {
        m_unwritten.push_back(
            {write.offset, write.width,
             "cannot write " + byteRange(write.offset, write.width) + ": " + failure->cause,
             failure->kind});
      }
    }
  }
  m_pending.clear();
  m_held.clear();
}

Status PosixStateFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (Status range = checkRange(offset, width); !range) return range;
  if (!m_writable) return readOnlyRefusal(m_path);
  return {};
}

Status PosixStateFile::putIn() {
  m_unwritten.clear();
  flush();
  if (m_unwritten.empty()) return {};
  std::string cause = m_unwritten.front().cause;
  if (m_unwritten.size() > 1)
    cause += " (and " + std::to_string(m_unwritten.size() - 1) + " more writes)";
  return Status::failure(cause, m_unwritten.front().kind);
}

void PosixStateFile::discard(const std::optional<Status>& why) {
  m_unwritten.clear();
  if (why) {
    for (const HeldWrite& write : m_held)
      m_unwritten.push_back({write.offset, write.width, why->cause(), why->kind()});
  }
  m_pending.clear();
  m_held.clear();
  m_blocks.clear();
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

Status PosixStateFile::close() {
  if (m_fd < 0) return Status::failure("the file is not open", FailureKind::NotOpen);
  // Writes that putIn already made are not made again, nor is what it reported forgotten.
  Status put = holdsWrites() ? putIn() : Status{};
  const int fd = m_fd;
  m_fd = -1;
  m_blocks.clear();
  // The descriptor is released even when close reports an error, so it is never retried.
  const bool closed = ::close(fd) == 0;
  const int closeError = errno;
  if (!put) return put;
  if (!closed) return Status::failure("cannot close '" + m_path + "': " + errorText(closeError));
  return {};
}

}  // namespace quill
