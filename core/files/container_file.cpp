#include "files/container_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "files/atomic_replace.h"
#include "files/posix_io.h"
#include "formats/zsnes_layout.h"

namespace quill {
namespace {

// The file a path names, its symbolic links resolved, so that a state reached through a
// link is replaced where it lies and the link stays.
std::string resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// Why a state that claims a container is left alone.
std::string undecodableCause(const std::string& name, StateFormat claimed, const std::string& why) {
  return name + " looks like " + std::string(claimedAs(claimed)) + " but does not decode (" + why +
         "), so it is left as it is";
}

// Whether two looks at a file found the same file, unchanged between them: the same
// device and inode, length, modification and change times.
bool sameFile(const struct stat& a, const struct stat& b) {
  const auto sameTime = [](const struct timespec& x, const struct timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         sameTime(a.st_mtim, b.st_mtim) && sameTime(a.st_ctim, b.st_ctim);
}

}  // namespace

Status ContainerFile::open(const std::string& path, OpenedFile opened, StateFormat claimed,
                           const LoadSnapshot* loaded) {
  release();
  // What the last commit wrote serves this open at most, and only if it finds that file.
  std::optional<Written> written = std::exchange(m_written, std::nullopt);
  m_format = claimed;
  m_undecodable = false;
  m_path = path;
  m_target.reset();
  m_blocker.reset();
  FileDescriptor fd = std::move(opened.fd);
  m_writable = opened.writable;
  m_info = opened.info;
  if (loaded != nullptr) {
    if (auto changed = loaded->changedSince(m_info, true)) return changedRefusal(*changed);
  }
  Status decoded;
  if (static_cast<std::uint64_t>(m_info.st_size) > kMaxDecodedSize) {
    decoded = Status::failure("it is larger than " + std::to_string(kMaxDecodedSize) + " bytes");
  } else if (loaded != nullptr) {
    if (!loaded->decoded) return changedRefusal(changedSinceLoadCause(path));
    bool same = false;
    if (Status read = compareWithFile(fd.get(), loaded->decoded->file(), same); !read)
      return Status::failure("cannot read '" + path + "': " + read.cause());
    if (!same) return changedRefusal(changedSinceLoadCause(path));
    // The very bytes the load decoded: what it decoded them to still holds, and is shared.
    m_decoded = loaded->decoded;
  } else if (written && sameFile(m_info, written->info)) {
    // The file this process wrote, found byte for byte in it after its sync, and decoded
    // then; nothing has touched it since, or its times or length would have moved.
    m_decoded = std::move(written->decoded);
  } else {
    // As long as the open's fstat said: a file cut short since fails the read, and the
    // bytes read always match the length that the snapshot keeps.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(m_info.st_size));
    if (Status read = readFully(fd.get(), bytes, 0); !read)
      return Status::failure("cannot read '" + path + "': " + read.cause());
    // Kept in the decoded state (its file()), so that the replace can tell whether another
    // program changed the file since.
    auto fresh = std::make_shared<DecodedState>();
    decoded = decodeStateWith(std::move(bytes), *fresh, m_options);
    m_decoded = std::move(fresh);
  }
  if (decoded && !isContainer(m_decoded->format)) {
    decoded = Status::failure("another program changed it while it was opened");
  }
  // A member that the file does not hold was asked for: the file is sound.
  if (!decoded && decoded.kind() == FailureKind::OutOfRange) {
    m_decoded.reset();
    return Status::failure("'" + path + "' " + decoded.cause(), FailureKind::Undecodable);
  }
  if (!decoded) {
    m_undecodable = true;
    m_decoded.reset();
    return Status::failure(undecodableCause("'" + path + "'", claimed, decoded.cause()),
                           FailureKind::Undecodable);
  }
  m_fd = fd.release();
  m_open = true;
  m_format = m_decoded->format;
  m_held.clear();
  return {};
}

const std::string& ContainerFile::target() const {
  // The replace renames the new file where the state lies, its symbolic links resolved;
  // should the path name another file by then, the replace's last look refuses it.
  if (!m_target) m_target = resolved(m_path);
  return *m_target;
}

Status ContainerFile::checkAccess(std::uint64_t offset, unsigned width) const {
  if (Status access = quill::checkAccess(m_open, UINT64_MAX, offset, width); !access) return access;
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

Status ContainerFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) const {
  if (Status access = checkAccess(offset, width); !access) return access;
  const std::size_t at = m_decoded->wram + *wramPosition(offset, width);
  const std::vector<std::uint8_t>& payload = m_held.empty() ? m_decoded->payload : m_payload;
  value = valueOfBytes(std::span(payload).subspan(at, width));
  return {};
}

Status ContainerFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (Status access = checkAccess(offset, width); !access) return access;
  if (!m_writable) return readOnlyRefusal(m_path);
  // Looked for at the first write, which a load never makes.
  if (!m_blocker) m_blocker = replaceBlocker(target(), m_info);
  if (*m_blocker) return Status::failure(**m_blocker);
  return {};
}

Status ContainerFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (Status allowed = checkWrite(offset, width); !allowed) return allowed;
  const std::size_t at = m_decoded->wram + *wramPosition(offset, width);
  // The edited copy is made at the first write: a load never needs it.
  if (m_held.empty()) m_payload = m_decoded->payload;
  putValueBytes(std::span(m_payload).subspan(at, width), value);
  m_held.push_back({offset, width});
  return {};
}

