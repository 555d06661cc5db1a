/*
 * Shared helpers for state files: bounds checks, conversion between bytes and values, and the
 * failures for refused writes. They keep no state of their own; openHeld and closeHeld change an
 * isOpen flag that belongs to the caller, and only when they succeed.
 */
#include "base/state_file.h"

namespace quill {

std::string readOnlyCause(const std::string& path) {
  return "'" + path + "' may only be read";
}

std::string unrecognisedCause(const std::string& path) {
  return "'" + path +
         "' is not recognised as a state (it has neither the ZSNES header nor the form of an "
         "emulator's state), so nothing is written into it";
}

Status readOnlyRefusal(const std::string& path) {
  return Status::failure(readOnlyCause(path), FailureKind::ReadOnly);
}

Status unrecognisedRefusal(const std::string& path) {
  return Status::failure(unrecognisedCause(path), FailureKind::Unrecognised);
}

Status checkAccess(bool isOpen, std::uint64_t fileSize, std::uint64_t offset, unsigned width) {
  if (!isOpen) return Status::failure("the file is not open", FailureKind::NotOpen);
  if (width != 1 && width != 2 && width != 4) {
    return Status::failure("unsupported access width " + std::to_string(width));
  }
  // Subtracting avoids the wrap that offset + width could suffer near the 64-bit limit, and the
  // first test keeps the subtraction from going below zero. In a 100-byte file, width 4 at offset
  // 98 fails because 4 > 2.
  if (offset > fileSize || width > fileSize - offset) {
    return Status::failure("bytes " + std::to_string(offset) + " to " +
                               std::to_string(offset + width - 1) + " lie beyond the end of the " +
                               std::to_string(fileSize) + "-byte file",
                           FailureKind::OutOfRange);
  }
  return {};
}

std::uint32_t valueOfBytes(std::span<const std::uint8_t> bytes) {
  std::uint32_t value = 0;
  // The bytes 34 12 give 0x1234. At most four bytes may be passed, since shifting a 32-bit value
  // by 32 or more is undefined.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    value |= std::uint32_t{bytes[i]} << (8U * i);
  return value;
}

void putValueBytes(std::span<std::uint8_t> bytes, std::uint32_t value) {
  // The length of the span sets the width, and higher bytes of value are dropped: 0x12345 put into
  // two bytes leaves 45 23.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8U * i));
}

Status openHeld(const std::string& path, const std::string& held, bool& isOpen) {
  if (isOpen) return Status::failure("cannot open '" + path + "': a file is already open");
  // The text matches the system's own for a missing file, so a held file fails like one on disk.
  if (path != held) return Status::failure("cannot open '" + path + "': No such file or directory");
  isOpen = true;
  return {};
}

Status closeHeld(bool& isOpen) {
  if (!isOpen) return Status::failure("the file is not open", FailureKind::NotOpen);
  isOpen = false;
  return {};
}

}  // namespace quill
