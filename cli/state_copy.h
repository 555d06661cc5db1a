#pragma once

#include <string>

#include "base/status.h"
#include "files/load_snapshot.h"
#include "files/posix_io.h"
#include "files/regular_file.h"

namespace quill::cli {

// A copy of a state in a new file beside the file it is to become, under the name pattern
// of every temporary file of the program (".NAME.quillmere-XXXXXX", posix_io.h), so that
// one left by a killed run is removed by the next run that makes a copy for the same name
// (or saves a container there). It is removed on every way out until moveIntoPlace gave it
// its name, an exception included.
class StateCopy {
 public:
  StateCopy() = default;
  StateCopy(const StateCopy&) = delete;
  StateCopy& operator=(const StateCopy&) = delete;
  ~StateCopy() = default;

  // The copy's path; empty before it is made.
  const std::string& path() const { return m_path; }

 private:
  friend Status copyState(const std::string& path, const std::string& target, bool times,
                          StateCopy& copy, const LoadSnapshot* loaded);
  friend Status keepBackup(const std::string& path, const std::string& backup,
                           const LoadSnapshot* loaded);
  friend Status copyBeside(const std::string& path, const std::string& target, StateCopy& copy);
  friend Status moveIntoPlace(StateCopy& copy, const std::string& target, bool replace);

  FileDescriptor m_folder;  // declared first: the file is removed through it
  TemporaryFile m_file;
  std::string m_path;
  std::string m_target;  // the name it is to take in that folder
};

// Copies the state at path, read from its own descriptor (what the lock holder sees), to
// a new file beside target: its bytes, and its owner, group, mode and extended attributes
// (its ACL among them) given exactly as the replace of a state gives them to the new file
// (file_metadata.h), and with times its access and modification times too. A copy whose
// metadata cannot all be given fails. When the copy is complete and synced, a last look
// finds that path still names the file that was copied, holding the very bytes that the
// copy holds; if another program replaced or changed it in the meantime, the copy is
// removed and the failure (of the kind ChangedByAnotherProgram) says so. With loaded (what
// a load of path read), the copy must also hold what that load read: the same file, of
// the same length, and the blocks it read in place or, for a container, every byte;
// otherwise another program saved since the load, and the copy is removed likewise.
Status copyState(const std::string& path, const std::string& target, bool times, StateCopy& copy,
                 const LoadSnapshot* loaded = nullptr);

// Keeps a copy of the state at path as backup, with its times (copyState), renamed over an
// older backup of that name, as GNU's simple backups are, so that backup never holds half
// a state; the folder is synced. With loaded, the backup is the state that load read or
// none at all.
Status keepBackup(const std::string& path, const std::string& backup,
                  const LoadSnapshot* loaded = nullptr);

// A copy of the state at path beside target (copyState, without times), which nothing but
// this run uses; nothing is written to target.
Status copyBeside(const std::string& path, const std::string& target, StateCopy& copy);

// Renames the copy to target; without replace, a target that exists (by then) is left as
// it is and the rename fails. The folder is synced, so that the new name lasts.
Status moveIntoPlace(StateCopy& copy, const std::string& target, bool replace);

}  // namespace quill::cli
