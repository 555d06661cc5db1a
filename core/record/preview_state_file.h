#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "files/container_state_file.h"

namespace quill {

// A state file whose writes stay in memory: opens, reads and the checks of every write go
// to the real file, so a save run against it fails exactly where it would fail on disk,
// while the file itself is never written. Reads see the bytes written so far, across
// every open of the run, so the reload that ends a save shows what the save would leave.
// Only the blocks that the steps touch are read, whatever the file's size. A snes9x or
// RetroArch state is decoded in memory, and the end of a save that wrote packs it and reads
// it back in memory, as the save would before it replaced the file.
class PreviewStateFile final : public StateFile {
 public:
  // Reaches the file through file, which may have served the load before: then the
  // preview of the save compares the file with what that load read, as the save would.
  explicit PreviewStateFile(ContainerStateFile& file) : m_file(file) {}

  using Change = ByteChange;

  Status open(const std::string& path) override;
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
  Status close() override;
  void beginRoutine(Routine routine) override;
  Status finishRoutine() override;
  std::vector<UnwrittenWrite> unwrittenAtClose() const override;

  // The bytes that the writes so far would change, in offset order; a byte written with
  // the value it already held is no change.
  std::vector<Change> changes() const;

 private:
  ContainerStateFile& m_file;
  std::map<std::uint64_t, Change> m_written;
  // The writes of the save under way, which a replace that would fail names each.
  std::vector<UnwrittenWrite> m_heldInSave;
  std::vector<UnwrittenWrite> m_unwritten;
};

}  // namespace quill
