#pragma once

// What the tests of the real quillmere-state binary share: a state file in a folder of its
// own to run the program on, and what they read from its output.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "fixtures.h"
#include "state_offsets.h"

namespace quill::testing {

// Ordered, so that the keys can be checked in the order the program writes them.
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;
using Bytes = std::map<std::uint64_t, std::uint8_t>;

inline constexpr std::uint32_t kSeed = 4713;

// What lies at a path: nothing, something that is not a regular file, or a file's bytes.
struct FileState {
  bool exists = false;
  bool regular = false;
  std::vector<std::uint8_t> bytes;
  bool operator==(const FileState&) const = default;
};

inline void PrintTo(const FileState& state, std::ostream* out) {
  if (!state.exists) {
    *out << "nothing";
  } else if (!state.regular) {
    *out << "not a regular file";
  } else {
    *out << "a file of " << state.bytes.size() << " bytes";
  }
}

inline FileState stateAt(const std::filesystem::path& path) {
  const auto status = std::filesystem::symlink_status(path);
  FileState state;
  state.exists = std::filesystem::exists(status);
  state.regular = std::filesystem::is_regular_file(status);
  // A FIFO is never opened here: the open would wait for a writer.
  if (state.regular) state.bytes = readFile(path);
  return state;
}

enum class Kind { Regular, Short, ReadOnly, Missing, Fifo };

// One state file for a test, in a folder that an unprivileged user can reach. A
// read-only file is used by that user where the test runs as root, as CI does, since
// root may write any file.
class Scene {
 public:
  explicit Scene(Kind kind, std::vector<std::uint8_t> bytes = zsnesState(kStateSize, kSeed))
      : m_path(m_dir.file("quillmere.zs1")), m_original(std::move(bytes)) {
    namespace fs = std::filesystem;
    fs::permissions(m_dir.path(), fs::perms(0755));
    switch (kind) {
      case Kind::Regular:
        writeFile(m_path, m_original);
        break;
      case Kind::Short:
        // The hero record lies inside this file, the inventory record beyond its end.
        m_original.resize(5200);
        writeFile(m_path, m_original);
        break;
      case Kind::ReadOnly:
        writeFile(m_path, m_original);
        fs::permissions(m_path, fs::perms(0444));
        if (canDropPrivileges()) {
          m_launcher.binary = m_dir.file("quillmere-state");
          fs::copy_file(QUILLMERE_STATE, m_launcher.binary);
          fs::permissions(m_launcher.binary, fs::perms(0755));
          m_launcher.dropped = true;
        }
        break;
      case Kind::Missing:
        m_original.clear();
        break;
      case Kind::Fifo:
        m_original.clear();
        if (::mkfifo(m_path.c_str(), 0666) != 0) throw std::runtime_error("cannot make a FIFO");
        break;
    }
    m_before = stateAt(m_path);
  }

  std::string file() const { return m_path.string(); }
  const std::vector<std::uint8_t>& original() const { return m_original; }
  FileState before() const { return m_before; }
  FileState now() const { return stateAt(m_path); }

  // Runs the program with "{FILE}" in any argument standing for this scene's file.
  CliResult run(Args args, const std::optional<std::string>& input = std::nullopt) const {
    for (std::string& arg : args)
      arg = withFile(arg);
    return m_launcher.run(args, input);
  }

  std::string withFile(std::string text) const {
    for (auto at = text.find("{FILE}"); at != std::string::npos; at = text.find("{FILE}")) {
      text.replace(at, 6, file());
    }
    return text;
  }

 private:
  TempDir m_dir;
  std::filesystem::path m_path;
  std::vector<std::uint8_t> m_original;
  FileState m_before;
  CliLauncher m_launcher;
};

// Names each row of a table of cases after its own name field.
struct RowName {
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

inline Json parseJson(const CliResult& result) {
  Json json = Json::parse(result.out, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << "not one JSON object:\n" << result.out;
  return json;
}

inline std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

// The keys of the output object, as the interface lists them: the file's format, then
// the fields.
inline const std::vector<std::string> kFieldKeys{
    "format",     "txtLevel", "txtHPL",   "txtHPR",       "txtPStr",   "txtPDef",  "txtStr",
    "txtDefense", "txtLuck",  "txtGold",  "txtMagStones", "chkStatus", "cboItems", "cboWeapons",
    "cboArmors",  "txtMagic", "chkMagic", "chkSItems",    "cmdMed"};

inline void put(std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                std::vector<std::uint8_t> values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A random state whose records already hold what a save without edits writes back (valid
// stats, equal second copies, an entry and the count 9 in every list slot), so that a
// save changes exactly the bytes that its assignments name.
inline std::vector<std::uint8_t> settledState() {
  auto bytes = zsnesState(kStateSize, kSeed);
  put(bytes, offsets::kLevel, {37});
  put(bytes, offsets::kHpLeft, {0x10, 0x27});
  put(bytes, offsets::kHpRight, {0x88, 0x13});
  put(bytes, offsets::kHpRightCopy, {0x88, 0x13});
  bytes[offsets::kLuckCopy] = bytes[offsets::kLuck];
  bytes[offsets::kStrengthCopy] = bytes[offsets::kStrength];
  bytes[offsets::kDefenseCopy] = bytes[offsets::kDefense];
  put(bytes, offsets::kGold, {0x21, 0x43, 0x05, 0x00});
  put(bytes, offsets::kMagStones, {0x21, 0x03});
  const auto slots = [&](std::uint64_t first, std::size_t count, auto codeOf) {
    for (std::size_t n = 0; n < count; ++n)
      put(bytes, first + 2 * n, {codeOf(n), 9});
  };
  slots(offsets::kNormalCodes, 11, [](std::size_t n) { return static_cast<std::uint8_t>(16 + n); });
  slots(offsets::kScenarioCodes, 12,
        [](std::size_t n) { return static_cast<std::uint8_t>(50 + 3 * n); });
  slots(offsets::kWeaponCodes, 12,
        [](std::size_t n) { return static_cast<std::uint8_t>(139 + n); });
  slots(offsets::kArmorCodes, 12,
        [](std::size_t n) { return static_cast<std::uint8_t>(n < 7 ? 160 + n : 161 + n); });
  return bytes;
}

inline Args allMagicChecked() {
  Args args;
  for (int n = 0; n < 10; ++n)
    args.push_back("chkMagic[" + std::to_string(n) + "]=1");
  return args;
}

inline Args concat(Args first, const Args& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

}  // namespace quill::testing
