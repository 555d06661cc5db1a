#include "files/posix_state_file.h"

#include "files/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quill {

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

namespace {

// Writes all of bytes at offset; the bytes that went in before a failure, and its cause.
std::size_t writeAll(int fd, const std::uint8_t* bytes, std::size_t count, std::uint64_t offset,
                     std::string& error) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(fd, bytes + done, count - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      error = put < 0 ? errorText(errno) : "nothing was written";
      break;
    }
    done += static_cast<std::size_t>(put);
  }
  return done;
}

std::string byteRange(std::uint64_t first, std::uint64_t count) {
  return "bytes " + std::to_string(first) + " to " + std::to_string(first + count - 1);
}

}  // namespace

std::optional<PosixStateFile::PutFailure> PosixStateFile::putHeld(
    std::uint64_t offset, const std::vector<std::uint8_t>& bytes, std::uint64_t& length) {
  // The length is taken again right before the write, and the smallest one seen since
  // the open bounds it: a file that another program cut short never grows back.
  struct stat info {};
  if (::fstat(m_fd, &info) == 0)
    length = std::min(length, static_cast<std::uint64_t>(info.st_size));
  if (offset + bytes.size() > length)
    return PutFailure{"the file was cut to " + std::to_string(length) + " bytes by another program",
                      true, FailureKind::ChangedByAnotherProgram};

  // The bytes that the write replaces, so that a write that stops part way can put back
  // what it did write.
  std::vector<std::uint8_t> old(bytes.size());
  std::size_t got = 0;
  while (got < old.size()) {
    const ssize_t read =
        ::pread(m_fd, old.data() + got, old.size() - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) {
      return PutFailure{"cannot read the bytes it would replace (" +
                        (read < 0 ? errorText(errno) : std::string("the file ended early")) +
                        "), so nothing was written"};
    }
    got += static_cast<std::size_t>(read);
  }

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

void PosixStateFile::flush() {
  if (m_pending.empty()) return;
  std::uint64_t length = m_size;
  for (auto held = m_pending.begin(); held != m_pending.end();) {
    // One run: the bytes at adjacent offsets from here on.
    const std::uint64_t start = held->first;
    std::vector<std::uint8_t> run;
    for (; held != m_pending.end() && held->first == start + run.size(); ++held)
      run.push_back(held->second);
    const std::optional<PutFailure> runFailure = putHeld(start, run, length);
    if (!runFailure) continue;

    // The run did not get in whole, and the bytes it wrote were put back: put each write
    // of it in on its own, in the order they were made, so that every write that can
    // land does, each value lands whole or not at all, and each failure is known with
    // its own offset. Where the bytes could not be put back, no write of the run is
    // tried again, and each is reported with what its run left.
    const std::uint64_t end = start + run.size();
    for (const HeldWrite& write : m_held) {
      if (write.offset + write.width <= start || write.offset >= end) continue;
      std::vector<std::uint8_t> bytes(write.width);
      for (unsigned i = 0; i < write.width; ++i)
        bytes[i] = static_cast<std::uint8_t>(write.value >> (8U * i));
      const auto failure = runFailure->kept ? putHeld(write.offset, bytes, length) : runFailure;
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

Status PosixStateFile::close() {
  if (m_fd < 0) return Status::failure("the file is not open", FailureKind::NotOpen);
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
    return Status::failure(cause, m_unwritten.front().kind);
  }
  if (!closed) return Status::failure("cannot close '" + m_path + "': " + errorText(closeError));
  return {};
}

}  // namespace quill
