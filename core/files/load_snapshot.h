#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "files/posix_state_file.h"
#include "formats/state_codec.h"

namespace quill {

// What a load read of its file, kept for the save after it, so that the save never writes
// the fields of that load over what another program saved since: the file's identity
// (device and inode), its length, and the 4 KiB blocks it read in place, or the whole
// file of a container with what it decoded to. A load writes nothing, so what it read is
// what the file held.
struct LoadSnapshot {
  std::string path;  // as the caller named it
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  bool container = false;
  PosixStateFile::Blocks blocks;  // in place: the blocks the load read
  std::uint64_t offsetShift = 0;  // and what the steps' offsets were moved by there
  // What a container decoded to, with the whole file as the load read it (its file()),
  // shared and never changed, so that the save reaches it without a copy.
  std::shared_ptr<const DecodedState> decoded;

  // A container's whole file as the load read it.
  std::span<const std::uint8_t> containerFile() const {
    return decoded ? decoded->file() : std::span<const std::uint8_t>();
  }

  static LoadSnapshot inPlace(std::string path, const struct stat& info,
                              PosixStateFile::Blocks blocks, std::uint64_t offsetShift = 0);
  static LoadSnapshot ofContainer(std::string path, const struct stat& info,
                                  std::shared_ptr<const DecodedState> decoded);

  // Why the file that an open found, of which fstat said now, is not the one the load read:
  // another file (its device or its inode differs: a file renamed over the state, even one
  // with the very same bytes), another length, or another kind of state. None when it is.
  // The bytes are compared by whoever reads them.
  std::optional<std::string> changedSince(const struct stat& now, bool isContainer) const;
};

// The words for a file whose bytes are no longer those its load read.
std::string changedSinceLoadCause(const std::string& path);

// The failure of a save that writes nothing because why: of the kind
// ChangedByAnotherProgram, its cause ending "; nothing was written".
Status changedRefusal(const std::string& why);

}  // namespace quill
