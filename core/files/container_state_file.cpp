#include "files/container_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "files/atomic_replace.h"
#include "files/regular_file.h"
#include "files/state_lock.h"

namespace quill {
namespace {

// The file a path names, its symbolic links resolved, so that a state reached through a
// link is replaced where it lies and the link stays.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// The first bytes of the file fd has open, as many as tell its format.
std::vector<std::uint8_t> headOf(int fd) {
  std::vector<std::uint8_t> head(kMagicBytes);
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t read = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  head.resize(got);
  return head;
}

// Why a state that claims a container is left alone.
std::string undecodableCause(const std::string& name, StateFormat claimed, const std::string& why) {
  return name + " looks like " + std::string(claimedAs(claimed)) + " but does not decode (" + why +
         "), so it is left as it is";
}

}  // namespace

ContainerStateFile::~ContainerStateFile() {
  // Outside a routine a close puts the writes in, as it always does; a save cut short
  // (an exception part way) puts none of them in.
  if (m_rawOpen || m_containerOpen) (void)close();
  m_routine.reset();
  releaseContainer();
}

void ContainerStateFile::beginRoutine(Routine routine) {
  releaseContainer();
  m_routine = routine;
  m_saveOpened = false;
  m_saveRefused.reset();
  m_saveFile.reset();
  m_wroteInPlace = false;
  // A load forgets what the one before it read, also when it cannot read the file.
  if (routine == Routine::LoadState) m_loaded.reset();
}

Status ContainerStateFile::finishRoutine() {
  const std::optional<Routine> routine = std::exchange(m_routine, std::nullopt);
  Status result;
  if (routine == Routine::SaveState) {
    if (containerHeld()) {
      result = commit();
    } else if (m_wroteInPlace && m_saveFile && ::fdatasync(m_saveFile.get()) != 0) {
      result = Status::failure("the writes reached '" + m_path +
                               "', but it could not be synced to disk, so they may not survive "
                               "a crash: " +
                               errorText(errno));
    }
  }
  m_saveFile.reset();
  releaseContainer();
  return result;
}

Status ContainerStateFile::open(const std::string& path) {
  if (m_rawOpen || m_containerOpen)
    return Status::failure(cannotOpen(path, "a file is already open"));
  m_unwritten.clear();
  if (m_routine == Routine::SaveState && m_saveOpened) return reopenForSave(path);

  const bool saving = m_routine == Routine::SaveState;
  m_saveOpened = saving;
  m_path = path;
  const Status opened = openFile(path);
  if (saving) {
    if (!opened) {
      // Every later open of this save fails alike, rather than reaching a file that
      // appeared in the meantime.
      m_saveRefused = opened;
    } else if (m_rawOpen) {
      m_saveDevice = m_raw.openedInfo().st_dev;
      m_saveInode = m_raw.openedInfo().st_ino;
      m_saveFile = FileDescriptor(::fcntl(m_raw.descriptor(), F_DUPFD_CLOEXEC, 0));
    }
  }
  return opened;
}

Status ContainerStateFile::reopenForSave(const std::string& path) {
  if (m_saveRefused) return *m_saveRefused;
  if (containerHeld()) {
    // The container's bytes are held from the save's first open; nothing is read again.
    m_containerOpen = true;
    return {};
  }
  OpenedFile opened;
  if (Status status = openState(path, opened); !status) return status;
  (void)m_raw.adopt(path, std::move(opened));
  const struct stat& info = m_raw.openedInfo();
  if (info.st_dev != m_saveDevice || info.st_ino != m_saveInode) {
    (void)m_raw.close();
    m_saveRefused = Status::failure("another program replaced '" + path +
                                        "' while it was saved; the rest of the save was not "
                                        "written",
                                    FailureKind::ChangedByAnotherProgram);
    return *m_saveRefused;
  }
  m_rawOpen = true;
  return {};
}

Status ContainerStateFile::openFile(const std::string& path) {
  m_format = StateFormat::Raw;
  m_undecodable = false;
  const Loaded* loaded =
      m_routine == Routine::SaveState && m_loaded && m_loaded->path == path ? &*m_loaded : nullptr;
  // The file is opened once, and its first bytes tell how to reach the rest: a ZSNES
  // state or any other file that claims no container goes to the in-place file.
  OpenedFile opened;
  if (Status status = openState(path, opened); !status) return status;
  m_format = formatByMagic(headOf(opened.fd.get()));
  if (!isContainer(m_format)) {
    (void)m_raw.adopt(path, std::move(opened));
    if (loaded != nullptr) {
      auto changed = changedSinceLoad(*loaded, m_raw.openedInfo(), false);
      if (!changed && !m_raw.holds(loaded->blocks))
        changed = "another program changed '" + path + "' since it was loaded";
      if (changed) {
        (void)m_raw.close();
        m_saveRefused = Status::failure(*changed + "; nothing was written",
                                        FailureKind::ChangedByAnotherProgram);
        return *m_saveRefused;
      }
    }
    m_rawOpen = true;
    return {};
  }
  return openContainer(path, loaded, std::move(opened));
}

Status ContainerStateFile::openState(const std::string& path, OpenedFile& opened) const {
  // Under this process's lock the lock's own descriptor serves: it was opened as safely,
  // and the path still names its file. A load needs no writing.
  const Access wanted = m_routine == Routine::LoadState ? Access::ReadOnly : Access::ReadWrite;
  if (StateLock::lockedFile(path, wanted, opened)) return {};
  return openRegularFile(path, Access::ReadWrite, opened);
}

std::optional<std::string> ContainerStateFile::changedSinceLoad(const Loaded& loaded,
                                                                const struct stat& now,
                                                                bool container) const {
  const std::string name = "'" + loaded.path + "'";
  if (now.st_dev != loaded.device || now.st_ino != loaded.inode)
    return "another program replaced " + name + " since it was loaded";
  if (static_cast<std::uint64_t>(now.st_size) != loaded.size) {
    return "another program changed the length of " + name + " since it was loaded (" +
           std::to_string(loaded.size) + " bytes then, " + std::to_string(now.st_size) + " now)";
  }
  if (container != loaded.container)
    return "another program changed " + name + " since it was loaded";
  return std::nullopt;
}

Status ContainerStateFile::openContainer(const std::string& path, const Loaded* loaded,
                                         OpenedFile opened) {
  // The replace renames the new file where the state lies, its symbolic links resolved;
  // should the path name another file by then, the replace's last look refuses it.
  m_target = resolved(path);
  FileDescriptor fd = std::move(opened.fd);
  m_writable = opened.writable;
  m_info = opened.info;
  const StateFormat claimed = m_format;
  const auto refuse = [&](const std::string& why) {
    m_saveRefused =
        Status::failure(why + "; nothing was written", FailureKind::ChangedByAnotherProgram);
    return *m_saveRefused;
  };
  if (loaded != nullptr) {
    if (auto changed = changedSinceLoad(*loaded, m_info, true)) return refuse(*changed);
  }
  Status decoded;
  std::vector<std::uint8_t> bytes;
  if (static_cast<std::uint64_t>(m_info.st_size) > kMaxDecodedSize) {
    decoded = Status::failure("it is larger than " + std::to_string(kMaxDecodedSize) + " bytes");
  } else if (Status read = readWholeFile(fd.get(), bytes); !read) {
    return Status::failure("cannot read '" + path + "': " + read.cause());
  } else if (loaded != nullptr) {
    if (bytes != loaded->bytes)
      return refuse("another program changed '" + path + "' since it was loaded");
    // The very bytes the load decoded: what it decoded them to still holds.
    m_read = std::move(bytes);
    m_decoded = loaded->decoded;
  } else {
    // Kept, so that the replace can tell whether another program changed the file since.
    m_read = bytes;
    decoded = decodeState(std::move(bytes), m_decoded);
  }
  if (decoded && !isContainer(m_decoded.format)) {
    decoded = Status::failure("another program changed it while it was opened");
  }
  if (!decoded) {
    m_format = claimed;
    m_undecodable = true;
    m_read.clear();
    m_decoded = DecodedState{};
    return Status::failure(undecodableCause("'" + path + "'", claimed, decoded.cause()),
                           FailureKind::Undecodable);
  }
  m_fd = fd.release();
  m_containerOpen = true;
  m_format = m_decoded.format;
  m_payload = m_decoded.payload;
  m_held.clear();
  m_blocker = m_writable ? replaceBlocker(m_target, m_info) : std::nullopt;
  return {};
}

Status ContainerStateFile::checkContainerAccess(std::uint64_t offset, unsigned width) const {
  if (Status access = checkAccess(m_containerOpen, UINT64_MAX, offset, width); !access)
    return access;
  if (!wramPosition(offset, width)) {
    return Status::failure(
        "bytes " + std::to_string(offset) + " to " + std::to_string(offset + width - 1) +
            " lie outside the work RAM that this " + std::string(formatName(m_format)) +
            " state holds (offsets " + std::to_string(kWramFileOffset) + " to " +
            std::to_string(kWramFileOffset + kWramSize - 1) + ")",
        FailureKind::OutOfRange);
  }
  return {};
}

Status ContainerStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  if (m_rawOpen) return m_raw.read(offset, width, value);
  if (Status access = checkContainerAccess(offset, width); !access) return access;
  const std::size_t at = m_decoded.wram + *wramPosition(offset, width);
  value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= std::uint32_t{m_payload[at + i]} << (8U * i);
  return {};
}

