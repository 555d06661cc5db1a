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
// file's size. Writes are checked at once but held until close (or putIn), which puts the
// held bytes of each 4 KiB block into the file with one pwrite, from the first held byte
// of the block to its last, the bytes between them as the block holds them right then: a
// save writes a hundred single bytes in two blocks, so it makes two system calls, and a
// kill cannot part a value from its second copy in the same block. Before each pwrite the
// file's length is taken again and the bytes it replaces are read, so that no write
// reaches past the smallest length seen since the open (a file that another program cut
// short never grows back) and a write that stops part way (a size limit, a full disk)
// puts back what it did write, then puts each value in on its own: every value is whole
// or untouched. Blocks that must still hold what an earlier open read (expectBlocks) are
// compared with it right before their pwrite. A failure fails the close, which then names
// each write that did not reach the file (unwrittenAtClose), so every step still learns
// of its own failure.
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

  // Puts the held writes into the file now, as close does, and keeps the file open; fails
  // as close does, naming each write that did not get in (unwrittenAtClose).
  Status putIn();
  // Closes the file without putting in the held writes. With why, each of them is named
  // as a write that did not reach the file (unwrittenAtClose), for that reason.
  void discard(const std::optional<Status>& why = std::nullopt);
  bool isOpen() const { return m_fd >= 0; }
  bool holdsWrites() const { return !m_pending.empty(); }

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
  // Until the next open: the blocks that must still hold these bytes when held writes go
  // into them. Right before a block's pwrite it is read again and compared; when it
  // differs (another program wrote into it since), neither it nor any block after it is
  // written, and their writes fail with the cause changed, of the kind
  // ChangedByAnotherProgram.
  void expectBlocks(Blocks blocks, std::string changed);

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
    bool changed = false;  // an expected block differs: nothing more may be written
  };

  // Puts the held bytes into the file and notes every write that did not get in.
  void flush();
  // The end of the group of held bytes that starts in the block at start: the block's end,
  // or further when a held write crosses it, so that no value is parted.
  std::uint64_t groupEnd(std::uint64_t start) const;
  // Writes the held bytes from first to last (one group, within [start, end)) with one
  // pwrite, the bytes between them as the file holds them now, once every expected block
  // there still holds what it should.
  std::optional<PutFailure> putGroup(std::uint64_t start, std::uint64_t end, std::uint64_t first,
                                     std::uint64_t last, std::uint64_t& length);
  // Writes bytes at offset with one pwrite, unless that would reach past length, the
  // smallest length of the file seen so far, which it takes again first. A write that
  // stops part way puts back the old values of the bytes it did write. Why, and whether
  // the stored bytes were kept, when the bytes did not all get in.
  std::optional<PutFailure> putHeld(std::uint64_t offset, const std::vector<std::uint8_t>& bytes,
                                    std::uint64_t& length);
  // Writes bytes at offset with one pwrite over old, the bytes there now (no length is
  // checked here); a write that stops part way puts old back over what it did write.
  std::optional<PutFailure> putOver(std::uint64_t offset, const std::vector<std::uint8_t>& bytes,
                                    const std::vector<std::uint8_t>& old);
  // Shows bytes just written at offset in the expected blocks.
  void noteWritten(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
  // Lowers length to the file's length now, when that is smaller.
  void takeLength(std::uint64_t& length) const;

  int m_fd = -1;
  struct stat m_info {};
  bool m_writable = false;
  std::uint64_t m_size = 0;
  std::string m_path;
  std::vector<Block> m_blocks;
  std::map<std::uint64_t, std::uint8_t> m_pending;  // written since the open, not yet in the file
  std::vector<HeldWrite> m_held;                    // the writes behind them, in order
  std::vector<UnwrittenWrite> m_unwritten;          // what the last close could not put in
  Blocks m_expected;                                // what blocks must hold when written
  std::string m_changedCause;                       // why, when one does not
};

}  // namespace quill
