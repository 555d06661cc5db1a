#include "files/container_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "files/atomic_replace.h"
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

}  // namespace

Status ContainerFile::open(const std::string& path, OpenedFile opened, StateFormat claimed,
                           const LoadSnapshot* loaded) {
  release();
  m_format = claimed;
  m_undecodable = false;
  m_path = path;
  // The replace renames the new file where the state lies, its symbolic links resolved;
  // should the path name another file by then, the replace's last look refuses it.
  m_target = resolved(path);
  FileDescriptor fd = std::move(opened.fd);
  m_writable = opened.writable;
  m_info = opened.info;
  if (loaded != nullptr) {
    if (auto changed = loaded->changedSince(m_info, true)) return changedRefusal(*changed);
  }
  Status decoded;
  std::vector<std::uint8_t> bytes;
  if (static_cast<std::uint64_t>(m_info.st_size) > kMaxDecodedSize) {
    decoded = Status::failure("it is larger than " + std::to_string(kMaxDecodedSize) + " bytes");
  } else if (Status read = readWholeFile(fd.get(), bytes); !read) {
    return Status::failure("cannot read '" + path + "': " + read.cause());
  } else if (loaded != nullptr) {
    if (bytes != loaded->bytes) return changedRefusal(changedSinceLoadCause(path));
    // The very bytes the load decoded: what it decoded them to still holds.
    m_read = std::move(bytes);
    m_decoded = loaded->decoded;
  } else {
    // Kept, so that the replace can tell whether another program changed the file since.
    m_read = bytes;
    decoded = decodeStateWith(std::move(bytes), m_decoded, m_options);
  }
  if (decoded && !isContainer(m_decoded.format)) {
    decoded = Status::failure("another program changed it while it was opened");
  }
  // A member that the file does not hold was asked for: the file is sound.
  if (!decoded && decoded.kind() == FailureKind::OutOfRange) {
    m_read.clear();
    m_decoded = DecodedState{};
    return Status::failure("'" + path + "' " + decoded.cause(), FailureKind::Undecodable);
  }
  if (!decoded) {
    m_undecodable = true;
    m_read.clear();
    m_decoded = DecodedState{};
    return Status::failure(undecodableCause("'" + path + "'", claimed, decoded.cause()),
                           FailureKind::Undecodable);
  }
  m_fd = fd.release();
  m_open = true;
  m_format = m_decoded.format;
  m_payload = m_decoded.payload;
  m_held.clear();
  m_blocker = m_writable ? replaceBlocker(m_target, m_info) : std::nullopt;
  return {};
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
  const std::size_t at = m_decoded.wram + *wramPosition(offset, width);
  value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= std::uint32_t{m_payload[at + i]} << (8U * i);
  return {};
}

Status ContainerFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (Status access = checkAccess(offset, width); !access) return access;
  if (!m_writable) return readOnlyRefusal(m_path);
  if (m_blocker) return Status::failure(*m_blocker);
  return {};
}

Status ContainerFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (Status allowed = checkWrite(offset, width); !allowed) return allowed;
  const std::size_t at = m_decoded.wram + *wramPosition(offset, width);
  for (unsigned i = 0; i < width; ++i)
    m_payload[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
  m_held.push_back({offset, width});
  return {};
}

Status ContainerFile::holdsExactly(std::vector<std::uint8_t> packed,
                                   const std::vector<std::uint8_t>& payload) const {
  DecodedState again;
  if (Status decoded = decodeStateWith(std::move(packed), again, m_options); !decoded)
    return Status::failure("it does not decode: " + decoded.cause());
  if (!again.sameLayout(m_decoded)) return Status::failure("it is packed differently");
  // payload is the decoded state with the held writes in it and nothing else, so this
  // is the check that the new state differs from the old only at the bytes written.
  if (again.payload != payload) return Status::failure("its state differs from the edited one");
  return {};
}

Status ContainerFile::rehearse(const std::map<std::uint64_t, std::uint8_t>& written) const {
  if (!held()) return {};
  std::vector<std::uint8_t> payload = m_decoded.payload;
  for (const auto& [offset, byte] : written) {
    if (const auto position = wramPosition(offset, 1)) payload[m_decoded.wram + *position] = byte;
  }
  std::vector<std::uint8_t> packed;
  if (Status encoded = encodeState(m_decoded, payload, packed); !encoded) return encoded;
  if (Status same = holdsExactly(std::move(packed), payload); !same)
    return Status::failure("cannot rewrite '" + m_path + "': " + same.cause());
  // The look that the replace takes last, before its rename, refuses now what it would
  // refuse then.
  if (Status same = notAsRead(m_target, ReadFile{m_fd, m_info, m_read}); !same)
    return Status::failure("cannot rewrite '" + m_target + "': " + same.cause(), same.kind());
  return {};
}

Status ContainerFile::commit(std::vector<UnwrittenWrite>& unwritten) {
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
        unwritten.push_back(
            {write.offset, write.width, replaced.status.cause(), replaced.status.kind()});
    }
    result = replaced.status;
  }
  const int fd = std::exchange(m_fd, -1);
  release();
  const bool closed = ::close(fd) == 0;
  if (result && !closed) {
    return Status::failure("cannot close '" + m_path + "': " + errorText(errno));
  }
  return result;
}

void ContainerFile::release() {
  if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
  m_open = false;
  m_held.clear();
  m_decoded = DecodedState{};
  m_payload.clear();
  m_read.clear();
}

LoadSnapshot ContainerFile::snapshot(const std::string& path) {
  // A load writes nothing, so the container it leaves behind needs neither any more.
  return LoadSnapshot::ofContainer(path, m_info, std::move(m_read), std::move(m_decoded));
}

StateProbe probeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes,
                      const DecodeOptions& options) {
  StateProbe probe;
  // Only a state that claims a container is decoded: the bytes of any other are not
  // copied, however many there are.
  probe.format = formatByMagic(std::span(bytes).first(std::min(bytes.size(), kMagicBytes)));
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
  std::vector<std::uint8_t> layout(kWramFileOffset);
  const auto wram = decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram);
  layout.insert(layout.end(), wram, wram + static_cast<std::ptrdiff_t>(kWramSize));
  return layout;
}

}  // namespace quill