Status ContainerStateFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (!m_containerOpen) {
    if (Status allowed = m_raw.checkWrite(offset, width); !allowed) return allowed;
    if (m_format == StateFormat::Raw && !m_writeUnrecognised) return unrecognisedRefusal(m_path);
    return {};
  }
  if (Status access = checkContainerAccess(offset, width); !access) return access;
  if (!m_writable) return readOnlyRefusal(m_path);
  if (m_blocker) return Status::failure(*m_blocker);
  return {};
}

Status ContainerStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (m_rawOpen) {
    if (Status allowed = checkWrite(offset, width); !allowed) return allowed;
    Status written = m_raw.write(offset, width, value);
    m_wroteInPlace = m_wroteInPlace || written.ok();
    return written;
  }
  if (Status allowed = checkWrite(offset, width); !allowed) return allowed;
  const std::size_t at = m_decoded.wram + *wramPosition(offset, width);
  for (unsigned i = 0; i < width; ++i)
    m_payload[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
  m_held.push_back({offset, width});
  return {};
}

Status ContainerStateFile::holdsExactly(std::vector<std::uint8_t> packed,
                                        const std::vector<std::uint8_t>& payload) const {
  DecodedState again;
  if (Status decoded = decodeState(std::move(packed), again); !decoded)
    return Status::failure("it does not decode: " + decoded.cause());
  if (!again.sameLayout(m_decoded)) return Status::failure("it is packed differently");
  // payload is the decoded state with the held writes in it and nothing else, so this
  // is the check that the new state differs from the old only at the bytes written.
  if (again.payload != payload) return Status::failure("its state differs from the edited one");
  return {};
}

