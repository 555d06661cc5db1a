#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "files/regular_file.h"

namespace quill {

// StateFile over POSIX positional I/O. Reads are served from the few 4 KiB blocks that
// hold the two records, each read once per open, so a load costs the same whatever the
// file's size. Writes are checked at once but held until close, which puts each run of
// adjacent written bytes into the file with one pwrite: a save writes a hundred single
// bytes, mostly side by side, and one system call per byte cost it more than its opens.
// Before each pwrite the file's length is taken again and the bytes it replaces are read,
// so that no write reaches past the smallest length seen since the open (a file that
// another program cut short never grows back) and a write that stops part way (a size
// limit, a full disk) puts back what it did write: every value is whole or untouched. A
// failure fails the close, which then names each write that did not reach the file
// (unwrittenAtClose), so every step still learns of its own failure.
class PosixStateFile final : public StateFile {
 public:
  PosixStateFile() = default;
  PosixStateFile(const PosixStateFile&) = delete;
  PosixStateFile& operator=(const PosixStateFile&) = delete;
  ~PosixStateFile() override;

  Status open(const std::string& path) override;
  // Takes over a file that the caller opened as open would (openRegularFile), named path.
  Status adopt(const std::string& path, OpenedFile opened);
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
  Status close() override;
  std::vector<UnwrittenWrite> unwrittenAtClose() const override { return m_unwritten; }

  // The checks that a write makes before it touches the file (open, bytes inside the
  // file, file opened for writing), so that a preview can fail exactly where a write would.
  Status checkWrite(std::uint64_t offset, unsigned width) const;

  // What fstat said of the open file when it was opened, and its descriptor.
  const struct stat& openedInfo() const { return m_info; }
  int descriptor() const { return m_fd; }

  // The 4 KiB blocks that reads have brought in since the open, by their first offset,
  // with the writes made since shown in them.
  using Blocks = std::map<std::uint64_t, std::vector<std::uint8_t>>;
  Blocks blocksRead() const;
  // Whether the file, before any write of this open, holds exactly blocks (as an earlier
  // open read them) at their offsets; reads whatever it must.
  bool holds(const Blocks& blocks);

 private:
  static constexpr std::uint64_t kBlockSize = 4096;
  struct Block {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;
  };

  Status checkRange(std::uint64_t offset, unsigned width) const;
  const Block* blockAt(std::uint64_t offset, std::string& error);
  struct HeldWrite {
    std::uint64_t offset = 0;
    unsigned width = 0;
    std::uint32_t value = 0;
  };

  struct PutFailure {
    std::string cause;
    bool kept = true;  // the stored bytes are as they were before the write
    FailureKind kind = FailureKind::Io;
  };

  // Puts the held bytes into the file and notes every write that did not get in.
  void flush();
  // Writes bytes at offset with one pwrite, unless that would reach past length, the
  // smallest length of the file seen so far, which it takes again first. A write that
  // stops part way puts back the old values of the bytes it did write. Why, and whether
  // the stored bytes were kept, when the bytes did not all get in.
  std::optional<PutFailure> putHeld(std::uint64_t offset, const std::vector<std::uint8_t>& bytes,
                                    std::uint64_t& length);

  int m_fd = -1;
  struct stat m_info {};
  bool m_writable = false;
  std::uint64_t m_size = 0;
  std::string m_path;
  std::vector<Block> m_blocks;
  std::map<std::uint64_t, std::uint8_t> m_pending;  // written since the open, not yet in the file
  std::vector<HeldWrite> m_held;                    // the writes behind them, in order
  std::vector<UnwrittenWrite> m_unwritten;          // what the last close could not put in
};

}  // namespace quill
