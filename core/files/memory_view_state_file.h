#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/state_file.h"

namespace quill {

// StateFile over a few stretches of a state's bytes held in memory, each at the offset it
// has in the state: what was read of a state that lives elsewhere, such as the records of
// a game running in an emulator, read from its work RAM. Only the one path the view was
// made under opens. An access must lie inside one stretch; any other fails as out of
// range, since the bytes outside were never read. Writes change the bytes held, nothing
// else; changes() gives each byte that now differs from what the view was made with, for
// the caller to put where the bytes came from.
class MemoryViewStateFile final : public StateFile {
 public:
  struct Stretch {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
  };
  using Change = ByteChange;

  // The stretches must not overlap.
  MemoryViewStateFile(std::string path, std::vector<Stretch> stretches);

  // The stretches as the writes so far left them.
  const std::vector<Stretch>& stretches() const { return m_current; }
  // Every byte whose value differs from the one the view was made with, in offset order.
  std::vector<Change> changes() const;
  bool isOpen() const { return m_open; }

  Status open(const std::string& path) override;
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
  Status close() override;

 private:
  // The stretch that holds all of [offset, offset + width) and the position of offset in
  // it, or the failure of an access that no stretch holds.
  Status locate(std::uint64_t offset, unsigned width, std::size_t& stretch,
                std::size_t& position) const;

  std::string m_path;
  std::vector<Stretch> m_original;
  std::vector<Stretch> m_current;
  bool m_open = false;
};

}  // namespace quill
