#pragma once

#include <string>

#include "base/status.h"

namespace quill::cli {

// Keeps a copy of the state at path as backup: its bytes, its mode, its owner and group
// where this process may give them, and its access and modification times. The copy is
// made whole in a new file beside backup and renamed over it, so backup never holds half
// a state; an older backup of that name is replaced, as GNU's simple backups are.
Status keepBackup(const std::string& path, const std::string& backup);

// A copy of the state at path in a new file beside target, named to be private to this
// run, with the state's mode; temporary receives its path. Nothing is written to target.
Status copyBeside(const std::string& path, const std::string& target, std::string& temporary);

// Renames temporary to target; without replace, a target that exists (by then) is left as
// it is and the rename fails. The folder is synced, so that the new name lasts.
Status moveIntoPlace(const std::string& temporary, const std::string& target, bool replace);

}  // namespace quill::cli
