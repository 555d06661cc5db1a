// Runs the real quillmere-state binary on state files in temporary folders and checks
// its output, its exit status and every byte of the file afterwards.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "fixtures.h"

namespace quill::testing {
namespace {

// Ordered, so that the keys can be checked in the order the program writes them.
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;
using Bytes = std::map<std::uint64_t, std::uint8_t>;

constexpr std::uint32_t kSeed = 4713;

// What lies at a path: nothing, something that is not a regular file, or a file's bytes.
struct FileState {
  bool exists = false;
  bool regular = false;
  std::vector<std::uint8_t> bytes;
  bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out) {
  if (!state.exists) {
    *out << "nothing";
  } else if (!state.regular) {
    *out << "not a regular file";
  } else {
    *out << "a file of " << state.bytes.size() << " bytes";
  }
}

FileState stateAt(const std::filesystem::path& path) {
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
  explicit Scene(Kind kind, std::vector<std::uint8_t> bytes = randomBytes(kStateSize, kSeed))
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
  CliResult run(Args args) const {
    for (std::string& arg : args)
      arg = withFile(arg);
    return m_launcher.run(args);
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

Json parseJson(const CliResult& result) {
  Json json = Json::parse(result.out, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << "not one JSON object:\n" << result.out;
  return json;
}

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items())
    keys.push_back(item.key());
  return keys;
}

// The keys of the output object, as the interface lists them: the file's format, then
// the fields.
const std::vector<std::string> kFieldKeys{
    "format",     "txtLevel", "txtHPL",   "txtHPR",       "txtPStr",   "txtPDef",  "txtStr",
    "txtDefense", "txtLuck",  "txtGold",  "txtMagStones", "chkStatus", "cboItems", "cboWeapons",
    "cboArmors",  "txtMagic", "chkMagic", "chkSItems",    "cmdMed"};

void put(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::vector<std::uint8_t> values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A random state whose records already hold what a save without edits writes back (valid
// stats, equal second copies, an entry and the count 9 in every list slot), so that a
// save changes exactly the bytes that its assignments name.
std::vector<std::uint8_t> settledState() {
  auto bytes = randomBytes(kStateSize, kSeed);
  put(bytes, 4713, {37});
  put(bytes, 4714, {0x10, 0x27});
  put(bytes, 4720, {0x88, 0x13});
  put(bytes, 4783, {0x88, 0x13});
  bytes[4785] = bytes[4729];
  bytes[4787] = bytes[4725];
  bytes[4789] = bytes[4722];
  put(bytes, 4775, {0x21, 0x43, 0x05, 0x00});
  put(bytes, 5120, {0x21, 0x03});
  const auto slots = [&](std::uint64_t first, std::size_t count, auto codeOf) {
    for (std::size_t n = 0; n < count; ++n)
      put(bytes, first + 2 * n, {codeOf(n), 9});
  };
  slots(101395, 11, [](std::size_t n) { return static_cast<std::uint8_t>(16 + n); });
  slots(101417, 12, [](std::size_t n) { return static_cast<std::uint8_t>(50 + 3 * n); });
  slots(101459, 12, [](std::size_t n) { return static_cast<std::uint8_t>(139 + n); });
  slots(101491, 12,
        [](std::size_t n) { return static_cast<std::uint8_t>(n < 7 ? 160 + n : 161 + n); });
  return bytes;
}

Args allMagicChecked() {
  Args args;
  for (int n = 0; n < 10; ++n)
    args.push_back("chkMagic[" + std::to_string(n) + "]=1");
  return args;
}

Args concat(Args first, const Args& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST(CliShow, PrintsTheStoredFieldsAsJsonAndAsATableAndChangesNothing) {
  auto bytes = randomBytes(kStateSize, kSeed);
  put(bytes, 4713, {7});
  put(bytes, 4714, {0x10, 0x27});
  put(bytes, 4720, {0xFF, 0xFF});
  put(bytes, 4775, {0x45, 0x23, 0x01, 0x00});
  put(bytes, 5120, {0x00, 0x10});
  put(bytes, 101395, {16});
  put(bytes, 101459, {139});
  put(bytes, 101491, {167});
  put(bytes, 101513, {182});
  put(bytes, 101524, {12});
  const Scene scene(Kind::Regular, bytes);

  const CliResult json = scene.run({"show", "--json", "{FILE}"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.err, "");
  const Json fields = parseJson(json);
  EXPECT_EQ(keysOf(fields), kFieldKeys);
  EXPECT_EQ(fields["txtLevel"], "7");
  EXPECT_EQ(fields["txtHPL"], "10000");
  EXPECT_EQ(fields["txtHPR"], "32767") << "stored 65535, shown through the limit rule";
  EXPECT_EQ(fields["txtGold"], "12345");
  EXPECT_EQ(fields["txtMagStones"], "999");
  EXPECT_EQ(fields["chkStatus"], 0);
  EXPECT_EQ(fields["cboItems"].size(), 23U);
  EXPECT_EQ(fields["cboItems"][0], "16-S. Bulb");
  EXPECT_EQ(fields["cboWeapons"].size(), 12U);
  EXPECT_EQ(fields["cboWeapons"][0], "139-SlvrPike");
  EXPECT_EQ(fields["cboArmors"].size(), 12U);
  EXPECT_EQ(fields["cboArmors"][0], nullptr) << "167 has no entry";
  EXPECT_EQ(fields["cboArmors"][11], "182-Rags");
  EXPECT_EQ(fields["txtMagic"].size(), 10U);
  EXPECT_EQ(fields["txtMagic"][0], "1") << "a count of 12 cut to one character";
  EXPECT_EQ(fields["chkMagic"], Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fields["chkSItems"], Json::array({0, 0, 0, 0, 0}));
  EXPECT_EQ(fields["cmdMed"], "OFF");

  const CliResult table = scene.run({"show", "{FILE}"});
  EXPECT_EQ(table.status, 0);
  for (const char* line :
       {"txtLevel        7", "txtGold         12345", "chkStatus       0",
        "cboWeapons[0]   139-SlvrPike", "cboArmors[0]    (none)", "cmdMed          OFF"}) {
    EXPECT_NE(table.out.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                           << table.out;
  }
  EXPECT_EQ(scene.now(), scene.before());
}

struct SetRow {
  const char* name;
  Args assignments;
  Bytes expected;  // every byte the save writes with a new value; no other byte may change
};

void PrintTo(const SetRow& row, std::ostream* out) {
  *out << row.name;
}

class CliSet : public ::testing::TestWithParam<SetRow> {};

TEST_P(CliSet, ChangesOnlyTheNamedBytesAndKeepsTheLength) {
  const SetRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());

  const CliResult result = scene.run(concat({"set", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(keysOf(parseJson(result)), kFieldKeys);

  const auto after = readFile(scene.file());
  ASSERT_EQ(after.size(), kStateSize);
  std::vector<std::uint64_t> expectedChanges;
  for (const auto& [offset, value] : row.expected) {
    EXPECT_EQ(after[offset], value) << "at " << offset;
    if (scene.original()[offset] != value) expectedChanges.push_back(offset);
  }
  EXPECT_EQ(changedOffsets(scene.original(), after), expectedChanges);
}

Bytes allMagicBytes() {
  Bytes bytes;
  for (std::uint8_t n = 0; n < 10; ++n) {
    bytes[101523U + 2U * n] = static_cast<std::uint8_t>(n + 1);
    bytes[101524U + 2U * n] = 9;
  }
  return bytes;
}

Bytes withMedallions(Bytes bytes) {
  for (std::uint8_t n = 0; n < 5; ++n) {
    bytes[101543U + 2U * n] = static_cast<std::uint8_t>(11 + n);
    bytes[101544U + 2U * n] = 7;
  }
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Assignments, CliSet,
    ::testing::Values(
        SetRow{"SavingWhatIsStoredChangesNothing", {"txtLevel=37"}, {}},
        SetRow{"Level", {"txtLevel=42"}, {{4713, 42}}},
        SetRow{"LevelCutToTwoCharactersAsTyped", {"txtLevel=123"}, {{4713, 12}}},
        SetRow{"LaterAssignmentWins", {"txtLevel=5", "txtLevel=6"}, {{4713, 6}}},
        SetRow{"LuckClampedWithItsSecondCopy", {"txtLuck=300"}, {{4729, 255}, {4785, 255}}},
        SetRow{"RightHpWithItsSecondCopy",
               {"txtHPR=500"},
               {{4720, 0xF4}, {4721, 0x01}, {4783, 0xF4}, {4784, 0x01}}},
        SetRow{
            "GoldDigits", {"txtGold=12345"}, {{4775, 0x45}, {4776, 0x23}, {4777, 0x01}, {4778, 0}}},
        SetRow{"MagistonesDigits", {"txtMagStones=1A3"}, {{5120, 0xA3}, {5121, 0x01}}},
        SetRow{"StatusCleared", {"chkStatus=1"}, {{4736, 0}, {4737, 0}}},
        SetRow{"WeaponByEntryText", {"cboWeapons[3]=139-SlvrPike"}, {{101465, 139}, {101466, 9}}},
        SetRow{"WeaponByCode", {"cboWeapons[0]=156"}, {{101459, 156}, {101460, 9}}},
        SetRow{"ScenarioItem", {"cboItems[22]=94"}, {{101439, 94}, {101440, 9}}},
        SetRow{"ArmorClearedKeepsItsCount", {"cboArmors[11]="}, {{101513, 0}}},
        SetRow{"MagicRanks",
               {"chkMagic[2]=1", "chkMagic[5]=1"},
               {{101527, 1}, {101528, 9}, {101533, 2}, {101534, 9}}},
        SetRow{"SpecialItem", {"chkSItems[4]=1"}, {{101457, 126}, {101458, 1}}},
        SetRow{"AllMagicWithoutToggle", allMagicChecked(), allMagicBytes()},
        SetRow{"AllMagicAndMedallions", concat(allMagicChecked(), {"cmdMed=ON"}),
               withMedallions(allMagicBytes())},
        SetRow{"ToggleWithoutAllMagicWritesNoMedallion",
               {"cmdMed=ON", "chkMagic[0]=1"},
               {{101523, 1}, {101524, 9}}}),
    RowName());

// The changes of a dry run as (offset, old, new), from its JSON output.
std::vector<std::vector<int>> listedChanges(const Json& output) {
  std::vector<std::vector<int>> changes;
  for (const auto& change : output.at("changes")) {
    changes.push_back(
        {change.at("offset").get<int>(), change.at("old").get<int>(), change.at("new").get<int>()});
  }
  return changes;
}

// The same from the table output: its lines of three decimal numbers.
std::vector<std::vector<int>> tableChanges(const std::string& out) {
  std::vector<std::vector<int>> changes;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.find_first_not_of("0123456789 ") != std::string::npos) continue;
    std::istringstream numbers(line);
    std::vector<int> change(3);
    numbers >> change[0] >> change[1] >> change[2];
    changes.push_back(change);
  }
  return changes;
}

struct DryRunRow {
  const char* name;
  Kind kind;
  Args assignments;
  int status;
};

void PrintTo(const DryRunRow& row, std::ostream* out) {
  *out << row.name;
}

class CliDryRun : public ::testing::TestWithParam<DryRunRow> {};

TEST_P(CliDryRun, ListsExactlyTheBytesTheSaveThenChangesAndFailsWhereItFails) {
  const DryRunRow& row = GetParam();
  const Scene scene(row.kind);

  const CliResult dry =
      scene.run(concat({"set", "--dry-run", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(dry.status, row.status) << dry.err;
  EXPECT_EQ(scene.now(), scene.before()) << "the dry run changed the file";
  Json preview = parseJson(dry);
  ASSERT_TRUE(preview.contains("changes"));
  const auto listed = listedChanges(preview);

  const CliResult table = scene.run(concat({"set", "--dry-run", "{FILE}"}, row.assignments));
  EXPECT_EQ(tableChanges(table.out), listed);
  EXPECT_EQ(scene.now(), scene.before());

  const CliResult real = scene.run(concat({"set", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(real.status, dry.status);
  EXPECT_EQ(real.err, dry.err);
  preview.erase("changes");
  EXPECT_EQ(parseJson(real), preview) << "the dry run's fields differ from those after the save";

  const FileState after = scene.now();
  EXPECT_EQ(after.exists, scene.before().exists);
  std::vector<std::vector<int>> changed;
  for (const std::uint64_t offset : changedOffsets(scene.original(), after.bytes)) {
    changed.push_back({static_cast<int>(offset), scene.original()[offset], after.bytes[offset]});
  }
  EXPECT_EQ(after.bytes.size(), scene.original().size());
  EXPECT_EQ(changed, listed);
}

INSTANTIATE_TEST_SUITE_P(
    FilesAndEdits, CliDryRun,
    ::testing::Values(DryRunRow{"OneField", Kind::Regular, {"txtLevel=5"}, 0},
                      DryRunRow{"FailedConversion", Kind::Regular, {"txtLevel=-1"}, 1},
                      DryRunRow{
                          "EveryGroup", Kind::Regular,
                          concat(allMagicChecked(),
                                 {"cmdMed=ON", "chkStatus=1", "chkSItems[0]=1", "cboItems[0]=16",
                                  "cboWeapons[11]=", "txtGold=9A", "txtHPL=40000"}),
                          0},
                      DryRunRow{"ShortFile", Kind::Short, {"txtLevel=5", "cboWeapons[0]=139"}, 1},
                      DryRunRow{"ReadOnlyFile", Kind::ReadOnly, {"txtLevel=5"}, 1},
                      DryRunRow{"MissingFile", Kind::Missing, {"txtLevel=5"}, 1},
                      DryRunRow{"Fifo", Kind::Fifo, {"txtLevel=5"}, 1}),
    RowName());

struct FailureRow {
  const char* name;
  Kind kind;
  Args args;
  std::vector<std::string> lines;  // lines that stderr must hold
  bool fileKept;
};

void PrintTo(const FailureRow& row, std::ostream* out) {
  *out << row.name;
}

class CliFailure : public ::testing::TestWithParam<FailureRow> {};

TEST_P(CliFailure, ExitsOneNamesEachFailedStepAndStillPrintsTheFields) {
  const FailureRow& row = GetParam();
  const Scene scene(row.kind);

  const CliResult result = scene.run(row.args);
  EXPECT_FALSE(result.timedOut);
  EXPECT_LT(result.elapsed.count(), 10000) << "a failed open must not wait";
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(keysOf(parseJson(result)), kFieldKeys);
  const auto lines = result.errLines();
  for (const std::string& expected : row.lines) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), scene.withFile(expected)), lines.end())
        << "missing: " << scene.withFile(expected) << "\nin:\n"
        << result.err;
  }
  // The steps that fail only because the open failed are summed up, not listed one by one.
  for (const std::string& line : lines)
    EXPECT_EQ(line.find(": the file is not open"), std::string::npos) << line;
  if (row.fileKept) {
    EXPECT_EQ(scene.now(), scene.before());
  }
}

const std::string kNoFile = "cannot open '{FILE}': No such file or directory";
const std::string kSkippedLoad =
    "68 further steps of the load were skipped because the file is not open";

INSTANTIATE_TEST_SUITE_P(
    Steps, CliFailure,
    ::testing::Values(
        FailureRow{"ShowMissingFile",
                   Kind::Missing,
                   {"show", "--json", "{FILE}"},
                   {kNoFile, kSkippedLoad},
                   true},
        FailureRow{"SetMissingFile",
                   Kind::Missing,
                   {"set", "--json", "{FILE}", "txtLevel=5"},
                   {kNoFile, kSkippedLoad, "txtHPL: " + kNoFile,
                    "68 further steps of the reload were skipped because the file is not open"},
                   true},
        FailureRow{"ShowFifo",
                   Kind::Fifo,
                   {"show", "--json", "{FILE}"},
                   {"cannot open '{FILE}': not a regular file", kSkippedLoad},
                   true},
        FailureRow{"SetFifo",
                   Kind::Fifo,
                   {"set", "--json", "{FILE}", "txtLevel=5"},
                   {"cannot open '{FILE}': not a regular file"},
                   true},
        FailureRow{"NegativeLevel",
                   Kind::Regular,
                   {"set", "--json", "{FILE}", "txtLevel=-1"},
                   {"txtLevel: -1 is not a byte value; the stored byte was kept"},
                   false},
        FailureRow{"ShortFile",
                   Kind::Short,
                   {"show", "--json", "{FILE}"},
                   {"cboItems[0]: bytes 101395 to 101395 lie beyond the end of the 5200-byte file"},
                   true}),
    RowName());

TEST(CliReadOnly, ShowWorksAndSetFailsEveryWriteLeavingTheFileUnchanged) {
  const Scene scene(Kind::ReadOnly);
  const Scene writable(Kind::Regular);

  const CliResult show = scene.run({"show", "--json", "{FILE}"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.err, "");
  EXPECT_EQ(parseJson(show), parseJson(writable.run({"show", "--json", "{FILE}"})));

  const CliResult set = scene.run({"set", "--json", "{FILE}", "txtLevel=5", "chkStatus=1"});
  EXPECT_EQ(set.status, 1);
  EXPECT_EQ(scene.now(), scene.before());
  Json expected = parseJson(show);
  expected["chkStatus"] = 1;
  EXPECT_EQ(parseJson(set), expected) << "the reload shows what the file still holds";
  const auto lines = set.errLines();
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.ends_with(": '" + scene.file() + "' may only be read")) << line;
  }
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "txtLevel: '" + scene.file() + "' may only be read"),
      lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(), "chkStatus: '" + scene.file() + "' may only be read"),
      lines.end());
}

TEST(CliLargeFile, IsPreviewedAndSavedWithoutBeingReadWhole) {
  const TempDir dir;
  const auto path = dir.file("large.zs1");
  // A sparse file past 4 GiB of zeros takes no room; reading it whole would take minutes.
  constexpr std::uintmax_t kSize = (std::uintmax_t{1} << 32) + 4096;
  writeFile(path, {});
  std::filesystem::resize_file(path, kSize);
  const CliLauncher launcher;

  const CliResult dry = launcher.run({"set", "--dry-run", "--json", path.string(), "txtLevel=5"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(listedChanges(parseJson(dry)), (std::vector<std::vector<int>>{{4713, 0, 5}}));
  EXPECT_LT(dry.maxResidentKiB, 64 * 1024);

  const CliResult real = launcher.run({"set", path.string(), "txtLevel=5"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_LT(real.maxResidentKiB, 64 * 1024);
  EXPECT_EQ(std::filesystem::file_size(path), kSize);
  std::ifstream in(path, std::ios::binary);
  in.seekg(4712);
  std::array<char, 3> around{};
  in.read(around.data(), around.size());
  EXPECT_EQ(around, (std::array<char, 3>{0, 5, 0}));
}

struct UsageRow {
  const char* name;
  Args args;
  std::string message;  // what stderr must say
};

void PrintTo(const UsageRow& row, std::ostream* out) {
  *out << row.name;
}

class CliUsage : public ::testing::TestWithParam<UsageRow> {};

TEST_P(CliUsage, ExitsTwoSaysWhatWasWrongAndOpensNoFile) {
  const UsageRow& row = GetParam();
  const Scene scene(Kind::Missing);

  const CliResult result = scene.run(row.args);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
  // An open would have failed on the missing file and said so; nothing was created either.
  EXPECT_EQ(result.err.find("cannot open"), std::string::npos) << result.err;
  EXPECT_FALSE(scene.now().exists);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, CliUsage,
    ::testing::Values(
        UsageRow{"UnknownMember", {"set", "{FILE}", "txtFoo=1"}, "'txtFoo' is not a member"},
        UsageRow{"IndexOutOfRange",
                 {"set", "{FILE}", "cboItems[23]=16"},
                 "cboItems[23]: the index is out of range"},
        UsageRow{
            "HugeIndex", {"set", "{FILE}", "chkMagic[99999999999999999999999]=1"}, "out of range"},
        UsageRow{"MissingIndex", {"set", "{FILE}", "cboWeapons=139"}, "cboWeapons needs an index"},
        UsageRow{
            "IndexOnASingleMember", {"set", "{FILE}", "txtLevel[0]=5"}, "txtLevel takes no index"},
        UsageRow{"MalformedIndex",
                 {"set", "{FILE}", "txtMagic[x]=1"},
                 "is not a member NAME or NAME[INDEX]"},
        UsageRow{"CodeWithoutEntry",
                 {"set", "{FILE}", "cboWeapons[0]=135"},
                 "names no entry of the weapons list"},
        UsageRow{"CodeOfAnotherList",
                 {"set", "{FILE}", "cboItems[11]=16"},
                 "no entry of the scenario items list"},
        UsageRow{
            "ListValueWithoutNumber", {"set", "{FILE}", "cboArmors[0]=Rags"}, "names no entry"},
        UsageRow{
            "BadCheck", {"set", "{FILE}", "chkStatus=2"}, "chkStatus: '2' is not a check state"},
        UsageRow{"BadArrayCheck", {"set", "{FILE}", "chkSItems[0]=yes"}, "is not a check state"},
        UsageRow{"BadToggle", {"set", "{FILE}", "cmdMed=on"}, "cmdMed: 'on' is not a toggle state"},
        UsageRow{"NotAnAssignment", {"set", "{FILE}", "txtLevel"}, "is not an assignment"},
        UsageRow{"LastAssignmentBadFirstGood",
                 {"set", "{FILE}", "txtLevel=5", "cmdMed=1"},
                 "not a toggle state"},
        UsageRow{"NoAssignment", {"set", "{FILE}"}, "ASSIGNMENT is required"},
        UsageRow{"ShowWithoutFile", {"show"}, "FILE is required"},
        UsageRow{"SetWithoutFile", {"set"}, "FILE is required"},
        UsageRow{"EmptyFile", {"show", ""}, "FILE must not be empty"},
        UsageRow{"NoCommand", {}, "a command is required: show or set"},
        UsageRow{"UnknownCommand", {"frob", "{FILE}"}, "not expected"},
        UsageRow{"UnknownOption", {"show", "--force", "{FILE}"}, "--force"},
        UsageRow{"DryRunOnShow", {"show", "--dry-run", "{FILE}"}, "--dry-run"}),
    RowName());

TEST(CliHelp, HelpShowsTheInterfaceAndVersionTheReleaseBothExitingZero) {
  const CliLauncher launcher;
  const CliResult help = launcher.run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* line : {"quillmere-state show [--json] FILE",
                           "quillmere-state set [--json] [--dry-run] FILE ASSIGNMENT...",
                           "quillmere-state --help | --version", "cboItems[0..22]", "cmdMed"}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  const CliResult version = launcher.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("quillmere-state ") + QUILL_VERSION + "\n");
  EXPECT_EQ(launcher.run({"set", "--help"}).status, 0);
}

}  // namespace
}  // namespace quill::testing
