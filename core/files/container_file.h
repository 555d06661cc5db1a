#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "files/atomic_replace.h"
#include "files/load_snapshot.h"
#include "files/regular_file.h"
#include "formats/state_codec.h"

namespace quill {

// A snes9x or RetroArch state (state_codec.h), which holds the game's memory inside a
// container and so cannot be patched in place. The open reads the file whole and decodes
// it; every offset is mapped onto its WRAM (offset - 3091; an offset outside WRAM fails),
// reads come from the decoded WRAM and writes are held. commit packs the held writes the
// way the state was packed and replaces the file once (atomic_replace.h), once the packed
// state has been found to differ from the old one only at the bytes written and the new
// file to hold the packed bytes, and only if the path still holds the bytes the open
// read. A state with more than one hard link, or in a folder that cannot take a
// temporary file, is never rewritten: each write fails. A file that claims a container
// but does not decode fails to open.
//
// A save holds the container from its first open to its end: later opens of the save
// reach the bytes held (reopen), and the replace comes once, at the save's end. The save
// packs once and decodes what it packed once, in memory, which is what shows that the new
// state differs from the old only at the bytes written; the file written is then checked
// against the packed bytes byte for byte. Those bytes and what they decoded to are kept
// for the next open of the same file (the reload after a save), which takes them instead
// of reading and decoding the file again, but only while the file is the one written:
// the same device and inode, length, modification and change times as right after the
// rename; any other open forgets them.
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
  const std::string& member() const {
    static const std::string kNone;
    return m_decoded ? m_decoded->member : kNone;
  }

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
  // Decodes packed into again and checks that it is the state read, packed the way it
  // was, with the bytes written (payload positions) and no other changed: the one check
  // of an encode.
  Status holdsExactly(std::vector<std::uint8_t> packed,
                      const std::map<std::size_t, std::uint8_t>& written,
                      DecodedState& again) const;
  // The held writes' bytes, at their payload positions.
  std::map<std::size_t, std::uint8_t> heldBytes() const;
  // What the open read, for the replace's last look.
  ReadFile asRead() const { return ReadFile{m_fd, m_info, m_decoded->file()}; }

  StateFormat m_format = StateFormat::Raw;
  bool m_undecodable = false;
  bool m_open = false;
  int m_fd = -1;
  bool m_writable = false;
  std::string m_path;  // as the caller named it, for messages
  // The file itself, symbolic links resolved, and why it may not be replaced: each found
  // when first needed.
  const std::string& target() const;
  mutable std::optional<std::string> m_target;
  struct stat m_info {};
  mutable std::optional<std::optional<std::string>> m_blocker;
  // The file's bytes as the open read them (its file()) and what they decoded to, shared
  // with the load's snapshot and never changed.
  std::shared_ptr<const DecodedState> m_decoded;
  DecodeOptions m_options;              // which member of a state archive the open decodes
  std::vector<std::uint8_t> m_payload;  // the decoded payload with the held writes in it
  struct HeldWrite {
    std::uint64_t offset = 0;
    unsigned width = 0;
  };
  std::vector<HeldWrite> m_held;
  // What the last commit wrote, for the next open of that file (see above).
  struct Written {
    struct stat info {};
    std::shared_ptr<const DecodedState> decoded;
  };
  std::optional<Written> m_written;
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
