#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quill {

// The home folder: $HOME, or the user database's entry when it is unset or empty.
std::optional<std::string> homeFolder();

// A folder of the format table as a path of this machine: a leading ~ is the home folder
// and every $NAME or ${NAME} is put in from the environment, as a shell would, without
// one (no shell sees it). None where a variable is unset or empty (a folder under it
// would be taken from the root) or where the folder is relative then, which names no
// place of its own.
std::optional<std::string> expandedFolder(std::string_view folder);

}  // namespace quill
