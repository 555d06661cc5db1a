#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "files/container_file.h"
#include "files/in_place_file.h"
#include "files/load_snapshot.h"
#include "formats/state_codec.h"

namespace quill {

// The state file that the load and the save use unless told otherwise: it chooses how to
// reach the bytes by what the file holds, and hands every call to one of two parts.
//
// The file is opened once per open, and its first bytes tell its kind; a failure to read
// them fails the open with the system's words, rather than taking the file for one of no
// known kind. A ZSNES state, and any file that claims none of the container formats, goes
// to the in-place part (in_place_file.h): the bytes at the steps' offsets are read and
// written where they lie, exactly as they always were. A ZSNES state that is surely of
// the later fork's 2.1 or 2.2+ layout (formats/zsnes_layout.h), whose WRAM lies 30 or 34
// bytes further on, is reached at its own WRAM: every offset is moved by that much, and
// its format says which; one whose layout cannot be told is reached as 1.x's. A file that
// is no ZSNES state
// either (no ZSNES header) is not written unless the user asked for it
// (writeUnrecognised). A snes9x or RetroArch state goes to the container part
// (container_file.h), which decodes it whole, holds the writes and replaces the file once.
// A file that claims a container but does not decode fails to open, so that no step can
// touch it.
//
// One object serves a load and the save after it (beginRoutine and finishRoutine tell it
// which runs). The load leaves what it read (load_snapshot.h): the file's identity and
// length, and the blocks it read in place or the whole container. The first open of the
// save compares the file with that, under the save's lock and before any write; when
// another program saved into the file, cut it or renamed another file over it since the
// load, the save writes nothing: every open of that save fails and says why. The save is
// then one object until its end: every later open of it (the two-byte writes each open
// the file) reaches the file or the container that its first open reached, not the path,
// and the writes of all its opens are held. At the save's end an in-place save looks once
// more that the path names its file, then writes each 4 KiB block with one pwrite, right
// after reading the block again and finding it as the load read it, and ends with
// fdatasync; a container is packed and replaced once, after the new file has been read
// back and found to differ from the old one only at the bytes written, and only if the
// path still holds the bytes the load read.
//
// Outside a routine every open stands alone, and a close after writes puts them in.
class ContainerStateFile final : public StateFile {
 public:
  ContainerStateFile() = default;
  ContainerStateFile(const ContainerStateFile&) = delete;
  ContainerStateFile& operator=(const ContainerStateFile&) = delete;
  ~ContainerStateFile() override;

  Status open(const std::string& path) override;
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
  Status close() override;
  std::vector<UnwrittenWrite> unwrittenAtClose() const override { return m_unwritten; }
  void beginRoutine(Routine routine) override;
  Status finishRoutine() override;

  // The checks that a write makes before it is held, so that a preview fails where a
  // write would.
  Status checkWrite(std::uint64_t offset, unsigned width) const;

  // Whether a file of no known kind (format Raw) may be written: by default every write
  // into one fails, since it may be a ROM or any other file named by mistake.
  void writeUnrecognised(bool allowed) { m_writeUnrecognised = allowed; }

  // The member of a state archive (a file that holds several states) that every open
  // takes, by its name or the short form its format knows; empty, the one the format takes
  // by default. An open of an archive without that member, or of a file of one state, fails
  // with one line that says what the file holds.
  void chooseMember(const std::string& member) {
    m_chosen = member;
    m_container.chooseMember(member);
  }
  // The member of a state archive that the last open reached; empty for a file of one state.
  const std::string& member() const { return m_member; }

  // The format that the last open found, or that the file claimed when it did not decode.
  StateFormat format() const { return m_format; }
  // Whether the last open failed because the file claims a container but does not decode.
  bool undecodable() const { return m_undecodable; }

  // What the last load read of its file (load_snapshot.h), for a copy that must hold the
  // state that load showed; none before a load, or when it could not open the file.
  const LoadSnapshot* loaded() const { return m_loaded ? &*m_loaded : nullptr; }

  // Runs in memory what the save of a container would do with these bytes written (file
  // offsets as the steps give them): pack, decode again and compare, and take the look
  // that the replace takes before its rename. Nothing is written.
  // Does nothing when no container is open or held by the save under way.
  Status rehearse(const std::map<std::uint64_t, std::uint8_t>& written) const {
    return m_container.rehearse(written);
  }

 private:
  enum class Part { None, InPlace, Container };

  // The open that reaches the file: the first of a save, or any other.
  Status openFile(const std::string& path);
  // Opens the file at path: through the lock this process holds on it, or afresh.
  Status openState(const std::string& path, OpenedFile& opened) const;

  InPlaceFile m_inPlace;
  ContainerFile m_container;
  Part m_open = Part::None;  // the part the caller has open
  bool m_writeUnrecognised = false;
  StateFormat m_format = StateFormat::Raw;
  bool m_undecodable = false;
  std::string m_path;    // as the caller named it
  std::string m_chosen;  // the member of an archive asked for
  std::string m_member;  // the member of an archive the last open reached

  std::optional<Routine> m_routine;
  std::optional<LoadSnapshot> m_loaded;  // what the last load read
  // The save under way, from its first open: the part that holds its file, which every
  // later open of the save reaches, or how that first open failed, as each later one then
  // fails too (rather than reaching a file that appeared in the meantime).
  struct Save {
    Part part = Part::None;
    Status firstOpen;
  };
  std::optional<Save> m_save;
  std::vector<UnwrittenWrite> m_unwritten;
};

}  // namespace quill
