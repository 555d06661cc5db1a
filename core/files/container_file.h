#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "files/load_snapshot.h"
#include "files/regular_file.h"
#include "formats/state_codec.h"

namespace quill {

// A snes9x or RetroArch state (state_codec.h), which holds the game's memory inside a
// container and so cannot be patched in place. The open reads the file whole and decodes
// it; every offset is mapped onto its WRAM (offset - 3091; an offset outside WRAM fails),
// reads come from the decoded WRAM and writes are held. commit packs the held writes the
// way the state was packed and replaces the file once (atomic_replace.h), after the new
// file has been read back and found to differ from the old one only at the bytes written,
// and only if the path still holds the bytes the open read. A state with more than one
// hard link, or in a folder that cannot take a temporary file, is never rewritten: each
// write fails. A file that claims a container but does not decode fails to open.
//
// A save holds the container from its first open to its end: later opens of the save
// reach the bytes held (reopen), and the replace comes once, at the save's end.
class ContainerFile {
 public:
  ContainerFile() = default;
  ContainerFile(const ContainerFile&) = delete;
  ContainerFile& operator=(const ContainerFile&) = delete;
  ~ContainerFile() { release(); }

  // Reads and decodes the container that opened has open, named path, which claims the
  // format claimed. With loaded (what the load before a save read), the file must be the
  // one the load read, holding the very bytes it read, or the open fails and nothing is
  // written.
  Status open(const std::string& path, OpenedFile opened, StateFormat claimed,
              const LoadSnapshot* loaded);
  // Whether a decoded container is held: from a successful open to commit or release.
  bool held() const { return m_fd >= 0; }
  bool isOpen() const { return m_open; }
  // A later open of the save under way, which reaches the container held since its first.
  void reopen() { m_open = true; }
  // Closes what the caller opened; the container and its writes stay held.
  void close() { m_open = false; }

  // The member of a state archive that the opens after this take (DecodeOptions).
  void chooseMember(std::string member) { m_options.member = std::move(member); }
  // The format that the last open found, or that the file claimed when it did not decode.
  StateFormat format() const { return m_format; }
  bool undecodable() const { return m_undecodable; }
  // The member of a state archive that the open decoded; empty for a file of one state.
  const std::string& member() const { return m_decoded.member; }

  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) const;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value);
  Status checkWrite(std::uint64_t offset, unsigned width) const;
  // Runs in memory what commit would do with these bytes written (file offsets as the
  // steps give them): pack, decode again and compare, and take the look that the replace
  // takes before its rename. Nothing is written. Does nothing when no container is held.
  Status rehearse(const std::map<std::uint64_t, std::uint8_t>& written) const;

  // Packs the held writes and replaces the file with them, then lets go of the container.
  // Each held write that did not reach the file is added to unwritten.
  Status commit(std::vector<UnwrittenWrite>& unwritten);
  void release();

  // What the open read, for the load's snapshot; the container held gives it up.
  LoadSnapshot snapshot(const std::string& path);

 private:
  Status checkAccess(std::uint64_t offset, unsigned width) const;
  // Packs payload and checks the packed bytes the way the replace checks its new file.
  Status holdsExactly(std::vector<std::uint8_t> packed,
                      const std::vector<std::uint8_t>& payload) const;

  StateFormat m_format = StateFormat::Raw;
  bool m_undecodable = false;
  bool m_open = false;
  int m_fd = -1;
  bool m_writable = false;
  std::string m_path;    // as the caller named it, for messages
  std::string m_target;  // the file itself, symbolic links resolved
  struct stat m_info {};
  std::vector<std::uint8_t> m_read;      // the file's bytes as the open read them
  std::optional<std::string> m_blocker;  // why the file may not be replaced
  DecodeOptions m_options;
  DecodedState m_decoded;
  std::vector<std::uint8_t> m_payload;  // the decoded payload with the held writes in it
  struct HeldWrite {
    std::uint64_t offset = 0;
    unsigned width = 0;
  };
  std::vector<HeldWrite> m_held;
};

// What a look at a state held in memory finds: its format, and when it claims a container
// that does not decode, why (name stands for the state in that message).
struct StateProbe {
  StateFormat format = StateFormat::Raw;
  std::optional<std::string> undecodable;
  std::string member;  // the member of a state archive that options chose
};
StateProbe probeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes,
                      const DecodeOptions& options = {});

// The WRAM of a container's bytes at offsets 3091 on of a run of zeros, as a ZSNES state
// holds it, so that a state in memory can be read at the steps' offsets; a ZSNES state of
// the fork's layouts with its WRAM moved back to 3091. Empty when the bytes do not decode
// to a container and are no such state.
std::vector<std::uint8_t> wramAsZsnesLayout(const std::vector<std::uint8_t>& bytes,
                                            const DecodeOptions& options = {});

}  // namespace quill
