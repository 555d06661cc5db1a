#include "files/state_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quill {
namespace {

bool isNameChar(char c) {
  return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::optional<std::string> homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return std::nullopt;
}

std::optional<std::string> expandedFolder(std::string_view folder) {
  std::string expanded;
  if (folder == "~" || folder.starts_with("~/")) {
    const auto home = homeFolder();
    if (!home) return std::nullopt;
    expanded = *home;
    folder.remove_prefix(1);
  }
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (folder[i] != '$') {
      expanded += folder[i];
      continue;
    }
    const bool braced = i + 1 < folder.size() && folder[i + 1] == '{';
    std::size_t start = i + (braced ? 2 : 1);
    std::size_t end = start;
    while (end < folder.size() && isNameChar(folder[end]))
      ++end;
    if (end == start || (braced && (end >= folder.size() || folder[end] != '}')))
      return std::nullopt;
    const char* value = std::getenv(std::string(folder.substr(start, end - start)).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    expanded += value;
    i = braced ? end : end - 1;
  }
  if (!expanded.starts_with('/')) return std::nullopt;
  return expanded;
}

}  // namespace quill
