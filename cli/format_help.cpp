#include "format_help.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "formats/format_table.h"

namespace quill::cli {
namespace {

// Help text is kept within 80 columns, the width of a terminal that nobody resized.
constexpr std::size_t kHelpWidth = 80;

}  // namespace

std::string wrapped(std::string_view text) {
  std::string lines;
  std::string line;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    if (!line.empty() && line.size() + 1 + word.size() > kHelpWidth) {
      lines += line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  return lines + line;
}

std::string formatHelp() {
  // "a ZSNES state, a snes9x state (plain or gzip), ... or a mednafen state (gzip or not)"
  std::string states;
  const std::vector<const StateSource*> sources = stateSources();
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (i > 0) states += i + 1 == sources.size() ? " or " : ", ";
    states += sources[i]->summary;
  }
  return wrapped("FILE is " + states + "; a file that is none of them (format " +
                 std::string(StateFormat::Raw.name()) +
                 ") is shown, but set writes into it only with --raw.");
}

}  // namespace quill::cli
