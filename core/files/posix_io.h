#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "files/regular_file.h"

namespace quill {

// The system calls that every file of the program goes through, each written once: a
// read or a write of every byte asked for, across short transfers and interruptions; the
// sync of a folder, so that a new name lasts; and the temporary file that a new file is
// written to before it is renamed into place.

// Reads exactly bytes.size() bytes at offset; a file that ends first fails with kind
// OutOfRange ("the file ended early"), a read that fails with the system's words.
Status readFully(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset);
// Reads bytes at offset until they are full or the file ends; got says how many came.
Status readUpTo(int fd, std::span<std::uint8_t> bytes, std::uint64_t offset, std::size_t& got);
// Writes every byte of bytes at offset.
Status writeFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset);
// The same, saying how many bytes went in, also when it fails part way.
Status writeFully(int fd, std::span<const std::uint8_t> bytes, std::uint64_t offset,
                  std::size_t& done);
// Reads the whole file that fd has open, from its first byte, as long as fstat says it is.
Status readWholeFile(int fd, std::vector<std::uint8_t>& bytes);

// The folder that holds path and the name it has there.
struct Place {
  std::string folder;
  std::string name;
};
Place placeOf(const std::string& path);

// Syncs the folder that folder has open, so that a rename or a new file in it survives a
// crash.
Status syncFolder(int folder);

// "append-only" or "immutable" when the file or folder at path carries that attribute
// (chattr +a, +i): then no name in a folder that has it can be renamed or removed, and a
// file that has it cannot be replaced. Empty when it carries neither.
std::string_view unchangeableAttribute(const std::string& path);

// Whether name is one of the temporary files made for the file called target in the same
// folder: "." target ".quillmere-" and six letters or digits.
bool isTemporaryFor(std::string_view name, std::string_view target);
// How many bytes a temporary file's name adds to its target's.
constexpr std::size_t kTemporaryNameExtra = 18;

// Removes the temporary files for target that an earlier run left in folder when it was
// killed before their rename, and those that a run on such a temporary left in turn:
// only regular files of this user whose name is exactly of the pattern, and none that a
// running program holds locked (a temporary in use is always locked by its maker or by
// the save that edits it), so that nothing of anyone else's, and no temporary that is
// still being made, is touched.
void removeStaleTemporaries(int folder, const std::string& target);

// A new file for target in its folder, private to this process (mode 0600, O_EXCL) and
// locked (flock) while it is open here, under the one name pattern that
// removeStaleTemporaries knows. Every way out before keep(), an exception among them,
// removes it, so that no half-made file is ever left behind.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  // Makes the file in the folder that folder has open (which must stay open as long as
  // this object lives); the cause of a failure is the system's error text.
  Status make(int folder, const std::string& target);
  int fd() const { return m_fd.get(); }
  const std::string& name() const { return m_name; }
  // After its rename the name is free again and may be another file's by then, so it is
  // not removed any more.
  void keep() { m_kept = true; }
  // Removes the file now, unless it was kept.
  void discard();
  // Lets go of the descriptor, and with it of the lock, while the file stays.
  void closeFile() { m_fd.reset(); }

 private:
  int m_folder = -1;
  std::string m_name;
  FileDescriptor m_fd;
  bool m_kept = false;
};

}  // namespace quill
