#include "files/container_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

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

// Whether the file fd has open holds exactly expected, read in blocks and compared as they
// come, so that no second copy of the file is made. A read that fails fails here.
Status holdsBytes(int fd, std::span<const std::uint8_t> expected, bool& same) {
  constexpr std::size_t kBlock = 64 * 1024;
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(kBlock);
  same = false;
  std::size_t done = 0;
  while (true) {
    // One byte more than is left, so that a file that grew is seen to.
    const std::size_t want = std::min(kBlock, expected.size() - done + 1);
    const ssize_t got = ::pread(fd, block.get(), want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::failure(errorText(errno));
    const auto size = static_cast<std::size_t>(got);
    if (size > expected.size() - done) return {};
    if (!std::equal(block.get(), block.get() + size,
                    expected.begin() + static_cast<std::ptrdiff_t>(done)))
      return {};
    done += size;
    if (size == 0) {
      same = done == expected.size();
      return {};
    }
  }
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
  if (static_cast<std::uint64_t>(m_info.st_size) > kMaxDecodedSize) {
    decoded = Status::failure("it is larger than " + std::to_string(kMaxDecodedSize) + " bytes");
  } else if (loaded != nullptr) {
    bool same = false;
    if (Status read = holdsBytes(fd.get(), loaded->bytes, same); !read)
      return Status::failure("cannot read '" + path + "': " + read.cause());
    if (!same) return changedRefusal(changedSinceLoadCause(path));
    // The very bytes the load decoded: what it decoded them to still holds.
    m_decoded = loaded->decoded;
  } else if (written && written->target == m_target && sameFile(m_info, written->info)) {
    // The file this process wrote, found byte for byte in it after its sync, and decoded
    // then; nothing has touched it since, or its times or length would have moved.
    m_decoded = std::move(written->decoded);
  } else {
    std::vector<std::uint8_t> bytes;
    if (Status read = readWholeFile(fd.get(), bytes); !read)
      return Status::failure("cannot read '" + path + "': " + read.cause());
    // Kept in the decoded state (its file()), so that the replace can tell whether another
    // program changed the file since.
    decoded = decodeState(std::move(bytes), m_decoded);
  }
  if (decoded && !isContainer(m_decoded.format)) {
    decoded = Status::failure("another program changed it while it was opened");
  }
  if (!decoded) {
    m_undecodable = true;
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
                                   const std::vector<std::uint8_t>& payload,
                                   DecodedState& again) const {
  if (Status decoded = decodeState(std::move(packed), again); !decoded)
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
  DecodedState again;
  if (Status same = holdsExactly(std::move(packed), payload, again); !same)
    return Status::failure("cannot rewrite '" + m_path + "': " + same.cause());
  // The look that the replace takes last, before its rename, refuses now what it would
  // refuse then.
  if (Status same = notAsRead(m_target, asRead()); !same)
    return Status::failure("cannot rewrite '" + m_target + "': " + same.cause(), same.kind());
  return {};
}

Status ContainerFile::commit(std::vector<UnwrittenWrite>& unwritten) {
  Status result;
  if (!m_held.empty()) {
    std::vector<std::uint8_t> packed;
    DecodedState again;
    ReplaceResult replaced;
    if (Status encoded = encodeState(m_decoded, m_payload, packed); !encoded) {
      replaced.status = Status::failure("cannot rewrite '" + m_path + "': " + encoded.cause());
    } else if (Status same = holdsExactly(std::move(packed), m_payload, again); !same) {
      // The encode is checked once, here, before anything is written.
      replaced.status =
          Status::failure("cannot rewrite '" + m_target +
                          "': the new file does not hold what was written: " + same.cause());
    } else {
      // again holds the packed bytes as its file(): what the new file must hold, byte for
      // byte, when it is read back after its sync.
      const std::span<const std::uint8_t> bytes = again.file();
      replaced =
          replaceFile(m_target, asRead(), bytes, [bytes](std::vector<std::uint8_t> readBack) {
            if (!std::ranges::equal(readBack, bytes))
              return Status::failure("its bytes differ from the ones written");
            return Status{};
          });
      if (replaced.replaced && replaced.status && replaced.newFile)
        m_written = Written{m_target, *replaced.newFile, std::move(again)};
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
}

LoadSnapshot ContainerFile::snapshot(const std::string& path) {
  // A load writes nothing, so the container it leaves behind needs neither any more.
  const std::span<const std::uint8_t> file = m_decoded.file();
  std::vector<std::uint8_t> bytes(file.begin(), file.end());
  return LoadSnapshot::ofContainer(path, m_info, std::move(bytes), std::move(m_decoded));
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
