#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "files/load_snapshot.h"
#include "files/posix_state_file.h"
#include "files/regular_file.h"

namespace quill {

// A ZSNES state, or any file that claims no container, patched in place: the bytes at
// the steps' offsets are read and written where they lie (posix_state_file.h).
//
// Outside a save an open stands alone and its close puts its writes in. A save is one
// object from its first open to its end: the file that open reached stays open, every
// later open of the save reaches that very file again (not the path, which another
// program may have renamed another file onto), and the writes of all its opens are held
// until finishSave. There, right before the held writes of each 4 KiB block go out with
// one pwrite, the block is read again and compared with what the load read: when another
// program saved into the file since, nothing more is written. The save ends with
// fdatasync, so that a save that succeeds is on disk.
class InPlaceFile {
 public:
  InPlaceFile() = default;
  InPlaceFile(const InPlaceFile&) = delete;
  InPlaceFile& operator=(const InPlaceFile&) = delete;
  // A save cut short (an exception part way) puts none of its writes in; a file left open
  // outside a save still gets them.
  ~InPlaceFile() {
    if (m_saving) discard();
  }

  // Takes over the file that an open of path reached. A save holds its writes until
  // finishSave. With loaded (what the load before the save read), the file must be the
  // one the load read, of the same length, holding the blocks it read and of the same
  // layout, or the open fails and nothing is written. Every offset that reads and writes
  // name is moved by offsetShift onto the file (a ZSNES state of a layout whose WRAM lies
  // further on, formats/zsnes_layout.h); the blocks, the comparisons with the load and
  // the held writes are all of the file's own offsets.
  Status open(const std::string& path, OpenedFile opened, const LoadSnapshot* loaded, bool saving,
              std::uint64_t offsetShift = 0);
  // A later open of the save under way: the path must still name the file its first
  // open reached.
  Status reopen(const std::string& path);
  bool isOpen() const { return m_attached; }

  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value);
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value);
  Status checkWrite(std::uint64_t offset, unsigned width) const;
  // Outside a save, puts the writes in and closes the file; a save keeps both.
  Status close();
  // At the offsets the writes were given.
  std::vector<UnwrittenWrite> unwrittenAtClose() const;

  // The end of the save: a last look that the path still names the file, then the held
  // writes block by block, each block compared first; then fdatasync. Fails as a close
  // does, naming each write that did not get in.
  Status finishSave(const std::string& path);
  // Closes the file of a save without writing anything.
  void discard() {
    m_file.discard();
    m_attached = false;
    m_saving = false;
  }

  // What the open file has served: for the load's snapshot.
  LoadSnapshot snapshot(const std::string& path) const;

 private:
  // Why the path no longer names the file this save holds; none while it does.
  std::optional<Status> replacedCause(const std::string& path) const;

  // The file's offset of a caller's, or a failure when it lies beyond every file.
  bool shifted(std::uint64_t offset, std::uint64_t& at) const;

  PosixStateFile m_file;
  std::uint64_t m_shift = 0;  // what every caller's offset is moved by
  bool m_attached = false;    // opened by the caller and not closed since
  bool m_saving = false;
};

}  // namespace quill
