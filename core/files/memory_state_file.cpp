#include "files/memory_state_file.h"

#include <utility>

namespace quill {

MemoryStateFile::MemoryStateFile(std::string path, std::vector<std::uint8_t> bytes, bool readOnly)
    : m_path(std::move(path)), m_bytes(std::move(bytes)), m_readOnly(readOnly) {}

Status MemoryStateFile::open(const std::string& path) {
  if (m_open) return Status::failure("cannot open '" + path + "': a file is already open");
  if (path != m_path)
    return Status::failure("cannot open '" + path + "': No such file or directory");
  m_open = true;
  return {};
}

Status MemoryStateFile::checkRange(std::uint64_t offset, unsigned width) const {
  return checkAccess(m_open, m_bytes.size(), offset, width);
}

Status MemoryStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  if (Status range = checkRange(offset, width); !range) return range;
  value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= std::uint32_t{m_bytes[offset + i]} << (8U * i);
  return {};
}

Status MemoryStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (Status range = checkRange(offset, width); !range) return range;
  if (m_readOnly) return readOnlyRefusal(m_path);
  for (unsigned i = 0; i < width; ++i)
    m_bytes[offset + i] = static_cast<std::uint8_t>(value >> (8U * i));
  return {};
}

Status MemoryStateFile::close() {
  if (!m_open) return Status::failure("the file is not open", FailureKind::NotOpen);
  m_open = false;
  return {};
}

}  // namespace quill
