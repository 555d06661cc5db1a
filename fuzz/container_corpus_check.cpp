// Checks the container fuzzer's seed corpus: every container format the codec knows has
// a seed that decodes as that format, and no seed is longer than the fuzzer's longest
// input, which libFuzzer would cut short so that the seed no longer decodes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "fixtures.h"
#include "formats/format_table.h"
#include "formats/state_codec.h"

int main(int argc, char** argv) {
  using namespace quill;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER MAX_LEN\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  const std::size_t maxLen = std::strtoull(argv[2], nullptr, 10);
  bool holds = true;
  std::set<std::string_view> decodedFormats;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    std::vector<std::uint8_t> bytes = testing::readFile(entry.path());
    if (bytes.size() > maxLen) {
      std::fprintf(stderr, "%s: %zu bytes, longer than the fuzzer's %zu\n", name.c_str(),
                   bytes.size(), maxLen);
      holds = false;
    }
    DecodedState decoded;
    if (decodeState(std::move(bytes), decoded).ok()) decodedFormats.insert(decoded.format.name());
  }
  for (const FormatStack& stack : formatStacks()) {
    if (decodedFormats.count(stack.format.name()) == 0) {
      std::fprintf(stderr, "no seed decodes as %.*s\n",
                   static_cast<int>(stack.format.name().size()), stack.format.name().data());
      holds = false;
    }
  }
  if (!holds) return 1;
  std::printf("a seed of each of the %zu container formats, none longer than %zu bytes\n",
              formatStacks().size(), maxLen);
  return 0;
}
