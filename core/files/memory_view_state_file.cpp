/*
 * Serves reads and writes from separate stretches of bytes, kept twice: as given and as written
 * to. For both, locate turns an offset of the state into a stretch index and a position in it;
 * changes later compares the two copies. No stretch is added, dropped or resized after the
 * constructor, so an index means the same stretch in both.
 */
#include "files/memory_view_state_file.h"

#include <algorithm>
#include <utility>

namespace quill {

MemoryViewStateFile::MemoryViewStateFile(std::string path, std::vector<Stretch> stretches)
    : m_path(std::move(path)), m_original(std::move(stretches)) {
  // Sorting must come before the copy, so that both lists share one order. locate relies on the
  // last stretch ending furthest on, and changes gets its offset order from here.
  std::sort(m_original.begin(), m_original.end(),
            [](const Stretch& a, const Stretch& b) { return a.offset < b.offset; });
  m_current = m_original;
}

Status MemoryViewStateFile::open(const std::string& path) {
  return openHeld(path, m_path, m_open);
}

Status MemoryViewStateFile::locate(std::uint64_t offset, unsigned width, std::size_t& stretch,
                                   std::size_t& position) const {
  // The checks every file makes, against the end of the last stretch.
  const std::uint64_t end =
      m_current.empty() ? 0 : m_current.back().offset + m_current.back().bytes.size();
  if (Status access = checkAccess(m_open, end, offset, width); !access) return access;
  for (std::size_t i = 0; i < m_current.size(); ++i) {
    const Stretch& held = m_current[i];
    // Subtracting avoids offset + width, which could wrap. With 4 bytes held at 100, offset 102
    // and width 2 pass as 2 <= 4 - 2, at position 2; width 4 fails, even when another stretch
    // starts at 104.
    if (offset >= held.offset && offset - held.offset <= held.bytes.size() &&
        width <= held.bytes.size() - (offset - held.offset)) {
      stretch = i;
      position = static_cast<std::size_t>(offset - held.offset);
      return {};
    }
  }
  return Status::failure("bytes " + std::to_string(offset) + " to " +
                             std::to_string(offset + width - 1) +
                             " lie outside what was read of '" + m_path + "'",
                         FailureKind::OutOfRange);
}

Status MemoryViewStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  std::size_t stretch = 0;
  std::size_t position = 0;
  if (Status located = locate(offset, width, stretch, position); !located) return located;
  value = valueOfBytes(std::span(m_current[stretch].bytes).subspan(position, width));
  return {};
}

Status MemoryViewStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  std::size_t stretch = 0;
  std::size_t position = 0;
  if (Status located = locate(offset, width, stretch, position); !located) return located;
  putValueBytes(std::span(m_current[stretch].bytes).subspan(position, width), value);
  return {};
}

Status MemoryViewStateFile::close() {
  return closeHeld(m_open);
}

std::vector<MemoryViewStateFile::Change> MemoryViewStateFile::changes() const {
  std::vector<Change> changed;
  for (std::size_t i = 0; i < m_current.size(); ++i) {
    for (std::size_t at = 0; at < m_current[i].bytes.size(); ++at) {
      const std::uint8_t before = m_original[i].bytes[at];
      const std::uint8_t after = m_current[i].bytes[at];
      // A byte written and later set back to its first value gives no change.
      if (before != after) changed.push_back({m_original[i].offset + at, before, after});
    }
  }
  return changed;
}

}  // namespace quill
