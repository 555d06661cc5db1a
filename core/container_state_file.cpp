/*
 * Opens a saved state and lets its bytes be read and written by offset, whether the file is raw or
 * packed in a container. The first bytes decide the route: a raw state stays with m_raw, which
 * works on the file in place, while a container is decoded into memory and its work RAM is
 * addressed by the offsets it would have in the raw layout. Container writes change the payload in
 * memory and are held until close(), which encodes the payload and replaces the whole file.
 * rehearse() tries that encoding beforehand without touching the disk.
 */
#include "container_state_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "atomic_replace.h"
#include "regular_file.h"

namespace quill {
namespace {

// The file a path names, its symbolic links resolved, so that a state reached through a
// link is replaced where it lies and the link stays.
std::string resolved(const std::string& path) {
  // When the path cannot be resolved it is used as given, and the open that follows deals with it.
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
}

// Why a state that claims a container is left alone.
std::string undecodableCause(const std::string& name, StateFormat claimed, const std::string& why) {
  return name + " looks like " + std::string(claimedAs(claimed)) + " but does not decode (" + why +
         "), so it is left as it is";
}

}  // namespace

// The status is dropped here, so a caller that must know whether held writes reached the file
// calls close() itself.
ContainerStateFile::~ContainerStateFile() {
  if (m_rawOpen || containerOpen()) (void)close();
}

Status ContainerStateFile::open(const std::string& path) {
  if (m_rawOpen || containerOpen())
    return Status::failure(cannotOpen(path, "a file is already open"));
  m_unwritten.clear();
  m_format = StateFormat::Raw;
  m_undecodable = false;
  // The in-place file opens it and reads its first bytes, from the block it keeps anyway;
  // a ZSNES state or any other file that claims no container stays with it.
  if (Status opened = m_raw.open(path); !opened) return opened;
  // Reads byte by byte, the next offset being the count so far, and stops at the first failed
  // read; a file shorter than kMagicBytes gives a shorter head, not an error.
  std::vector<std::uint8_t> head;
  for (std::uint32_t byte = 0; head.size() < kMagicBytes && m_raw.read(head.size(), 1, byte);)
    head.push_back(static_cast<std::uint8_t>(byte));
  m_format = formatByMagic(head);
  if (!isContainer(m_format)) {
    m_rawOpen = true;
    return {};
  }
  (void)m_raw.close();
  return openContainer(path);
}

// m_path is the name used in messages, m_target the file that is read and later replaced.
// m_undecodable is set when the content is at fault, not when opening or reading fails.
Status ContainerStateFile::openContainer(const std::string& path) {
  m_path = path;
  m_target = resolved(path);
  OpenedFile opened;
  if (Status status = openRegularFile(m_target, Access::ReadWrite, opened); !status) return status;
  // The descriptor leaves its owner here, so each failing return below closes it by hand; m_fd
  // takes it once decoding has succeeded.
  const int fd = opened.fd.release();
  m_writable = opened.writable;
  m_info = opened.info;
  const StateFormat claimed = m_format;
  Status decoded;
  std::vector<std::uint8_t> bytes;
  // Checked before reading, so an oversized file is never loaded into memory.
  if (static_cast<std::uint64_t>(m_info.st_size) > kMaxDecodedSize) {
    decoded = Status::failure("it is larger than " + std::to_string(kMaxDecodedSize) + " bytes");
  } else if (Status read = readWholeFile(fd, bytes); !read) {
    ::close(fd);
    return Status::failure("cannot read '" + path + "': " + read.cause());
  } else {
    // Kept, so that the replace can tell whether another program changed the file since.
    m_read = bytes;
    decoded = decodeState(std::move(bytes), m_decoded);
  }
  // The file was opened a second time since its magic was read, so its bytes may no longer claim a
  // container.
  if (decoded && !isContainer(m_decoded.format)) {
    decoded = Status::failure("another program changed it while it was opened");
  }
  if (!decoded) {
    ::close(fd);
    m_format = claimed;
    m_undecodable = true;
    return Status::failure(undecodableCause("'" + path + "'", claimed, decoded.cause()));
  }
  m_fd = fd;
  m_format = m_decoded.format;
  // The working copy that writes change; m_decoded.payload stays as it was read, which rehearse()
  // starts from.
  m_payload = m_decoded.payload;
  m_held.clear();
  // Found at open so that checkWrite() can refuse early; replaceFile() looks again before it
  // rewrites.
  m_blocker = m_writable ? replaceBlocker(m_target, m_info) : std::nullopt;
  return {};
}

// The range is settled by wramPosition(), not by the size of the packed file. Callers may
// dereference wramPosition() for the same offset and width once this has succeeded.
Status ContainerStateFile::checkContainerAccess(std::uint64_t offset, unsigned width) const {
  if (Status access = checkAccess(containerOpen(), UINT64_MAX, offset, width); !access)
    return access;
  if (!wramPosition(offset, width)) {
    return Status::failure(
        "bytes " + std::to_string(offset) + " to " + std::to_string(offset + width - 1) +
        " lie outside the work RAM that this " + std::string(formatName(m_format)) +
        " state holds (offsets " + std::to_string(kWramFileOffset) + " to " +
        std::to_string(kWramFileOffset + kWramSize - 1) + ")");
  }
  return {};
}

Status ContainerStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  if (m_rawOpen) return m_raw.read(offset, width, value);
  if (Status access = checkContainerAccess(offset, width); !access) return access;
  const std::size_t at = m_decoded.wram + *wramPosition(offset, width);
  // Lowest byte first: bytes 0x34, 0x12 at width 2 give 0x34 | 0x1200 = 0x1234.
  value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= std::uint32_t{m_payload[at + i]} << (8U * i);
  return {};
}

