#include "messages.h"

#include "printable_text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quill::cli {

void writeMessage(std::ostream& err, std::string_view message) {
  while (true) {
    const auto end = message.find('\n');
    err << kMessagePrefix << message.substr(0, end) << '\n';
    if (end == std::string_view::npos || end + 1 == message.size()) break;
    message.remove_prefix(end + 1);
  }
}

std::string quotedPath(std::string_view path) {
  // A path may hold any byte; escaped, it cannot break the message into lines.
  return "'" + printable(path) + "'";
}

std::string readOnlySummary(const std::string& path) {
  std::string summary = "nothing can be written to " + quotedPath(path) + ": it may only be read";
  // The open that fell back to reading kept no reason; the same check of the effective
  // user's rights gives it (a read-only file system, missing write permission, an
  // immutable file).
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    summary += std::string(" (") + std::strerror(errno) + ")";
  return summary;
}

}  // namespace quill::cli