Status ContainerStateFile::rehearse(const std::map<std::uint64_t, std::uint8_t>& written) const {
  if (!containerHeld()) return {};
  std::vector<std::uint8_t> payload = m_decoded.payload;
  for (const auto& [offset, byte] : written) {
    if (const auto position = wramPosition(offset, 1)) payload[m_decoded.wram + *position] = byte;
  }
  std::vector<std::uint8_t> packed;
  if (Status encoded = encodeState(m_decoded, payload, packed); !encoded) return encoded;
  if (Status held = holdsExactly(std::move(packed), payload); !held)
    return Status::failure("cannot rewrite '" + m_path + "': " + held.cause());
  // The look that the replace takes last, before its rename, refuses now what it would
  // refuse then.
  if (Status same = notAsRead(m_target, ReadFile{m_fd, m_info, m_read}); !same)
    return Status::failure("cannot rewrite '" + m_target + "': " + same.cause(), same.kind());
  return {};
}

void ContainerStateFile::rememberLoad() {
  Loaded loaded;
  loaded.path = m_path;
  if (m_rawOpen) {
    const struct stat& info = m_raw.openedInfo();
    loaded.device = info.st_dev;
    loaded.inode = info.st_ino;
    loaded.size = static_cast<std::uint64_t>(info.st_size);
    loaded.blocks = m_raw.blocksRead();
  } else {
    loaded.device = m_info.st_dev;
    loaded.inode = m_info.st_ino;
    loaded.size = static_cast<std::uint64_t>(m_info.st_size);
    loaded.container = true;
    // A load writes nothing, so the container it leaves behind needs neither any more.
    loaded.bytes = std::move(m_read);
    loaded.decoded = std::move(m_decoded);
  }
  m_loaded = std::move(loaded);
}

