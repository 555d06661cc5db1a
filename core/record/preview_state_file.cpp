/*
 * Lays the bytes a save would write, kept in m_written, over the real file: write asks the file's
 * leave and records them, read patches them into what the file returns, and changes lists those
 * that differ. The overlay lasts across routines and opens, while the list of held writes starts
 * afresh in beginRoutine and is settled in finishRoutine.
 */
#include "record/preview_state_file.h"

#include <array>

namespace quill {

Status PreviewStateFile::open(const std::string& path) {
  return m_file.open(path);
}

void PreviewStateFile::beginRoutine(Routine routine) {
  m_heldInSave.clear();
  m_unwritten.clear();
  m_file.beginRoutine(routine);
}

Status PreviewStateFile::finishRoutine() {
  m_unwritten.clear();
  Status rehearsed;
  if (!m_heldInSave.empty()) {
    std::map<std::uint64_t, std::uint8_t> after;
    // The rehearsal gets every byte of the overlay, those of earlier saves included.
    for (const auto& [offset, change] : m_written)
      after.emplace(offset, change.after);
    rehearsed = m_file.rehearse(after);
    // As the replace would, a failure fails every write of the save.
    if (!rehearsed) {
      for (UnwrittenWrite& write : m_heldInSave) {
        write.cause = rehearsed.cause();
        write.kind = rehearsed.kind();
      }
      m_unwritten = std::move(m_heldInSave);
    }
    m_heldInSave.clear();
  }
  // The file's routine ends even when the rehearsal failed; the rehearsal's failure is then the
  // one returned.
  Status finished = m_file.finishRoutine();
  if (!rehearsed) return rehearsed;
  return finished;
}

std::vector<UnwrittenWrite> PreviewStateFile::unwrittenAtClose() const {
  return m_unwritten.empty() ? m_file.unwrittenAtClose() : m_unwritten;
}

Status PreviewStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  std::uint32_t stored = 0;
  if (Status status = m_file.read(offset, width, stored); !status) return status;
  for (unsigned i = 0; i < width; ++i) {
    const auto written = m_written.find(offset + i);
    if (written == m_written.end()) continue;
    // The lowest offset holds the lowest byte: 0x1234 stored, with 0xFF written at offset + 1,
    // reads as 0xFF34.
    const unsigned shift = 8U * i;
    stored = (stored & ~(0xFFU << shift)) | (std::uint32_t{written->second.after} << shift);
  }
  value = stored;
  return {};
}

Status PreviewStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (Status allowed = m_file.checkWrite(offset, width); !allowed) return allowed;
  // The bytes' present values are read before any of them is kept, so that a write
  // whose old bytes cannot be read leaves nothing half recorded.
  std::array<std::uint8_t, 4> before{};
  for (unsigned i = 0; i < width; ++i) {
    if (m_written.contains(offset + i)) continue;
    std::uint32_t old = 0;
    if (Status status = m_file.read(offset + i, 1, old); !status) return status;
    before[i] = static_cast<std::uint8_t>(old);
  }
  for (unsigned i = 0; i < width; ++i) {
    const auto after = static_cast<std::uint8_t>(value >> (8U * i));
    const auto [change, added] =
        m_written.try_emplace(offset + i, Change{offset + i, before[i], after});
    // A byte written again keeps its first before value: 3 overwritten by 5 and then by 3 ends
    // with equal values, so changes leaves it out.
    if (!added) change->second.after = after;
  }
  m_heldInSave.push_back({offset, width, {}});
  return {};
}

Status PreviewStateFile::close() {
  return m_file.close();
}

std::vector<PreviewStateFile::Change> PreviewStateFile::changes() const {
  std::vector<Change> changed;
  for (const auto& [offset, change] : m_written) {
    if (change.before != change.after) changed.push_back(change);
  }
  return changed;
}

}  // namespace quill
