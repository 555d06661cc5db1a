// Writes the seed corpus of the state fuzzer into a folder: a handful of inputs that
// reach the hero record, the inventory record, files that end inside either, texts at
// the edges of their rules, a read-only file, an injected failure, writes cut short by a
// size limit, a file another program holds locked and one it saves into between the load
// and the save.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "fuzz_input.h"
#include "state_offsets.h"

namespace {

using quill::fuzzing::FuzzInput;

using namespace quill::testing::offsets;
constexpr std::size_t kPastInventory = kInventoryEnd;

// A file whose bytes follow a short pattern, compact in the repository and never zero.
std::vector<std::uint8_t> patternFile(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(1 + (i * 131 + 7) % 255);
  return bytes;
}

// The same with a valid code in every list slot and a count after it, as a game writes.
std::vector<std::uint8_t> playedFile(std::size_t size) {
  std::vector<std::uint8_t> bytes = patternFile(size);
  const std::pair<std::size_t, std::uint8_t> groups[] = {
      {kNormalCodes, 16}, {kScenarioCodes, 50}, {kWeaponCodes, 128}, {kArmorCodes, 160}};
  const std::size_t slots[] = {11, 12, 12, 12};
  for (std::size_t g = 0; g < 4; ++g) {
    for (std::size_t n = 0; n < slots[g] && groups[g].first + 2 * n + 1 < size; ++n) {
      bytes[groups[g].first + 2 * n] = static_cast<std::uint8_t>(groups[g].second + n);
      bytes[groups[g].first + 2 * n + 1] = 3;
    }
  }
  return bytes;
}

FuzzInput keepingLoaded(std::vector<std::uint8_t> file) {
  FuzzInput input;
  input.loadFirst = true;
  input.selections.fill(FuzzInput::kKeep);
  input.file = std::move(file);
  return input;
}

FuzzInput everyEdit(std::vector<std::uint8_t> file) {
  FuzzInput input;
  const char* texts[] = {"42", "1234", "30000", "7", "8", "200", "150", "99", "12345", "999",
                         "1",  "2",    "3",     "4", "5", "6",   "7",   "8",  "9",     "0"};
  for (std::size_t t = 0; t < FuzzInput::kTexts; ++t)
    input.texts[t] = texts[t];
  for (std::size_t i = 0; i < FuzzInput::kSelections; ++i)
    input.selections[i] = static_cast<std::uint8_t>(i % 11);
  input.status = true;
  input.magic.fill(true);
  input.specialItems.fill(true);
  input.toggleClicks = 1;
  input.file = std::move(file);
  return input;
}

FuzzInput edgeTexts() {
  FuzzInput input;
  const char* texts[] = {"-1", "40000", "2.5", "1e3", "&HFF", "abc", "-4", ".5", "9A000", "999FF",
                         "10", "x",     "",    "-",   "9",    " 5",  "\t", "1",  "2",     "3"};
  for (std::size_t t = 0; t < FuzzInput::kTexts; ++t)
    input.texts[t] = texts[t];
  input.selections.fill(200);
  input.magic = {true, false, true, false, true, false, true, false, true, false};
  input.toggleClicks = 2;
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::filesystem::create_directories(folder);

  FuzzInput topBits = keepingLoaded(std::vector<std::uint8_t>(5200, 0xFF));
  topBits.status = true;
  FuzzInput endsInInventory = keepingLoaded(playedFile(kArmorCodes + 2 * 4 + 1));
  endsInInventory.magic.fill(true);
  endsInInventory.toggleClicks = 1;
  FuzzInput readOnly = everyEdit(playedFile(kPastInventory));
  readOnly.readOnly = true;
  FuzzInput failedWrite = everyEdit(patternFile(kPastInventory + 64));
  failedWrite.failCall = 100;
  // The limit falls between the gold's second and third bytes (4777).
  FuzzInput shortWrite = everyEdit(patternFile(kPastInventory + 64));
  shortWrite.writeLimit = 14;
  FuzzInput locked = everyEdit(playedFile(kPastInventory));
  locked.loadFirst = true;
  locked.locked = true;
  FuzzInput changed = everyEdit(playedFile(kPastInventory));
  changed.loadFirst = true;
  changed.changedBetween = true;

  const std::pair<const char*, FuzzInput> seeds[] = {
      {"edge-texts-no-file", edgeTexts()},
      {"ends-inside-hero", keepingLoaded(patternFile(4800))},
      {"top-bits-set", topBits},
      {"ends-inside-inventory", endsInInventory},
      {"both-records-loaded", keepingLoaded(playedFile(kPastInventory))},
      {"every-field-edited", everyEdit(patternFile(kPastInventory + 64))},
      {"read-only", readOnly},
      {"failed-write", failedWrite},
      {"short-write", shortWrite},
      {"locked", locked},
      {"changed-since-load", changed},
  };
  for (const auto& [name, input] : seeds)
    quill::testing::writeFile(folder / name, input.encode());
  quill::testing::writeFile(folder / "empty", {});
  return 0;
}
