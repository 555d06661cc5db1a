/*
 * Supplies tests with repeatable bytes, files in a temporary folder that goes away with its
 * object, and a ZSNES state on disk to edit and compare. StateOnDisk keeps the expected bytes in
 * memory and writes them out whole, so a test can set what it finds later against them. The
 * offsets that differ and the offsets that may be written both come out in ascending order, ready
 * to be compared.
 */
#include "fixtures.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <string_view>

#include "state_offsets.h"

namespace quill::testing {

using namespace offsets;

std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  // Zero is left out, so a zero byte found later was not in the random fill. The distribution is
  // of int because the standard does not allow it for byte types.
  std::uniform_int_distribution<int> byte(1, 255);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes)
    b = static_cast<std::uint8_t>(byte(engine));
  return bytes;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream buffer iterators take the bytes raw, without skipping whitespace; an empty file gives
  // an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> namesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // A directory iterator has no set order, so sorting makes the result comparable with a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quill-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer, which
  // then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary folder");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The overload with an error code reports a failed removal there instead of throwing, since an
  // exception leaving a destructor would end the process.
  std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::uint8_t> zsnesState(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes = randomBytes(size, seed);
  constexpr std::string_view kHeader = "ZSNES Save State File V143";
  // The 26 characters overwrite the start and the size stays as asked: a state of 10 bytes holds
  // just "ZSNES Save".
  std::copy_n(kHeader.begin(), std::min(kHeader.size(), bytes.size()), bytes.begin());
  return bytes;
}

// Members are initialised in the order of their declaration, so m_dir must be declared before
// m_path, which is made from it.
StateOnDisk::StateOnDisk(std::size_t size, std::uint32_t seed)
    : m_path(m_dir.file("quillmere.zs1")), m_original(zsnesState(size, seed)) {
  writeFile(m_path, m_original);
}

// The bytes must fit inside the state, as the copy does not grow it. The whole file is rewritten
// from memory, so changes made to it by other code since are lost.
void StateOnDisk::put(std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), m_original.begin() + static_cast<std::ptrdiff_t>(offset));
  writeFile(m_path, m_original);
}

std::vector<std::uint8_t> StateOnDisk::at(std::uint64_t offset, std::size_t count) const {
  // The local copy keeps both iterators on one vector; offset + count must not pass its end.
  const auto bytes = current();
  const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
  return {first, first + static_cast<std::ptrdiff_t>(count)};
}

const std::vector<std::uint64_t>& writableOffsets() {
  static const std::vector<std::uint64_t> offsets = [] {
    // The set drops offsets named twice and sorts the rest.
    std::set<std::uint64_t> all;
    // Both ends are included, so first to first + 3 gives four offsets.
    auto range = [&](std::uint64_t first, std::uint64_t last) {
      for (std::uint64_t o = first; o <= last; ++o)
        all.insert(o);
    };
    for (std::uint64_t o : {kLevel, kPlusStrength, kPlusDefense, kDefense, kStrength, kLuck,
                            kLuckCopy, kStrengthCopy, kDefenseCopy})
      all.insert(o);
    range(kHpLeft, kHpLeft + 1);               // HP left
    range(kHpRight, kHpRight + 1);             // HP right
    range(kStatus, kStatus + 1);               // status
    range(kGold, kGold + 3);                   // gold
    range(kHpRightCopy, kHpRightCopy + 1);     // HP right, second copy
    range(kMagStones, kMagStones + 1);         // magistones
    // One range over two tables relies on the scenario codes lying after the normal ones, and
    // takes in whatever lies between.
    range(kNormalCodes, kScenarioCodes + 23);  // normal and scenario items
    range(kSpecialCodes, kWeaponCodes + 23);   // special items and weapons
    range(kArmorCodes, kArmorCodes + 23);      // armors
    range(kMagicCodes, kInventoryEnd - 1);     // magic and medallions
    return std::vector<std::uint64_t>(all.begin(), all.end());
  }();
  return offsets;
}

std::vector<std::uint64_t> changedOffsets(const std::vector<std::uint8_t>& before,
                                          const std::vector<std::uint8_t>& after) {
  std::vector<std::uint64_t> changed;
  // Only the common length is compared, so {1, 2, 3} against {1, 5, 3, 9} gives just offset 1; a
  // change of size needs a check of its own.
  const std::size_t size = std::min(before.size(), after.size());
  for (std::size_t i = 0; i < size; ++i) {
    if (before[i] != after[i]) changed.push_back(i);
  }
  return changed;
}

}  // namespace quill::testing