Status ContainerStateFile::checkWrite(std::uint64_t offset, unsigned width) const {
  if (!containerOpen()) return m_raw.checkWrite(offset, width);
  if (Status access = checkContainerAccess(offset, width); !access) return access;
  if (!m_writable) return Status::failure(readOnlyCause(m_path));
  if (m_blocker) return Status::failure(*m_blocker);
  return {};
}

// For a container this changes memory alone. Two writes to one offset leave two entries in m_held,
// and both are reported if the replace fails.
Status ContainerStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  if (m_rawOpen) return m_raw.write(offset, width, value);
  if (Status allowed = checkWrite(offset, width); !allowed) return allowed;
  const std::size_t at = m_decoded.wram + *wramPosition(offset, width);
  for (unsigned i = 0; i < width; ++i)
    m_payload[at + i] = static_cast<std::uint8_t>(value >> (8U * i));
  m_held.push_back({offset, width});
  return {};
}

// Serves both the rehearsal, on freshly encoded bytes, and the replace, on the bytes read back
// from the temporary file before it is renamed.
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

// Starts from the state as read, so writes already held count only if they are in the map too.
// Offsets outside the work RAM are skipped without an error.
Status ContainerStateFile::rehearse(const std::map<std::uint64_t, std::uint8_t>& written) const {
  if (!containerOpen()) return {};
  std::vector<std::uint8_t> payload = m_decoded.payload;
  for (const auto& [offset, byte] : written) {
    if (const auto position = wramPosition(offset, 1)) payload[m_decoded.wram + *position] = byte;
  }
  std::vector<std::uint8_t> packed;
  if (Status encoded = encodeState(m_decoded, payload, packed); !encoded) return encoded;
  if (Status held = holdsExactly(std::move(packed), payload); !held)
    return Status::failure("cannot rewrite '" + m_path + "': " + held.cause());
  return {};
}

Status ContainerStateFile::close() {
  // The list lasts until the next open() or close(), even a close() that fails because nothing is
  // open, so it has to be fetched before either.
  m_unwritten.clear();
  if (m_rawOpen) {
    m_rawOpen = false;
    const Status closed = m_raw.close();
    m_unwritten = m_raw.unwrittenAtClose();
    return closed;
  }
  if (!containerOpen()) return Status::failure("the file is not open");

  Status result;
  // Without held writes the file is neither encoded nor replaced.
  if (!m_held.empty()) {
    std::vector<std::uint8_t> packed;
    ReplaceResult replaced;
    if (Status encoded = encodeState(m_decoded, m_payload, packed); !encoded) {
      replaced.status = Status::failure("cannot rewrite '" + m_path + "': " + encoded.cause());
    } else {
      // m_fd must still be open here: the old file is read again through it and compared with
      // m_read just before the rename.
      replaced = replaceFile(m_target, ReadFile{m_fd, m_info, m_read}, packed,
                             [this](std::vector<std::uint8_t> readBack) {
                               return holdsExactly(std::move(readBack), m_payload);
                             });
    }
    // A failed status can come with replaced set, when the folder sync fails after the rename. The
    // writes are then in the file and not listed, but the failure is still returned.
    if (!replaced.replaced) {
      for (const HeldWrite& write : m_held)
        m_unwritten.push_back({write.offset, write.width, replaced.status.cause()});
    }
    result = replaced.status;
  }
  const int fd = m_fd;
  // Cleared whatever the outcome, so a failed close() cannot be retried; the edits have to be made
  // again after a new open().
  m_fd = -1;
  m_held.clear();
  m_decoded = DecodedState{};
  m_payload.clear();
  m_read.clear();
  const bool closed = ::close(fd) == 0;
  // A failed replace takes precedence over a failed close of the old descriptor.
  if (result && !closed) {
    return Status::failure("cannot close '" + m_path + "': " + errorText(errno));
  }
  return result;
}

std::vector<UnwrittenWrite> ContainerStateFile::unwrittenAtClose() const {
  return m_unwritten;
}

// The magic is taken from at most bytes.size() bytes, so short or empty input is fine. Once
// decoding is tried, the format reported is the one decodeState() left, even if it failed.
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
  // Zeros fill the space before the work RAM, so byte n of the work RAM lands at kWramFileOffset +
  // n, and the result ends with the work RAM. An empty result means the bytes were no container or
  // did not decode.
  std::vector<std::uint8_t> layout(kWramFileOffset);
  const auto wram = decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram);
  layout.insert(layout.end(), wram, wram + static_cast<std::ptrdiff_t>(kWramSize));
  return layout;
}

}  // namespace quill
