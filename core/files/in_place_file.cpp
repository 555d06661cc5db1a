#include "files/in_place_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quill {

Status InPlaceFile::open(const std::string& path, OpenedFile opened, const LoadSnapshot* loaded,
                         bool saving, std::uint64_t offsetShift) {
  if (Status adopted = m_file.adopt(path, std::move(opened)); !adopted) return adopted;
  m_shift = offsetShift;
  if (loaded != nullptr) {
    auto changed = loaded->changedSince(m_file.openedInfo(), false);
    // A file whose layout another program changed has its fields elsewhere now.
    if (!changed && loaded->offsetShift != m_shift) changed = changedSinceLoadCause(path);
    if (!changed && !m_file.holds(loaded->blocks)) changed = changedSinceLoadCause(path);
    if (changed) {
      m_file.discard();
      return changedRefusal(*changed);
    }
    // The same comparison again right before each block is written, for a program that
    // saves while this save runs.
    m_file.expectBlocks(loaded->blocks, changedRefusal(changedSinceLoadCause(path)).cause());
  }
  m_attached = true;
  m_saving = saving;
  return {};
}

std::optional<Status> InPlaceFile::replacedCause(const std::string& path) const {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return Status::failure(cannotOpen(path, errorText(errno)));
  // Either one differing is another file: a file renamed over the state from the same
  // file system has the same device, and one with the same bytes the same blocks.
  const struct stat& held = m_file.openedInfo();
  if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
    return Status::failure(
        "another program replaced '" + path + "' while it was saved; nothing was written",
        FailureKind::ChangedByAnotherProgram);
  }
  return std::nullopt;
}

Status InPlaceFile::reopen(const std::string& path) {
  if (!m_saving || !m_file.isOpen())
    return Status::failure(cannotOpen(path, "no save holds the file"), FailureKind::NotOpen);
  if (auto replaced = replacedCause(path)) return *replaced;
  m_attached = true;
  return {};
}

bool InPlaceFile::shifted(std::uint64_t offset, std::uint64_t& at) const {
  at = offset + m_shift;
  return at >= offset;
}

Status InPlaceFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  if (!m_attached) return Status::failure("the file is not open", FailureKind::NotOpen);
  std::uint64_t at = 0;
  if (!shifted(offset, at)) return checkAccess(true, 0, offset, width);
  return m_file.read(at, width, value);
}

Status InPlaceFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (!m_attached) return Status::failure("the file is not open", FailureKind::NotOpen);
  std::uint64_t at = 0;
  if (!shifted(offset, at)) return checkAccess(true, 0, offset, width);
  return m_file.checkWrite(at, width);
}

Status InPlaceFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (Status allowed = checkWrite(offset, width); !allowed) return allowed;
  return m_file.write(offset + m_shift, width, value);
}

std::vector<UnwrittenWrite> InPlaceFile::unwrittenAtClose() const {
  std::vector<UnwrittenWrite> unwritten = m_file.unwrittenAtClose();
  for (UnwrittenWrite& write : unwritten)
    write.offset -= m_shift;
  return unwritten;
}

Status InPlaceFile::close() {
  if (!m_attached) return Status::failure("the file is not open", FailureKind::NotOpen);
  m_attached = false;
  if (m_saving) return {};
  return m_file.close();
}

Status InPlaceFile::finishSave(const std::string& path) {
  m_attached = false;
  m_saving = false;
  if (!m_file.isOpen()) return {};
  if (!m_file.holdsWrites()) {
    m_file.discard();
    return {};
  }
  // The last look before the first write: another file renamed over the state during the
  // save takes none of it, and neither does the file renamed away.
  if (auto replaced = replacedCause(path)) {
    m_file.discard(*replaced);
    return *replaced;
  }
  Status result = m_file.putIn();
  if (::fdatasync(m_file.descriptor()) != 0 && result) {
    result = Status::failure("the writes reached '" + path +
                             "', but it could not be synced to disk, so they may not survive "
                             "a crash: " +
                             errorText(errno));
  }
  if (Status closed = m_file.close(); !closed && result) result = closed;
  return result;
}

LoadSnapshot InPlaceFile::snapshot(const std::string& path) const {
  return LoadSnapshot::inPlace(path, m_file.openedInfo(), m_file.blocksRead(), m_shift);
}

}  // namespace quill