Status ContainerFile::holdsExactly(std::vector<std::uint8_t> packed,
                                   const std::map<std::size_t, std::uint8_t>& written,
                                   DecodedState& again) const {
  if (Status decoded = decodeStateWith(std::move(packed), again, m_options); !decoded)
    return Status::failure("it does not decode: " + decoded.cause());
  if (!again.sameLayout(*m_decoded)) return Status::failure("it is packed differently");
  // The new state against the old: the same between the bytes written, and each byte
  // written what was written there.
  const std::vector<std::uint8_t>& was = m_decoded->payload;
  const std::vector<std::uint8_t>& now = again.payload;
  std::size_t from = 0;
  const auto sameUpTo = [&](std::size_t end) {
    return std::equal(was.begin() + static_cast<std::ptrdiff_t>(from),
                      was.begin() + static_cast<std::ptrdiff_t>(end),
                      now.begin() + static_cast<std::ptrdiff_t>(from));
  };
  for (const auto& [position, byte] : written) {
    if (!sameUpTo(position) || now[position] != byte)
      return Status::failure("its state differs from the edited one");
    from = position + 1;
  }
  if (!sameUpTo(was.size())) return Status::failure("its state differs from the edited one");
  return {};
}

std::map<std::size_t, std::uint8_t> ContainerFile::heldBytes() const {
  std::map<std::size_t, std::uint8_t> bytes;
  for (const HeldWrite& write : m_held) {
    const std::size_t at = m_decoded->wram + *wramPosition(write.offset, write.width);
    for (unsigned i = 0; i < write.width; ++i)
      bytes[at + i] = m_payload[at + i];
  }
  return bytes;
}

Status ContainerFile::rehearse(const std::map<std::uint64_t, std::uint8_t>& written) const {
  if (!held()) return {};
  std::vector<std::uint8_t> payload = m_decoded->payload;
  std::map<std::size_t, std::uint8_t> bytes;
  for (const auto& [offset, byte] : written) {
    if (const auto position = wramPosition(offset, 1)) {
      payload[m_decoded->wram + *position] = byte;
      bytes[m_decoded->wram + *position] = byte;
    }
  }
  std::vector<std::uint8_t> packed;
  if (Status encoded = packState(*m_decoded, std::move(payload), packed); !encoded) return encoded;
  DecodedState again;
  if (Status same = holdsExactly(std::move(packed), bytes, again); !same)
    return Status::failure("cannot rewrite '" + m_path + "': " + same.cause());
  // The look that the replace takes last, before its rename, refuses now what it would
  // refuse then.
  if (Status same = notAsRead(target(), asRead()); !same)
    return Status::failure("cannot rewrite '" + target() + "': " + same.cause(), same.kind());
  return {};
}