Status ContainerStateFile::close() {
  m_unwritten.clear();
  if (!m_rawOpen && !m_containerOpen)
    return Status::failure("the file is not open", FailureKind::NotOpen);
  if (m_routine == Routine::LoadState) rememberLoad();
  if (m_rawOpen) {
    m_rawOpen = false;
    const Status closed = m_raw.close();
    m_unwritten = m_raw.unwrittenAtClose();
    return closed;
  }
  m_containerOpen = false;
  // A save holds the container and its writes until its end.
  if (m_routine == Routine::SaveState) return {};
  return commit();
}

Status ContainerStateFile::commit() {
  Status result;
  if (!m_held.empty()) {
    std::vector<std::uint8_t> packed;
    ReplaceResult replaced;
    if (Status encoded = encodeState(m_decoded, m_payload, packed); !encoded) {
      replaced.status = Status::failure("cannot rewrite '" + m_path + "': " + encoded.cause());
    } else {
      replaced = replaceFile(m_target, ReadFile{m_fd, m_info, m_read}, packed,
                             [this](std::vector<std::uint8_t> readBack) {
                               return holdsExactly(std::move(readBack), m_payload);
                             });
    }
    if (!replaced.replaced) {
      for (const HeldWrite& write : m_held)
        m_unwritten.push_back(
            {write.offset, write.width, replaced.status.cause(), replaced.status.kind()});
    }
    result = replaced.status;
  }
  const int fd = std::exchange(m_fd, -1);
  releaseContainer();
  const bool closed = ::close(fd) == 0;
  if (result && !closed) {
    return Status::failure("cannot close '" + m_path + "': " + errorText(errno));
  }
  return result;
}

void ContainerStateFile::releaseContainer() {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  m_containerOpen = false;
  m_held.clear();
  m_decoded = DecodedState{};
  m_payload.clear();
  m_read.clear();
}

std::vector<UnwrittenWrite> ContainerStateFile::unwrittenAtClose() const {
  return m_unwritten;
}

StateProbe probeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  StateProbe probe;
  // Only a state that claims a container is decoded: the bytes of any other are not
  // copied, however many there are.
  probe.format = formatByMagic(std::span(bytes).first(std::min(bytes.size(), kMagicBytes)));
  if (!isContainer(probe.format)) return probe;
  DecodedState decoded;
  const Status status = decodeState(bytes, decoded);
  probe.format = decoded.format;
  if (!status) probe.undecodable = undecodableCause(name, decoded.format, status.cause());
  return probe;
}

std::vector<std::uint8_t> wramAsZsnesLayout(const std::vector<std::uint8_t>& bytes) {
  DecodedState decoded;
  if (!decodeState(bytes, decoded) || !isContainer(decoded.format)) return {};
  std::vector<std::uint8_t> layout(kWramFileOffset);
  const auto wram = decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram);
  layout.insert(layout.end(), wram, wram + static_cast<std::ptrdiff_t>(kWramSize));
  return layout;
}

}  // namespace quill
