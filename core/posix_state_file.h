#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "state_file.h"

namespace quill {

// StateFile over POSIX positional I/O. Reads are served from the few 4 KiB blocks that
// hold the two records, each read once per open, so a load costs the same whatever the
// file's size. Writes are checked at once but held until close, which puts each run of
// adjacent written bytes into the file with one pwrite: a save writes a hundred single
// bytes, mostly side by side, and one system call per byte cost it more than its opens.
// A failure of those pwrites is the close's failure.
class PosixStateFile final : public StateFile {
 public:
  PosixStateFile() = default;
  PosixStateFile(const PosixStateFile&) = delete;
  PosixStateFile& operator=(const PosixStateFile&) = delete;
  ~PosixStateFile() override;

  Status open(const std::string& path) override;
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
  Status close() override;

  // The checks that a write makes before it touches the file (open, bytes inside the
  // file, file opened for writing), so that a preview can fail exactly where a write would.
  Status checkWrite(std::uint64_t offset, unsigned width) const;

 private:
  static constexpr std::uint64_t kBlockSize = 4096;
  struct Block {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;
  };

  Status checkRange(std::uint64_t offset, unsigned width) const;
  const Block* blockAt(std::uint64_t offset, std::string& error);
  // Puts the held bytes into the file; the first failure, with every run tried.
  Status flush();

  int m_fd = -1;
  bool m_writable = false;
  std::uint64_t m_size = 0;
  std::string m_path;
  std::vector<Block> m_blocks;
  std::map<std::uint64_t, std::uint8_t> m_pending;  // written since the open, not yet in the file
};

}  // namespace quill