Status ContainerFile::commit(std::vector<UnwrittenWrite>& unwritten) {
  Status result;
  bool landed = false;  // the replace put the new file in the old one's place
  if (!m_held.empty()) {
    const std::map<std::size_t, std::uint8_t> written = heldBytes();
    std::vector<std::uint8_t> packed;
    DecodedState again;
    ReplaceResult replaced;
    if (Status encoded = packState(*m_decoded, std::move(m_payload), packed); !encoded) {
      replaced.status = Status::failure("cannot rewrite '" + m_path + "': " + encoded.cause());
    } else if (Status same = holdsExactly(std::move(packed), written, again); !same) {
      // The encode is checked once, here, before anything is written.
      replaced.status =
          Status::failure("cannot rewrite '" + target() +
                          "': the new file does not hold what was written: " + same.cause());
    } else {
      // again holds the packed bytes as its file(): what the new file must hold, byte for
      // byte, when it is read back after its sync.
      replaced = replaceFile(target(), asRead(), again.file());
      if (replaced.replaced && replaced.status && replaced.newFile) {
        m_written =
            Written{*replaced.newFile, std::make_shared<const DecodedState>(std::move(again))};
      }
    }
    if (!replaced.replaced) {
      for (const HeldWrite& write : m_held)
        unwritten.push_back(
            {write.offset, write.width, replaced.status.cause(), replaced.status.kind()});
    }
    landed = replaced.replaced;
    result = replaced.status;
  }
  const int fd = std::exchange(m_fd, -1);
  release();
  const bool closed = ::close(fd) == 0;
  const int closeError = errno;
  if (result && !closed && landed) {
    // The descriptor is the old file's, which the replace has taken out of the path: the
    // new file holds every value and was synced, so nothing of the save is lost.
    return Status::failure(
        "every value is in '" + m_path +
            "', but the file it replaced could not be closed: " + errorText(closeError),
        FailureKind::AfterWriting);
  }
  if (result && !closed) {
    return Status::failure("cannot close '" + m_path + "': " + errorText(closeError));
  }
  return result;
}

void ContainerFile::release() {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  m_open = false;
  m_held.clear();
  m_decoded.reset();
  m_payload.clear();
}

LoadSnapshot ContainerFile::snapshot(const std::string& path) {
  // A load writes nothing, so the container it leaves behind needs neither any more. The
  // file's bytes are kept once, in the decoded state (its file()), which the save compares
  // the file with.
  return LoadSnapshot::ofContainer(path, m_info, std::move(m_decoded));
}

StateProbe probeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes,
                      const DecodeOptions& options) {
  StateProbe probe;
  // Only a state that claims a container is decoded: the bytes of any other are not
  // copied, however many there are.
  probe.format = formatByMagic(bytes, bytes.size());
  if (probe.format == StateFormat::Zsnes)
    probe.format = zsnesFormat(zsnesLayout(bytes, bytes.size()));
  if (!isContainer(probe.format) || isZsnesForkFormat(probe.format)) {
    if (!options.member.empty()) probe.undecodable = name + " " + singleStateCause(options.member);
    return probe;
  }
  DecodedState decoded;
  const Status status = decodeStateWith(bytes, decoded, options);
  probe.format = decoded.format;
  probe.member = decoded.member;
  if (!status && status.kind() == FailureKind::OutOfRange) {
    probe.undecodable = name + " " + status.cause();
  } else if (!status) {
    probe.undecodable = undecodableCause(name, decoded.format, status.cause());
  }
  return probe;
}

std::vector<std::uint8_t> wramAsZsnesLayout(const std::vector<std::uint8_t>& bytes,
                                            const DecodeOptions& options) {
  // A ZSNES state of the fork's layouts: its own bytes, without the register bytes that put
  // its WRAM further on.
  if (formatByMagic(std::span(bytes).first(std::min(bytes.size(), kMagicBytes))) ==
      StateFormat::Zsnes) {
    const std::uint64_t shift = zsnesOffsetShift(zsnesLayout(bytes, bytes.size()));
    if (shift == 0) return {};
    std::vector<std::uint8_t> layout = bytes;
    const auto wram = layout.begin() + static_cast<std::ptrdiff_t>(kWramFileOffset);
    layout.erase(wram, wram + static_cast<std::ptrdiff_t>(shift));
    return layout;
  }
  DecodedState decoded;
  if (!decodeStateWith(bytes, decoded, options) || !isContainer(decoded.format)) return {};
  return wramInZsnesLayout(decoded);
}

}  // namespace quill
