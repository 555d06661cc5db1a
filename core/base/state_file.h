#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "base/step_failure.h"

namespace quill {

// A write that a file accepted but could not put into the file when it was closed.
struct UnwrittenWrite {
  std::uint64_t offset = 0;
  unsigned width = 0;
  std::string cause;
  FailureKind kind = FailureKind::Io;
};

// A byte that a save would change or changed: where it lies in the state, what it held
// and what it holds after.
struct ByteChange {
  std::uint64_t offset = 0;
  std::uint8_t before = 0;
  std::uint8_t after = 0;
};

// Positional access to one state file: open it, read or write 1, 2 or 4 bytes at an
// offset (low byte first), close it. One object serves one open file at a time and can
// be opened again after it is closed. Implementations never create a file and never
// change a file's length: an access whose bytes do not all lie inside the file fails.
class StateFile {
 public:
  virtual ~StateFile() = default;

  // Opens the file at path for reading and writing, or for reading alone when it may
  // only be read; then every write fails.
  virtual Status open(const std::string& path) = 0;
  virtual Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) = 0;
  virtual Status write(std::uint64_t offset, unsigned width, std::uint32_t value) = 0;
  virtual Status close() = 0;

  // A file that holds writes until close tells here, after a close (or the end of a
  // routine) that failed, which of them did not reach the file, so that each is reported
  // as its own step's failure.
  virtual std::vector<UnwrittenWrite> unwrittenAtClose() const { return {}; }

  // A load or a save is about to run its steps; each step opens and closes the file as it
  // needs until finishRoutine. A file that remembers what a load read compares the file
  // with it at the first open of the save after it, and a file that holds the writes of a
  // whole save puts them in at its end.
  virtual void beginRoutine(Routine routine) { (void)routine; }
  // The routine's last step has run, and the file is closed. Fails like a close.
  virtual Status finishRoutine() { return {}; }
};

// The checks that every access of every implementation makes: the file is open, the
// width is 1, 2 or 4, and all the bytes lie inside a file of fileSize bytes.
Status checkAccess(bool isOpen, std::uint64_t fileSize, std::uint64_t offset, unsigned width);

// A value as the state files store it, least significant byte first: the value of the
// bytes read, and the bytes a write of value puts over bytes (as many as there are).
std::uint32_t valueOfBytes(std::span<const std::uint8_t> bytes);
void putValueBytes(std::span<std::uint8_t> bytes, std::uint32_t value);

// The open and close of a file held in memory under the one path it was made with: no
// other path opens, and neither a second open nor a close of a closed file is taken.
Status openHeld(const std::string& path, const std::string& held, bool& isOpen);
Status closeHeld(bool& isOpen);

// The cause that every implementation gives a write it refuses because the file at path
// may only be read, and the failure it returns, of the kind ReadOnly.
std::string readOnlyCause(const std::string& path);
Status readOnlyRefusal(const std::string& path);

// The cause that a write gets from a file that is no state the editor knows (neither a
// ZSNES state nor an emulator's container) unless the user asked to write it anyway, and
// the failure, of the kind Unrecognised.
std::string unrecognisedCause(const std::string& path);
Status unrecognisedRefusal(const std::string& path);

}  // namespace quill
