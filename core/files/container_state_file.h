#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"
#include "files/posix_state_file.h"
#include "files/regular_file.h"
#include "formats/state_codec.h"

namespace quill {

// The state file that the load and the save use unless told otherwise: it chooses how to
// reach the bytes by what the file holds, at each open.
//
// A ZSNES state, and any file that claims none of the container formats, goes to a
// PosixStateFile: the bytes at the steps' offsets are read and written in place, exactly
// as they always were; but a file that is no ZSNES state either (no ZSNES header) is not
// written unless the user asked for it (writeUnrecognised). A snes9x or RetroArch state
// (state_codec.h) is decoded whole at the open; every offset is mapped onto its WRAM (offset -
// 3091; an offset outside WRAM fails), reads come from the decoded WRAM and writes are held. A
// state with more than one hard link, or in a folder that cannot take a temporary file, is never
// rewritten: each write fails. A file that claims a container but does not decode fails to open, so
// that no step can touch it.
//
// One object serves a load and the save after it (beginRoutine and finishRoutine tell it
// which runs). The load remembers what it read: the file's identity and length, and the
// blocks it read in place or the whole container. The first open of the save compares
// the file with that, under the save's lock and before any write; when another program
// saved into the file, cut it or renamed another file over it since the load, the save
// writes nothing: every open of that save fails and says why. Every later open of the
// same save must reach the same file. A container holds the writes of all the save's
// opens and is packed and replaced once, at the end of the save (atomic_replace.h),
// after the new file has been read back and found to differ from the old one only at the
// bytes written, and only if the path still holds the bytes the load read. An in-place
// save ends with fdatasync, so that a save that succeeds is on disk.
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
  std::vector<UnwrittenWrite> unwrittenAtClose() const override;
  void beginRoutine(Routine routine) override;
  Status finishRoutine() override;

  // The checks that a write makes before it is held, so that a preview fails where a
  // write would.
  Status checkWrite(std::uint64_t offset, unsigned width) const;

  // Whether a file of no known kind (format Raw) may be written: by default every write
  // into one fails, since it may be a ROM or any other file named by mistake.
  void writeUnrecognised(bool allowed) { m_writeUnrecognised = allowed; }

  // The format that the last open found, or that the file claimed when it did not decode.
  StateFormat format() const { return m_format; }
  // Whether the last open failed because the file claims a container but does not decode.
  bool undecodable() const { return m_undecodable; }

  // Runs in memory what the save of a container would do with these bytes written (file
  // offsets as the steps give them): pack, decode again and compare, and take the look
  // that the replace takes before its rename. Nothing is written.
  // Does nothing when no container is open or held by the save under way.
  Status rehearse(const std::map<std::uint64_t, std::uint8_t>& written) const;

 private:
  // What the last load read of its file.
  struct Loaded {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    bool container = false;
    PosixStateFile::Blocks blocks;    // in place: the blocks it read
    std::vector<std::uint8_t> bytes;  // a container: the whole file
    DecodedState decoded;             // and what it decoded to
  };

  bool containerHeld() const { return m_fd >= 0; }
  // The open that reaches the file: the first of a routine, or any outside one.
  Status openFile(const std::string& path);
  Status openContainer(const std::string& path, const Loaded* loaded, OpenedFile opened);
  // Opens the file at path: through the lock this process holds on it, or afresh.
  Status openState(const std::string& path, OpenedFile& opened) const;
  // A later open of the save under way, which reaches the file that its first open did.
  Status reopenForSave(const std::string& path);
  // Why the file that an open found differs from what the load read; none when it does not.
  std::optional<std::string> changedSinceLoad(const Loaded& loaded, const struct stat& now,
                                              bool container) const;
  void rememberLoad();
  Status checkContainerAccess(std::uint64_t offset, unsigned width) const;
  // Packs the held writes and replaces the file with them, then lets go of the container.
  Status commit();
  void releaseContainer();
  // Packs payload and checks the packed bytes the way the replace checks its new file.
  Status holdsExactly(std::vector<std::uint8_t> packed,
                      const std::vector<std::uint8_t>& payload) const;

  PosixStateFile m_raw;
  bool m_rawOpen = false;
  bool m_writeUnrecognised = false;
  bool m_containerOpen = false;
  StateFormat m_format = StateFormat::Raw;
  bool m_undecodable = false;

  std::optional<Routine> m_routine;
  std::optional<Loaded> m_loaded;
  // The save under way: whether its first open ran, why every open of it fails (the file
  // changed since the load, or the first open failed), the file its first open reached,
  // and whether anything was written in place, for the sync at its end.
  bool m_saveOpened = false;
  std::optional<Status> m_saveRefused;
  dev_t m_saveDevice = 0;
  ino_t m_saveInode = 0;
  FileDescriptor m_saveFile;
  bool m_wroteInPlace = false;

  int m_fd = -1;
  bool m_writable = false;
  std::string m_path;    // as the caller named it, for messages
  std::string m_target;  // the file itself, symbolic links resolved
  struct stat m_info {};
  std::vector<std::uint8_t> m_read;      // the file's bytes as the open read them
  std::optional<std::string> m_blocker;  // why the file may not be replaced
  DecodedState m_decoded;
  std::vector<std::uint8_t> m_payload;  // the decoded payload with the held writes in it
  struct HeldWrite {
    std::uint64_t offset = 0;
    unsigned width = 0;
  };
  std::vector<HeldWrite> m_held;
  std::vector<UnwrittenWrite> m_unwritten;
};

// What a look at a state held in memory finds: its format, and when it claims a container
// that does not decode, why (name stands for the state in that message).
struct StateProbe {
  StateFormat format = StateFormat::Raw;
  std::optional<std::string> undecodable;
};
StateProbe probeBytes(const std::string& name, const std::vector<std::uint8_t>& bytes);

// The WRAM of a container's bytes at offsets 3091 on of a run of zeros, as a ZSNES state
// holds it, so that a state in memory can be read at the steps' offsets. Empty when the
// bytes do not decode to a container.
std::vector<std::uint8_t> wramAsZsnesLayout(const std::vector<std::uint8_t>& bytes);

}  // namespace quill
