#include "files/container_state_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "files/posix_io.h"
#include "files/regular_file.h"
#include "files/state_lock.h"
#include "formats/zsnes_layout.h"

namespace quill {
namespace {

// The first bytes of the file fd has open, as many as tell the format of a file of its
// size and a ZSNES state's layout (fewer in a shorter file). A read that fails fails here:
// a file whose kind is unknown is never taken for one of no known kind.
Status headOf(int fd, const std::string& path, std::uint64_t size,
              std::vector<std::uint8_t>& head) {
  head.assign(std::max(kindHeadBytes(size), kZsnesLayoutHead), 0);
  std::size_t got = 0;
  if (Status read = readUpTo(fd, head, 0, got); !read)
    return Status::failure("cannot read '" + path + "': " + read.cause());
  head.resize(got);
  return {};
}

}  // namespace

ContainerStateFile::~ContainerStateFile() {
  // Outside a routine a close puts the writes in, as it always does; a save cut short
  // (an exception part way) puts none of them in.
  if (m_open != Part::None && m_routine != Routine::SaveState) (void)close();
  m_inPlace.discard();
  m_container.release();
}

void ContainerStateFile::beginRoutine(Routine routine) {
  m_inPlace.discard();
  m_container.release();
  m_open = Part::None;
  m_routine = routine;
  m_save.reset();
  // A load forgets what the one before it read, also when it cannot read the file.
  if (routine == Routine::LoadState) m_loaded.reset();
}

Status ContainerStateFile::finishRoutine() {
  const std::optional<Routine> routine = std::exchange(m_routine, std::nullopt);
  const std::optional<Save> save = std::exchange(m_save, std::nullopt);
  m_unwritten.clear();
  m_open = Part::None;
  Status result;
  if (routine == Routine::SaveState && save && save->firstOpen) {
    if (save->part == Part::Container) {
      result = m_container.commit(m_unwritten);
    } else {
      result = m_inPlace.finishSave(m_path);
      m_unwritten = m_inPlace.unwrittenAtClose();
    }
  }
  m_inPlace.discard();
  m_container.release();
  return result;
}

Status ContainerStateFile::open(const std::string& path) {
  if (m_open != Part::None) return Status::failure(cannotOpen(path, "a file is already open"));
  m_unwritten.clear();
  if (m_save) {
    // A later open of the save under way reaches what its first open reached.
    if (!m_save->firstOpen) return m_save->firstOpen;
    if (m_save->part == Part::Container) {
      m_container.reopen();
    } else if (Status reached = m_inPlace.reopen(path); !reached) {
      return reached;
    }
    m_open = m_save->part;
    return {};
  }
  m_path = path;
  Status opened = openFile(path);
  if (m_routine == Routine::SaveState) m_save = Save{m_open, opened};
  return opened;
}

Status ContainerStateFile::openFile(const std::string& path) {
  m_format = StateFormat::Raw;
  m_undecodable = false;
  m_member.clear();
  const bool saving = m_routine == Routine::SaveState;
  const LoadSnapshot* loaded = saving && m_loaded && m_loaded->path == path ? &*m_loaded : nullptr;
  // The file is opened once, and its first bytes tell how to reach the rest: a ZSNES
  // state or any other file that claims no container goes to the in-place file.
  OpenedFile opened;
  if (Status status = openState(path, opened); !status) return status;
  const auto size = static_cast<std::uint64_t>(opened.info.st_size);
  std::vector<std::uint8_t> head;
  if (Status read = headOf(opened.fd.get(), path, size, head); !read) return read;
  m_format = formatByMagic(head, size);
  if (!isContainer(m_format)) {
    // A state of the fork's layouts is reached at its own WRAM; every other in place at
    // the steps' offsets.
    if (!m_chosen.empty()) {
      return Status::failure("'" + path + "' " + singleStateCause(m_chosen),
                             FailureKind::Undecodable);
    }
    std::uint64_t shift = 0;
    if (m_format == StateFormat::Zsnes) {
      const ZsnesLayout layout = zsnesLayout(head, static_cast<std::uint64_t>(opened.info.st_size));
      m_format = zsnesFormat(layout);
      shift = zsnesOffsetShift(layout);
    }
    Status status = m_inPlace.open(path, std::move(opened), loaded, saving, shift);
    if (status) m_open = Part::InPlace;
    return status;
  }
  Status status = m_container.open(path, std::move(opened), m_format, loaded);
  m_format = m_container.format();
  m_undecodable = m_container.undecodable();
  m_member = m_container.member();
  if (status) m_open = Part::Container;
  return status;
}

Status ContainerStateFile::openState(const std::string& path, OpenedFile& opened) const {
  // Under this process's lock the lock's own descriptor serves: it was opened as safely,
  // and the path still names its file. A load needs no writing.
  const Access wanted = m_routine == Routine::LoadState ? Access::ReadOnly : Access::ReadWrite;
  if (StateLock::lockedFile(path, wanted, opened)) return {};
  return openRegularFile(path, Access::ReadWrite, opened);
}

Status ContainerStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  if (m_open == Part::Container) return m_container.read(offset, width, value);
  if (m_open == Part::InPlace) return m_inPlace.read(offset, width, value);
  return checkAccess(false, 0, offset, width);
}

Status ContainerStateFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (m_open == Part::Container) return m_container.checkWrite(offset, width);
  if (m_open == Part::None) return checkAccess(false, 0, offset, width);
  if (Status allowed = m_inPlace.checkWrite(offset, width); !allowed) return allowed;
  if (m_format == StateFormat::Raw && !m_writeUnrecognised) return unrecognisedRefusal(m_path);
  return {};
}

Status ContainerStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (Status allowed = checkWrite(offset, width); !allowed) return allowed;
  if (m_open == Part::Container) return m_container.write(offset, width, value);
  return m_inPlace.write(offset, width, value);
}

Status ContainerStateFile::close() {
  m_unwritten.clear();
  const Part closing = std::exchange(m_open, Part::None);
  if (closing == Part::None) return Status::failure("the file is not open", FailureKind::NotOpen);
  if (m_routine == Routine::LoadState) {
    m_loaded = closing == Part::InPlace ? m_inPlace.snapshot(m_path) : m_container.snapshot(m_path);
  }
  if (closing == Part::InPlace) {
    Status closed = m_inPlace.close();
    m_unwritten = m_inPlace.unwrittenAtClose();
    return closed;
  }
  m_container.close();
  // A save holds the container and its writes until its end.
  if (m_routine == Routine::SaveState) return {};
  return m_container.commit(m_unwritten);
}

}  // namespace quill
