/*
 * Serves reads and writes from one vector in memory. Both pass through checkRange before they
 * touch a byte, so the subspan taken after it stays inside the vector, whose length does not
 * change once constructed.
 */
#include "files/memory_state_file.h"

#include <utility>

namespace quill {

MemoryStateFile::MemoryStateFile(std::string path, std::vector<std::uint8_t> bytes, bool readOnly)
    : m_path(std::move(path)), m_bytes(std::move(bytes)), m_readOnly(readOnly) {}

Status MemoryStateFile::open(const std::string& path) {
  return openHeld(path, m_path, m_open);
}

Status MemoryStateFile::checkRange(std::uint64_t offset, unsigned width) const {
  return checkAccess(m_open, m_bytes.size(), offset, width);
}

Status MemoryStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  if (Status range = checkRange(offset, width); !range) return range;
  value = valueOfBytes(std::span(m_bytes).subspan(offset, width));
  return {};
}

Status MemoryStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (Status range = checkRange(offset, width); !range) return range;
  // The range is checked first, so a write outside a read-only copy fails for its range, not for
  // being read-only.
  if (m_readOnly) return readOnlyRefusal(m_path);
  putValueBytes(std::span(m_bytes).subspan(offset, width), value);
  return {};
}

Status MemoryStateFile::close() {
  return closeHeld(m_open);
}

}  // namespace quill
