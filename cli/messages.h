#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace quill::cli {

// What every line this program writes to standard error starts with.
inline constexpr std::string_view kMessagePrefix = "quillmere-state: ";

// Writes a message, each of its lines after the prefix.
void writeMessage(std::ostream& err, std::string_view message);

// A path as the messages name it.
std::string quotedPath(std::string_view path);

// The one line that stands for every write refused that way: that nothing can be written
// to the file, and why the system allows only reading it.
std::string readOnlySummary(const std::string& path);

}  // namespace quill::cli
