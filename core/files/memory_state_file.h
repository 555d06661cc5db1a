#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/state_file.h"

namespace quill {

// StateFile over bytes held in memory under one path: a preview of a save against a
// copy of a file, and a stand-in for tests. It follows the rules of the real file: no
// other path opens, nothing lies outside the bytes, and a read-only copy refuses writes.
class MemoryStateFile final : public StateFile {
 public:
  MemoryStateFile(std::string path, std::vector<std::uint8_t> bytes, bool readOnly = false);

  const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
  bool isOpen() const { return m_open; }

  Status open(const std::string& path) override;
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
  Status close() override;

 private:
  Status checkRange(std::uint64_t offset, unsigned width) const;

  std::string m_path;
  std::vector<std::uint8_t> m_bytes;
  bool m_readOnly;
  bool m_open = false;
};

}  // namespace quill
