/*
 * Records which file a load read and decides whether a later open reached that same file. Both
 * makers fill the identity fields from one stat result, and changedSince holds a newer result
 * against them. It looks at no bytes: InPlaceFile compares the blocks and the offset shift itself,
 * then has changedRefusal turn the cause into a failure.
 */
#include "files/load_snapshot.h"

#include <utility>

namespace quill {

LoadSnapshot LoadSnapshot::inPlace(std::string path, const struct stat& info,
                                   PosixStateFile::Blocks blocks, std::uint64_t offsetShift) {
  LoadSnapshot snapshot;
  snapshot.path = std::move(path);
  snapshot.device = info.st_dev;
  snapshot.inode = info.st_ino;
  snapshot.size = static_cast<std::uint64_t>(info.st_size);
  snapshot.blocks = std::move(blocks);
  snapshot.offsetShift = offsetShift;
  return snapshot;
}

LoadSnapshot LoadSnapshot::ofContainer(std::string path, const struct stat& info,
                                       std::shared_ptr<const DecodedState> decoded) {
  // The blocks stay empty and the shift 0 here, since a container's bytes are reached through
  // decoded.
  LoadSnapshot snapshot = inPlace(std::move(path), info, {});
  snapshot.container = true;
  snapshot.decoded = std::move(decoded);
  return snapshot;
}

std::optional<std::string> LoadSnapshot::changedSince(const struct stat& now,
                                                      bool isContainer) const {
  const std::string name = "'" + path + "'";
  // An inode number is unique only within its device, so both must match. This test goes first so
  // that a replaced file of another length is reported as replaced.
  if (now.st_dev != device || now.st_ino != inode)
    return "another program replaced " + name + " since it was loaded";
  if (static_cast<std::uint64_t>(now.st_size) != size) {
    return "another program changed the length of " + name + " since it was loaded (" +
           std::to_string(size) + " bytes then, " + std::to_string(now.st_size) + " now)";
  }
  if (isContainer != container) return changedSinceLoadCause(path);
  return std::nullopt;
}

std::string changedSinceLoadCause(const std::string& path) {
  return "another program changed '" + path + "' since it was loaded";
}

Status changedRefusal(const std::string& why) {
  return Status::failure(why + "; nothing was written", FailureKind::ChangedByAnotherProgram);
}

}  // namespace quill
