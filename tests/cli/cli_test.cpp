// Runs the real quillmere-state binary on state files in temporary folders and checks
// its output, its exit status and every byte of the file afterwards.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "cli_runner.h"
#include "fixtures.h"
#include "played_state.h"

namespace quill::testing {
namespace {

// Ordered, so that the keys can be checked in the order the program writes them.
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;
using Bytes = std::map<std::uint64_t, std::uint8_t>;

// The random fixtures take this fixed seed, so a failing run can be repeated with the same bytes.
// otherState takes kSeed + 1, and CliFrom needs the magic counts of the two fills to differ. When
// the seed changes, check that test first.
constexpr std::uint32_t kSeed = 4713;

// What lies at a path: nothing, something that is not a regular file, or a file's bytes.
struct FileState {
  // A missing path and a FIFO both leave bytes empty, so these two flags are what tells them apart
  // from each other and from an empty regular file, which has both flags true and no bytes.
  bool exists = false;
  bool regular = false;
  std::vector<std::uint8_t> bytes;
  // The defaulted comparison covers both flags and the whole content, so EXPECT_EQ(scene.now(),
  // scene.before()) is a check of every byte. Mode, owner and times are not part of it; CliBackup
  // checks those by itself with stat.
  bool operator==(const FileState&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup when a comparison fails; without it
// the failure would show a raw dump of the object. Since it gives the size alone, two files of
// equal length and different content print the same text, and changedOffsets is the tool for
// finding where they differ.
void PrintTo(const FileState& state, std::ostream* out) {
  if (!state.exists) {
    *out << "nothing";
  } else if (!state.regular) {
    *out << "not a regular file";
  } else {
    *out << "a file of " << state.bytes.size() << " bytes";
  }
}

// symlink_status does not follow a link, so a link put in place of the state would count as not
// regular, even if its target were a file with the right bytes. For a missing path it returns a
// status of "not found" and does not throw, which is how a Missing scene gets an empty FileState.
FileState stateAt(const std::filesystem::path& path) {
  const auto status = std::filesystem::symlink_status(path);
  FileState state;
  state.exists = std::filesystem::exists(status);
  state.regular = std::filesystem::is_regular_file(status);
  // A FIFO is never opened here: the open would wait for a writer.
  if (state.regular) state.bytes = readFile(path);
  return state;
}

// The kinds differ in how far a run gets: Regular loads and saves, Short loads and saves in part,
// ReadOnly loads but refuses the writes, and Missing and Fifo do not open, so no fields are
// printed for them.
enum class Kind { Regular, Short, ReadOnly, Missing, Fifo };

// One state file for a test, in a folder that an unprivileged user can reach. A
// read-only file is used by that user where the test runs as root, as CI does, since
// root may write any file.
class Scene {
 public:
  // The bytes argument matters for Regular, Short and ReadOnly. Missing and Fifo discard it, so
  // that original() is empty there and agrees with the empty bytes that stateAt reports. The
  // initialiser of m_path calls m_dir.file, which works because m_dir is declared first.
  explicit Scene(Kind kind, std::vector<std::uint8_t> bytes = zsnesState(kStateSize, kSeed))
      : m_path(m_dir.file("quillmere.zs1")), m_original(std::move(bytes)) {
    namespace fs = std::filesystem;
    // The dropped user is a different user from the folder's owner, so it needs read and search
    // permission on the folder to reach the state and the copied binary in it.
    fs::permissions(m_dir.path(), fs::perms(0755));
    switch (kind) {
      case Kind::Regular:
        writeFile(m_path, m_original);
        break;
      case Kind::Short:
        // The hero record lies inside this file, the inventory record beyond its end.
        m_original.resize(5200);
        // The vector was shortened before the write, so original() holds the same 5200 bytes as
        // the file. The size check and changedOffsets in CliDryRun compare against that shortened
        // vector.
        writeFile(m_path, m_original);
        break;
      case Kind::ReadOnly:
        writeFile(m_path, m_original);
        // The mode is set after the content has been written, since a file of mode 0444 could no
        // longer be opened for writing by an ordinary owner.
        fs::permissions(m_path, fs::perms(0444));
        if (canDropPrivileges()) {
          // The program is copied beside the state because the build folder may lie below a folder
          // that the dropped user cannot enter. The launcher is pointed at the copy, and the mode
          // set below lets other users execute it.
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
        // Nobody opens this FIFO for writing, so a plain blocking open for reading would never
        // return. A program that fails to look at the file type first shows up in CliFailure as a
        // timeout or as a run over the time limit.
        if (::mkfifo(m_path.c_str(), 0666) != 0) throw std::runtime_error("cannot make a FIFO");
        break;
    }
    // The reference is read back from disk by the same function as now(), once the file is
    // complete. Both sides of a later comparison are therefore made in one way, for FIFOs and
    // missing files too.
    m_before = stateAt(m_path);
  }

  std::string file() const { return m_path.string(); }
  const std::vector<std::uint8_t>& original() const { return m_original; }
  FileState before() const { return m_before; }
  FileState now() const { return stateAt(m_path); }

  // Runs the program with "{FILE}" in any argument standing for this scene's file.
  CliResult run(Args args, const std::optional<std::string>& input = std::nullopt) const {
    // args was taken by value, so the placeholders are replaced in a private copy and a row of a
    // table can be run several times. The text for standard input is passed on as it is; a
    // "{FILE}" in it would stay.
    for (std::string& arg : args)
      arg = withFile(arg);
    return m_launcher.run(args, input);
  }

  // Replaces every placeholder, also inside longer words: "{FILE}.json" becomes the path followed
  // by ".json". The search starts again at the front after each replacement, so the loop ends only
  // as long as the path itself does not contain "{FILE}". The 6 is the length of the placeholder.
  std::string withFile(std::string text) const {
    for (auto at = text.find("{FILE}"); at != std::string::npos; at = text.find("{FILE}")) {
      text.replace(at, 6, file());
    }
    return text;
  }

 private:
  // Must stay the first member: members are initialised in the order of their declaration, and
  // m_path is built from this folder.
  TempDir m_dir;
  std::filesystem::path m_path;
  std::vector<std::uint8_t> m_original;
  FileState m_before;
  // Starts the program for run(). The constructor changes it for a ReadOnly scene alone, and there
  // only if privileges can be dropped; otherwise it keeps its default settings.
  CliLauncher m_launcher;
};

// Names each row of a table of cases after its own name field.
struct RowName {
  // Works for any row type with a name field, so one functor serves all the tables of this
  // program. GoogleTest puts the result into the test's name, which must be unique within the
  // table and made of ASCII letters and digits; a duplicate or a blank stops the test program at
  // its start.
  template <class Row>
  std::string operator()(const ::testing::TestParamInfo<Row>& row) const {
    return row.param.name;
  }
};

Json parseJson(const CliResult& result) {
  // The third argument turns exceptions off, so bad input gives a discarded value instead of a
  // throw. The parser also refuses text after the object, so a stray line on standard output fails
  // here. The check is not fatal: the caller goes on with the discarded value, and lookups in it
  // may then throw.
  Json json = Json::parse(result.out, nullptr, false);
  EXPECT_FALSE(json.is_discarded()) << "not one JSON object:\n" << result.out;
  return json;
}

std::vector<std::string> keysOf(const Json& object) {
  // The keys come in the order of the text, because Json is the ordered variant. Comparing the
  // result with kFieldKeys therefore checks order and completeness at once; with plain
  // nlohmann::json the keys would be sorted and the order lost.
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

// Overwrites in place and never grows the vector, so offset plus the number of values must lie
// within it. Numbers of several bytes are given low byte first by the caller: {0x10, 0x27} is
// 0x2710, which is 10000.
void put(std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::vector<std::uint8_t> values) {
  std::copy(values.begin(), values.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// A random state whose records already hold what a save without edits writes back (valid
// stats, equal second copies, an entry and the count 9 in every list slot), so that a
// save changes exactly the bytes that its assignments name.
std::vector<std::uint8_t> settledState() {
  // The random fill stays wherever nothing is put below, for example in the status bytes and the
  // magic slots. Tests whose result depends on those bytes must read them from the state instead
  // of assuming a value.
  auto bytes = zsnesState(kStateSize, kSeed);
  put(bytes, 4713, {37});
  put(bytes, 4714, {0x10, 0x27});
  // 0x1388 is 5000. The right HP is kept twice, here and at 4783, and a save of that field writes
  // both places; if the two differed here, a test would see a change that its assignment did not
  // cause.
  put(bytes, 4720, {0x88, 0x13});
  put(bytes, 4783, {0x88, 0x13});
  // Luck, strength and defense have second copies at 4785, 4787 and 4789, taken from 4729, 4725
  // and 4722. The sources are not in the same order as the copies, so a new pair has to be matched
  // by its field and not by its position.
  bytes[4785] = bytes[4729];
  bytes[4787] = bytes[4725];
  bytes[4789] = bytes[4722];
  // Gold is stored as decimal digits, two to a byte with the lowest pair first: 21 43 05 00 reads
  // as 54321. The magistones below follow the same pattern, 21 03 being 321.
  put(bytes, 4775, {0x21, 0x43, 0x05, 0x00});
  put(bytes, 5120, {0x21, 0x03});
  // Fills a run of two-byte slots, the code first and the count 9 after it. With first = 101395
  // and n = 10 the code lands at 101415 and its count at 101416, just before the scenario items at
  // 101417. The code functions cast to a byte because a wider type would be a narrowing error
  // inside the braces.
  const auto slots = [&](std::uint64_t first, std::size_t count, auto codeOf) {
    for (std::size_t n = 0; n < count; ++n)
      put(bytes, first + 2 * n, {codeOf(n), 9});
  };
  slots(101395, 11, [](std::size_t n) { return static_cast<std::uint8_t>(16 + n); });
  // Steps of three give the codes 50, 53 and so on up to 83. These twelve slots are cboItems[11]
  // to cboItems[22], since the eleven normal items share the member with them.
  slots(101417, 12, [](std::size_t n) { return static_cast<std::uint8_t>(50 + 3 * n); });
  slots(101459, 12, [](std::size_t n) { return static_cast<std::uint8_t>(139 + n); });
  // The codes run from 160 to 166 and go on at 168, ending with 172 in slot 11. Code 167 has no
  // entry in the armors list, so a plain 160 + n would put an unlisted code into a state that is
  // meant to hold entries throughout.
  slots(101491, 12,
        [](std::size_t n) { return static_cast<std::uint8_t>(n < 7 ? 160 + n : 161 + n); });
  return bytes;
}

// Gives ten assignments, one for each magic check. The toggle cmdMed writes medallions only when
// all ten are set, so the rows that expect medallions start from this list and add cmdMed=ON.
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

// Puts chosen values over the random fill, one for each display rule worth checking, then reads
// them through both output forms. The table is checked against the parsed JSON instead of a second
// set of literals, so the two forms cannot drift apart unnoticed.
TEST(CliShow, PrintsTheStoredFieldsAsJsonAndAsATableAndChangesNothing) {
  auto bytes = zsnesState(kStateSize, kSeed);
  put(bytes, 4713, {7});
  put(bytes, 4714, {0x10, 0x27});
  // 65535 is more than the field can show, so the expected text is 32767. The magistone bytes 00
  // 10 below play the same part: they read as 0x1000, and the field shows 999.
  put(bytes, 4720, {0xFF, 0xFF});
  put(bytes, 4775, {0x45, 0x23, 0x01, 0x00});
  put(bytes, 5120, {0x00, 0x10});
  put(bytes, 101395, {16});
  put(bytes, 101417, {75});
  put(bytes, 101459, {139});
  // Code 167 has no entry in the armors list. It must appear as "code 167, no entry", which
  // CliRoundTrip later feeds back to set, so the wording is input as well as output.
  put(bytes, 101491, {167});
  put(bytes, 101513, {182});
  // This is the count byte of the first magic slot, whose code sits at 101523. The text field for
  // it holds one character, so 12 appears as "1".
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
  // The checks and the toggle show their start values, although the bytes they stand for hold
  // random fill. They are orders to the save and are not read from the state, which is also why
  // CliReadOnly finds chkStatus still 1 after a refused write.
  EXPECT_EQ(fields["chkStatus"], 0);
  EXPECT_EQ(fields["cboItems"].size(), 23U);
  EXPECT_EQ(fields["cboItems"][0], "16-S. Bulb");
  EXPECT_EQ(fields["cboWeapons"].size(), 12U);
  EXPECT_EQ(fields["cboWeapons"][0], "139-SlvrPike");
  EXPECT_EQ(fields["cboArmors"].size(), 12U);
  EXPECT_EQ(fields["cboArmors"][0], "code 167, no entry");
  EXPECT_EQ(fields["cboArmors"][11], "182-Rags");
  EXPECT_EQ(fields["txtMagic"].size(), 10U);
  EXPECT_EQ(fields["txtMagic"][0], "1") << "a count of 12 cut to one character";
  EXPECT_EQ(fields["chkMagic"], Json::array({0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(fields["chkSItems"], Json::array({0, 0, 0, 0, 0}));
  EXPECT_EQ(fields["cmdMed"], "OFF");

  const CliResult table = scene.run({"show", "{FILE}"});
  EXPECT_EQ(table.status, 0);
  // One NAME<TAB>VALUE line for each member, in the order of the JSON keys, with the
  // value that the JSON output holds.
  std::istringstream lines(table.out);
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string name = line.substr(0, tab);
    const std::string value = line.substr(tab + 1);
    const auto bracket = name.find('[');
    const std::string key = name.substr(0, bracket);
    // The lines of an array follow one another, so its key is added once, at its first element. If
    // the program mixed the elements of two arrays, a key would appear twice in names and the
    // comparison with kFieldKeys below would fail.
    if (names.empty() || names.back() != key) names.push_back(key);
    Json shown = fields[key];
    // std::stoul stops at the closing bracket, so "cboItems[11]" gives 11. The call to at throws
    // for an index that the JSON array does not have, so a surplus table line cannot pass.
    if (bracket != std::string::npos) shown = shown.at(std::stoul(name.substr(bracket + 1)));
    // A cleared slot is null in JSON and "(none)" in the table. A string is taken without its
    // quotes, which dump would add, and a number such as a check state is written as dump writes
    // it.
    const std::string expected = shown.is_null()     ? "(none)"
                                 : shown.is_string() ? shown.get<std::string>()
                                                     : shown.dump();
    EXPECT_EQ(value, expected) << line;
  }
  EXPECT_EQ(names, kFieldKeys);
  for (const char* line :
       {"txtLevel\t7", "cboItems[11]\t75-Sewer Key", "cboWeapons[0]\t139-SlvrPike",
        "cboArmors[0]\tcode 167, no entry", "cmdMed\tOFF"}) {
    // The newline is part of the search, so "txtLevel\t7" does not match a line that goes on after
    // the 7. These few literals guard against a fault that both output forms share, which the
    // comparison above could not see.
    EXPECT_NE(table.out.find(std::string(line) + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(scene.now(), scene.before());
}

// expected gives final values, not differences. A byte that already holds its value may be listed,
// and the test drops it when it works out which offsets should differ.
struct SetRow {
  const char* name;
  Args assignments;
  Bytes expected;  // every byte the save writes with a new value; no other byte may change
};

void PrintTo(const SetRow& row, std::ostream* out) {
  *out << row.name;
}

class CliSet : public ::testing::TestWithParam<SetRow> {};

// Runs one set on a settled state and checks two things: the listed bytes hold their new values,
// and no other offset of the whole file differs. The second check is what catches a save that
// touches neighbouring fields.
TEST_P(CliSet, ChangesOnlyTheNamedBytesAndKeepsTheLength) {
  const SetRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());

  const CliResult result = scene.run(concat({"set", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(result.status, 0);
  // A value that its field cuts or holds is named as such (CliStoredNote), and nothing else.
  for (const std::string& line : result.errLines())
    EXPECT_NE(line.find(" is stored as "), std::string::npos) << line;
  EXPECT_EQ(keysOf(parseJson(result)), kFieldKeys);

  const auto after = readFile(scene.file());
  // Fatal on purpose, since the loop below indexes after by file offset and a shortened file would
  // be read out of bounds.
  ASSERT_EQ(after.size(), kStateSize);
  std::vector<std::uint64_t> expectedChanges;
  for (const auto& [offset, value] : row.expected) {
    EXPECT_EQ(after[offset], value) << "at " << offset;
    // Listed bytes that already had their value are left out here. For GoldDigits the state goes
    // from 21 43 05 00 to 45 23 01 00, so four bytes are listed and three offsets change. The map
    // iterates in offset order, the order in which changedOffsets is compared.
    if (scene.original()[offset] != value) expectedChanges.push_back(offset);
  }
  EXPECT_EQ(changedOffsets(scene.original(), after), expectedChanges);
}

// The bytes after a save with all ten magic checks set: codes 1 to 10 at every second byte from
// 101523, with the count 9 after each. The code is the rank among the checked ones, as MagicRanks
// shows with 1 and 2 for the checks 2 and 5; with all of them checked it equals the index plus
// one.
Bytes allMagicBytes() {
  Bytes bytes;
  for (std::uint8_t n = 0; n < 10; ++n) {
    bytes[101523U + 2U * n] = static_cast<std::uint8_t>(n + 1);
    bytes[101524U + 2U * n] = 9;
  }
  return bytes;
}

// Adds the five slots that come right after the ten magic slots: codes 11 to 15 from 101543 on,
// each with the count 7. It extends the map it is given because medallions are written together
// with all the magic and never alone.
Bytes withMedallions(Bytes bytes) {
  for (std::uint8_t n = 0; n < 5; ++n) {
    bytes[101543U + 2U * n] = static_cast<std::uint8_t>(11 + n);
    bytes[101544U + 2U * n] = 7;
  }
  return bytes;
}

// Offsets in the rows follow from the slot number: cboItems[12] is the second scenario slot,
// 101417 + 2 * (12 - 11) = 101419. 500 is 0x01F4, hence F4 01 in both copies of the right HP.
// Clearing a slot writes code 0 and leaves the count, while picking an entry writes the code and
// the count 9. The three letters of 1A3 pass as hexadecimal digits and are stored as A3 01.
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
        SetRow{"WeaponByName", {"cboWeapons[1]=DrgnPike"}, {{101461, 146}, {101462, 9}}},
        SetRow{"WeaponByNameInAnyCase", {"cboWeapons[1]=drgnPIKE"}, {{101461, 146}, {101462, 9}}},
        SetRow{"WeaponByEntryTextInAnyCase",
               {"cboWeapons[1]=150-x-spear"},
               {{101461, 150}, {101462, 9}}},
        SetRow{"NameWithADash", {"cboWeapons[2]=X-Spear"}, {{101463, 150}, {101464, 9}}},
        SetRow{"ItemByNameWithABlank", {"cboItems[12]=sewer key"}, {{101419, 75}, {101420, 9}}},
        SetRow{"ArmorByName", {"cboArmors[0]=Rags"}, {{101491, 182}, {101492, 9}}},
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
  // Each change becomes a plain {offset, old, new} triple, so that lists from the JSON, the table
  // and a byte comparison can be compared directly. at throws when the output has no "changes",
  // which fails the test instead of passing as an empty list.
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
    // The table output also holds the field lines, and those contain letters and a tab. A line
    // made of digits and blanks alone is taken as a change, so "4713 37 42" is read and
    // "txtLevel\t42" is skipped.
    if (line.empty() || line.find_first_not_of("0123456789 ") != std::string::npos) continue;
    std::istringstream numbers(line);
    // Starts as three zeros. A line with fewer than three numbers still gives a triple, which then
    // fails the comparison with the JSON list.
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
  bool opens = true;  // whether the file opens at all; without it nothing is printed
};

void PrintTo(const DryRunRow& row, std::ostream* out) {
  *out << row.name;
}

class CliDryRun : public ::testing::TestWithParam<DryRunRow> {};

// Uses the real save as the reference for the dry run: the same arguments are run first with
// --dry-run in both output forms and then without it. The listed changes, the exit status, the
// messages and the printed fields must all match. The order matters, since the save alters the
// state that the dry runs have to see.
TEST_P(CliDryRun, ListsExactlyTheBytesTheSaveThenChangesAndFailsWhereItFails) {
  const DryRunRow& row = GetParam();
  const Scene scene(row.kind);

  const CliResult dry =
      scene.run(concat({"set", "--dry-run", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(dry.status, row.status) << dry.err;
  EXPECT_EQ(scene.now(), scene.before()) << "the dry run changed the file";
  // For a file that does not open there is no preview to compare. Instead the JSON dry run, the
  // table dry run and the real set must behave alike: no output, the same message and the same
  // status.
  if (!row.opens) {
    const CliResult table = scene.run(concat({"set", "--dry-run", "{FILE}"}, row.assignments));
    const CliResult real = scene.run(concat({"set", "--json", "{FILE}"}, row.assignments));
    for (const CliResult* result : {&dry, &table, &real}) {
      EXPECT_EQ(result->out, "");
      EXPECT_EQ(result->err, dry.err);
      EXPECT_EQ(result->status, row.status);
    }
    EXPECT_EQ(scene.now(), scene.before());
    return;
  }
  Json preview = parseJson(dry);
  // Fatal, because listedChanges below would throw on output without this key.
  ASSERT_TRUE(preview.contains("changes"));
  const auto listed = listedChanges(preview);

  const CliResult table = scene.run(concat({"set", "--dry-run", "{FILE}"}, row.assignments));
  EXPECT_EQ(tableChanges(table.out), listed);
  EXPECT_EQ(scene.now(), scene.before());

  const CliResult real = scene.run(concat({"set", "--json", "{FILE}"}, row.assignments));
  EXPECT_EQ(real.status, dry.status);
  EXPECT_EQ(real.err, dry.err);
  // The list of changes is the one part of a preview that a real set does not print. It has been
  // copied into listed already, so it can go, and the rest must equal the output after the save.
  preview.erase("changes");
  EXPECT_EQ(parseJson(real), preview) << "the dry run's fields differ from those after the save";

  const FileState after = scene.now();
  EXPECT_EQ(after.exists, scene.before().exists);
  std::vector<std::vector<int>> changed;
  // Rebuilds the list from the two byte vectors in the same form as the program's own. For
  // ReadOnlyFile nothing differs on disk, so the dry run must have listed nothing either, although
  // a level was assigned.
  for (const std::uint64_t offset : changedOffsets(scene.original(), after.bytes)) {
    changed.push_back({static_cast<int>(offset), scene.original()[offset], after.bytes[offset]});
  }
  // A save must not lengthen the file. In the ShortFile row the weapon slot at 101459 lies past
  // the 5200 bytes, so that write has to fail instead of extending the file to reach it.
  EXPECT_EQ(after.bytes.size(), scene.original().size());
  EXPECT_EQ(changed, listed);
}

// ShortFile is the case of partial success: the level at 4713 is written and listed, the weapon is
// not, and the status is 1. EveryGroup touches checks, toggle, slots and texts in one run, so that
// changes from different steps have to be merged into one ordered list.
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
                      DryRunRow{"MissingFile", Kind::Missing, {"txtLevel=5"}, 1, false},
                      DryRunRow{"Fifo", Kind::Fifo, {"txtLevel=5"}, 1, false}),
    RowName());

// One set on the played state: the assignments, whether the window's whole save runs
// (--all-fields), and every byte that the save then writes with a new value.
struct EditRow {
  // The name becomes part of the test's name through RowName, so it has to be unique and free of
  // blanks.
  const char* name;
  Args assignments;
  Bytes expected;
  bool allFields = false;  // the whole save's own changes (wholeSaveChanges) come on top
  // The exit status expected of both the dry run and the real set. It is 1 where one step of the
  // save fails, as with a level of -1, while the other changes are still expected on disk.
  int status = 0;
};

void PrintTo(const EditRow& row, std::ostream* out) {
  *out << row.name;
}

// The file as it should be after the save: the original with exactly these bytes.
std::vector<std::uint8_t> withBytes(std::vector<std::uint8_t> bytes, const Bytes& changes) {
  // Works on its own copy and writes without a range check, so the offsets must lie within the
  // state.
  for (const auto& [offset, value] : changes)
    bytes[offset] = value;
  return bytes;
}

// The changes as a dry run lists them, (offset, old, new) in offset order.
std::vector<std::vector<int>> asListed(const std::vector<std::uint8_t>& original,
                                       const Bytes& changes) {
  std::vector<std::vector<int>> listed;
  for (const auto& [offset, value] : changes) {
    // A dry run does not list a byte that would be written with the value it already has. In the
    // Gold row the byte at 4778 is 0 before and after, so four expected bytes give at most four
    // listed changes and this one is dropped.
    if (original[offset] != value)
      listed.push_back({static_cast<int>(offset), original[offset], value});
  }
  return listed;
}

class CliPlayedState : public ::testing::TestWithParam<EditRow> {};

// Runs a dry run in both forms and then the real set on a state as a game leaves it, where some
// slots hold codes without an entry. Without --all-fields a set may write only what its
// assignments changed, so LevelAsLoaded and LevelAssignedAndBack expect no change at all. An
// unlisted code copied into another slot is written as the code alone, while a picked entry also
// gets its count.
TEST_P(CliPlayedState, ASetWritesTheStepsOfWhatItChangedAndTheDryRunListsExactlyThat) {
  const EditRow& row = GetParam();
  const Scene scene(Kind::Regular, playedState(kSeed));
  // The whole save's own changes go in first and the row's bytes second. Where both name an offset
  // the row wins: AllFieldsGold needs its new gold bytes, not those of the loaded value. Swapping
  // the two steps would expect the old value there.
  Bytes expected = row.allFields ? wholeSaveChanges(scene.original()) : Bytes{};
  for (const auto& [offset, value] : row.expected)
    expected[offset] = value;
  const Args options = row.allFields ? Args{"--all-fields"} : Args{};

  const CliResult dry = scene.run(
      concat(concat({"set", "--dry-run", "--json"}, options), concat({"{FILE}"}, row.assignments)));
  EXPECT_EQ(dry.status, row.status) << dry.err;
  EXPECT_EQ(scene.now(), scene.before()) << "the dry run changed the file";
  Json preview = parseJson(dry);
  EXPECT_EQ(listedChanges(preview), asListed(scene.original(), expected));
  const CliResult table =
      scene.run(concat(concat({"set", "--dry-run"}, options), concat({"{FILE}"}, row.assignments)));
  EXPECT_EQ(tableChanges(table.out), listedChanges(preview));

  const CliResult real =
      scene.run(concat(concat({"set", "--json"}, options), concat({"{FILE}"}, row.assignments)));
  EXPECT_EQ(real.status, row.status);
  EXPECT_EQ(real.err, dry.err);
  preview.erase("changes");
  EXPECT_EQ(parseJson(real), preview) << "the dry run's fields differ from those after the save";
  const FileState after = scene.now();
  EXPECT_EQ(after.bytes.size(), scene.original().size());
  // Compared inside EXPECT_TRUE so that a failure prints the offsets that differ. EXPECT_EQ on the
  // two vectors would print the start of each, which seldom shows the place.
  EXPECT_TRUE(after.bytes == withBytes(scene.original(), expected))
      << "changed at: " << ::testing::PrintToString(changedOffsets(scene.original(), after.bytes));
}

// The played state holds 37, 10000, 5000, 54321 and 321 in the hero's level, HP, gold and
// magistones; cboItems[12] holds 53-Holy Seal; cboItems[3] the code 30, cboWeapons[1]
// 135 and cboArmors[2] 167, none of which has an entry.
INSTANTIATE_TEST_SUITE_P(
    Edits, CliPlayedState,
    ::testing::Values(
        EditRow{"Gold", {"txtGold=50000"}, {{4775, 0x00}, {4776, 0x00}, {4777, 0x05}, {4778, 0}}},
        EditRow{"Level", {"txtLevel=42"}, {{4713, 42}}},
        EditRow{"LevelAsLoaded", {"txtLevel=37"}, {}},
        EditRow{"LevelAssignedAndBack", {"txtLevel=5", "txtLevel=37"}, {}},
        EditRow{"LeftHp", {"txtHPL=12345"}, {{4714, 0x39}, {4715, 0x30}}},
        EditRow{"RightHpWithItsSecondCopy",
                {"txtHPR=500"},
                {{4720, 0xF4}, {4721, 0x01}, {4783, 0xF4}, {4784, 0x01}}},
        EditRow{"PlusStrength", {"txtPStr=7"}, {{4716, 7}}},
        EditRow{"PlusDefense", {"txtPDef=8"}, {{4718, 8}}},
        EditRow{"StrengthWithItsSecondCopy", {"txtStr=200"}, {{4725, 200}, {4787, 200}}},
        EditRow{"DefenseWithItsSecondCopy", {"txtDefense=150"}, {{4722, 150}, {4789, 150}}},
        EditRow{"LuckWithItsSecondCopy", {"txtLuck=99"}, {{4729, 99}, {4785, 99}}},
        EditRow{"Magistones", {"txtMagStones=1A3"}, {{5120, 0xA3}, {5121, 0x01}}},
        EditRow{"LevelThatDoesNotConvert", {"txtLevel=-1"}, {}, false, 1},
        EditRow{"StatusCleared", {"chkStatus=1"}, {{4736, 0}, {4737, 0}}},
        EditRow{"ItemPicked", {"cboItems[0]=20"}, {{101395, 20}, {101396, 9}}},
        EditRow{"EntryAsLoaded", {"cboItems[12]=holy seal"}, {}},
        EditRow{"EntryPickedInAnUnlistedSlot", {"cboItems[3]=17"}, {{101401, 17}, {101402, 9}}},
        EditRow{"UnlistedWeaponCleared", {"cboWeapons[1]="}, {{101461, 0}}},
        EditRow{"ListedWeaponCleared", {"cboWeapons[0]="}, {{101459, 0}}},
        EditRow{"UnlistedCodeAsShown", {"cboWeapons[1]=code 135, no entry"}, {}},
        EditRow{
            "UnlistedCodeIntoAnotherSlot", {"cboWeapons[0]=CODE 135, NO ENTRY"}, {{101459, 135}}},
        EditRow{
            "ArmorPickedForAnUnlistedCode", {"cboArmors[2]=Rags"}, {{101495, 182}, {101496, 9}}},
        EditRow{"MagicRank", {"chkMagic[2]=1"}, {{101527, 1}, {101528, 9}}},
        EditRow{"SpecialItem", {"chkSItems[4]=1"}, {{101457, 126}, {101458, 1}}},
        EditRow{"ChecksAndToggleAsAtTheStart",
                {"chkStatus=0", "chkSItems[4]=0", "chkMagic[0]=0", "cmdMed=OFF"},
                {}},
        EditRow{"ToggleWithoutAllMagic", {"cmdMed=ON"}, {}},
        EditRow{"AllMagicAndMedallions", concat(allMagicChecked(), {"cmdMed=ON"}),
                withMedallions(allMagicBytes())},
        EditRow{"MagicTextNeverSaved", {"txtMagic[0]=5"}, {}},
        EditRow{"AllFieldsGold",
                {"txtGold=50000"},
                {{4775, 0x00}, {4776, 0x00}, {4777, 0x05}, {4778, 0}},
                true},
        EditRow{"AllFieldsAsLoaded", {"txtLevel=37"}, {}, true},
        EditRow{"AllFieldsUnlistedWeaponCleared", {"cboWeapons[1]="}, {{101461, 0}}, true},
        EditRow{"AllFieldsLevelThatDoesNotConvert", {"txtLevel=-1"}, {}, true, 1}),
    RowName());

// Checks that the output of show is valid input for set and means "leave everything as it is".
// With plain set no byte may change, even in slots whose code has no entry. With --all-fields the
// only changes allowed are those that the whole save makes anyway.
TEST(CliRoundTrip, ShowJsonFedBackChangesNoByteAndNamesEveryUnlistedCode) {
  for (const bool allFields : {false, true}) {
    SCOPED_TRACE(allFields ? "--all-fields" : "set");
    // A new scene for each pass, because the real set at the end of the first pass writes to its
    // state.
    const Scene scene(Kind::Regular, playedState(kSeed));
    const CliResult shown = scene.run({"show", "--json", "{FILE}"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const Json fields = parseJson(shown);
    // Two unlisted codes for each list member, with cboItems covering both the normal items (slot
    // 3) and the scenario items (slot 13). The text must match exactly, as it is fed back to set
    // further down.
    for (const auto& [key, index, text] :
         {std::tuple{"cboItems", std::size_t{3}, "code 30, no entry"},
          std::tuple{"cboItems", std::size_t{13}, "code 95, no entry"},
          std::tuple{"cboWeapons", std::size_t{1}, "code 135, no entry"},
          std::tuple{"cboWeapons", std::size_t{4}, "code 151, no entry"},
          std::tuple{"cboArmors", std::size_t{2}, "code 167, no entry"},
          std::tuple{"cboArmors", std::size_t{5}, "code 173, no entry"}}) {
      EXPECT_EQ(fields[key][index], text) << key << "[" << index << "]";
    }

    const Args options = allFields ? Args{"--all-fields"} : Args{};
    const Bytes expected = allFields ? wholeSaveChanges(scene.original()) : Bytes{};
    const CliResult dry = scene.run(
        concat(concat({"set", "--dry-run", "--json"}, options), {"{FILE}", "--from", "-"}),
        shown.out);
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_EQ(listedChanges(parseJson(dry)), asListed(scene.original(), expected));
    const CliResult real =
        scene.run(concat(concat({"set", "--json"}, options), {"{FILE}", "--from", "-"}), shown.out);
    EXPECT_EQ(real.status, 0) << real.err;
    // The two objects match in full, the check states included: show printed them as 0, and
    // feeding 0 back sets nothing.
    EXPECT_EQ(parseJson(real), fields) << "the reload shows what the load showed";
    EXPECT_TRUE(scene.now().bytes == withBytes(scene.original(), expected));
  }
}

// The state that receives the codes is not the one they came from, so set cannot rely on finding
// an unlisted code already in place. It has to read the number out of the text "code 135, no
// entry" and store it.
TEST(CliRoundTrip, AnUnlistedCodeGoesRoundAScriptIntoAnotherState) {
  const Scene played(Kind::Regular, playedState(kSeed));
  const Scene other(Kind::Regular, settledState());
  const CliResult shown = played.run({"show", "--json", "{FILE}"});
  ASSERT_EQ(shown.status, 0) << shown.err;

  const CliResult set = other.run({"set", "--json", "{FILE}", "--from", "-"}, shown.out);
  EXPECT_EQ(set.status, 0) << set.err;
  const Json after = parseJson(set);
  for (const char* key : {"cboItems", "cboWeapons", "cboArmors"})
    EXPECT_EQ(after[key], parseJson(shown)[key]) << key;
  // Written as the code alone: a slot without an entry has no count to grant.
  const auto bytes = other.now().bytes;
  // cboWeapons[1] held 140 in the settled state, so 135 proves that the write happened. The count
  // byte after it must keep its old value.
  EXPECT_EQ(bytes[101461], 135);
  EXPECT_EQ(bytes[101462], other.original()[101462]);
}

// allLines chooses between an exact comparison of standard error and a search for the given lines.
// fileKept is false for a set that goes on to write after a failed step.
struct FailureRow {
  const char* name;
  Kind kind;
  Args args;
  std::vector<std::string> lines;  // lines that stderr must hold, after the program's name
  bool allLines;                   // whether they are all that it holds
  bool printsFields;               // no fields are printed when the file does not open
  bool fileKept;
};

void PrintTo(const FailureRow& row, std::ostream* out) {
  *out << row.name;
}

class CliFailure : public ::testing::TestWithParam<FailureRow> {};

// Covers the runs that end with status 1, those whose file does not open and those where single
// steps fail. The difference is visible on standard output: once the file has opened the fields
// are printed in spite of the errors, otherwise nothing is.
TEST_P(CliFailure, ExitsOneNamesEachFailedStepAndPrintsTheFieldsIfTheFileOpened) {
  const FailureRow& row = GetParam();
  const Scene scene(row.kind);

  const CliResult result = scene.run(row.args);
  EXPECT_FALSE(result.timedOut);
  EXPECT_LT(result.elapsed.count(), 10000) << "a failed open must not wait";
  EXPECT_EQ(result.status, 1);
  if (row.printsFields) {
    EXPECT_EQ(keysOf(parseJson(result)), kFieldKeys);
  } else {
    EXPECT_EQ(result.out, "");
  }
  const auto lines = result.errLines();
  std::vector<std::string> expected;
  // The rows are written without the program's name and with the placeholder. Both are put right
  // here, so a row holds just the text that matters.
  for (const std::string& line : row.lines)
    expected.push_back("quillmere-state: " + scene.withFile(line));
  // Compares the order and the number of lines as well. The search below still runs for these rows
  // and then names the line that is absent.
  if (row.allLines) {
    EXPECT_EQ(lines, expected);
  }
  for (const std::string& line : expected) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << "missing: " << line << "\nin:\n"
        << result.err;
  }
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("quillmere-state: ")) << line;
    // The steps that fail only because the open failed are summed up, not listed one by one.
    EXPECT_EQ(line.find(": the file is not open"), std::string::npos) << line;
  }
  // NegativeLevel skips this check because it sets fileKept to false. The bytes of such a run are
  // covered by the FailedConversion row of CliDryRun, which compares them with the listed changes.
  if (row.fileKept) {
    EXPECT_EQ(scene.now(), scene.before());
  }
}

const std::string kNoFile = "cannot open '{FILE}': No such file or directory";
const std::string kFifo = "cannot open '{FILE}': not a regular file";
// The number counts the load steps that come after the failed open, so it has to be changed when
// the load gains or loses a step. It is expected in the --verbose rows alone; without that option
// the open error must be the single line.
const std::string kSkippedLoad =
    "68 further steps of the load were skipped because the file is not open";

// ShortFile names one missing slot and leaves allLines false, since every list slot lies beyond
// the 5200 bytes and gives a line of its own. The range "101395 to 101395" is a read of one byte.
INSTANTIATE_TEST_SUITE_P(
    Steps, CliFailure,
    ::testing::Values(
        FailureRow{
            "ShowMissingFile", Kind::Missing, {"show", "{FILE}"}, {kNoFile}, true, false, true},
        FailureRow{"ShowMissingFileAsJson",
                   Kind::Missing,
                   {"show", "--json", "{FILE}"},
                   {kNoFile},
                   true,
                   false,
                   true},
        FailureRow{"ShowMissingFileVerbose",
                   Kind::Missing,
                   {"show", "--verbose", "{FILE}"},
                   {kNoFile, kSkippedLoad},
                   true,
                   false,
                   true},
        FailureRow{"SetMissingFile",
                   Kind::Missing,
                   {"set", "--json", "{FILE}", "txtLevel=5"},
                   {kNoFile},
                   true,
                   false,
                   true},
        FailureRow{"SetMissingFileVerbose",
                   Kind::Missing,
                   {"set", "--verbose", "{FILE}", "txtLevel=5"},
                   {kNoFile, kSkippedLoad},
                   true,
                   false,
                   true},
        FailureRow{
            "ShowFifo", Kind::Fifo, {"show", "--json", "{FILE}"}, {kFifo}, true, false, true},
        FailureRow{"SetFifo",
                   Kind::Fifo,
                   {"set", "--json", "{FILE}", "txtLevel=5"},
                   {kFifo},
                   true,
                   false,
                   true},
        FailureRow{"NegativeLevel",
                   Kind::Regular,
                   {"set", "--json", "{FILE}", "txtLevel=-1"},
                   {"txtLevel: -1 is not a byte value; the stored byte was kept"},
                   true,
                   true,
                   false},
        FailureRow{"ShortFile",
                   Kind::Short,
                   {"show", "--json", "{FILE}"},
                   {"cboItems[0]: bytes 101395 to 101395 lie beyond the end of the 5200-byte file"},
                   false,
                   true,
                   true}),
    RowName());

// Compares a state that cannot be written with a writable twin of the same content. show must not
// notice the difference, while set must report the refusal once, whatever the number of writes it
// stops, and with --dry-run just as without.
TEST(CliReadOnly, ShowWorksAndSetFailsEveryWriteLeavingTheFileUnchanged) {
  const Scene scene(Kind::ReadOnly);
  const Scene writable(Kind::Regular);

  const CliResult show = scene.run({"show", "--json", "{FILE}"});
  EXPECT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.err, "");
  EXPECT_EQ(parseJson(show), parseJson(writable.run({"show", "--json", "{FILE}"})));

  const std::string summary = "quillmere-state: nothing can be written to '" + scene.file() +
                              "': it may only be read (Permission denied)";
  for (const Args& args :
       {Args{"set", "--json", "{FILE}", "txtLevel=5", "chkStatus=1"},
        Args{"set", "--json", "--dry-run", "{FILE}", "txtLevel=5", "chkStatus=1"}}) {
    // The third argument is "{FILE}" in the plain run and "--dry-run" in the preview, so these are
    // the two labels that a failure shows.
    SCOPED_TRACE(args[2]);
    const CliResult set = scene.run(args);
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(scene.now(), scene.before());
    Json expected = parseJson(show);
    // The printed level is the old one, as it is read again from the file. The check is not read
    // from the file and so keeps the 1 that was assigned.
    expected["chkStatus"] = 1;
    Json shown = parseJson(set);
    // The key exists in the dry run's output alone; erasing a key that is absent does nothing, so
    // both runs can share this line.
    shown.erase("changes");
    EXPECT_EQ(shown, expected) << "the reload shows what the file still holds";
    EXPECT_EQ(set.errLines(), std::vector<std::string>{summary});
  }

  // Every refused write is named after the summary when asked for.
  const CliResult verbose = scene.run({"set", "--verbose", "{FILE}", "txtLevel=5", "chkStatus=1"});
  EXPECT_EQ(verbose.status, 1);
  const auto lines = verbose.errLines();
  // There must be the summary and at least two refused steps, one for each assigned member. The
  // check is fatal because front() and the loop below need lines to work on.
  ASSERT_GT(lines.size(), 2U);
  EXPECT_EQ(lines.front(), summary);
  for (auto line = lines.begin() + 1; line != lines.end(); ++line) {
    EXPECT_TRUE(line->starts_with("quillmere-state: ")) << *line;
    EXPECT_TRUE(line->ends_with(": '" + scene.file() + "' may only be read")) << *line;
  }
  for (const char* member : {"txtLevel", "chkStatus"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "quillmere-state: " + std::string(member) + ": '" + scene.file() +
                            "' may only be read"),
              lines.end())
        << member;
  }
}

// Uses a launcher of its own instead of a Scene, because a Scene reads its file whole when it is
// made and on each call of now(). After the save just the length and three bytes are examined, for
// the same reason.
TEST(CliLargeFile, IsPreviewedAndSavedWithoutBeingReadWhole) {
  const TempDir dir;
  const auto path = dir.file("large.zs1");
  // A sparse file past 4 GiB of zeros takes no room; reading it whole would take minutes.
  constexpr std::uintmax_t kSize = (std::uintmax_t{1} << 32) + 4096;
  writeFile(path, zsnesState(26, 1));  // the ZSNES header alone
  // Growing the file fills the rest with zeros, which is why the dry run must list the old level
  // as 0.
  std::filesystem::resize_file(path, kSize);
  CliLauncher launcher;
  launcher.measureMemory = true;

  const CliResult dry = launcher.run({"set", "--dry-run", "--json", path.string(), "txtLevel=5"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(listedChanges(parseJson(dry)), (std::vector<std::vector<int>>{{4713, 0, 5}}));
  // The limit is 64 MiB in KiB, a small fraction of the file, so reading the file into memory
  // cannot pass. The limit for the real save is the same.
  EXPECT_LT(dry.maxResidentKiB, 64 * 1024);

  const CliResult real = launcher.run({"set", path.string(), "txtLevel=5"});
  EXPECT_EQ(real.status, 0) << real.err;
  EXPECT_LT(real.maxResidentKiB, 64 * 1024);
  EXPECT_EQ(std::filesystem::file_size(path), kSize);
  std::ifstream in(path, std::ios::binary);
  in.seekg(4712);
  std::array<char, 3> around{};
  // Reads 4712 to 4714, so a write that hit a neighbour of the level byte would show as well.
  in.read(around.data(), around.size());
  EXPECT_EQ(around, (std::array<char, 3>{0, 5, 0}));
}

struct UsageRow {
  const char* name;
  Args args;
  std::string message;                              // what stderr must say
  std::optional<std::string> input = std::nullopt;  // standard input
};

void PrintTo(const UsageRow& row, std::ostream* out) {
  *out << row.name;
}

// A usage error in the JSON object that set --from - reads.
UsageRow fromInput(const char* name, std::string message, std::string input) {
  // Fills in the command that all the --from - rows share. The braces match the fields of UsageRow
  // in order: name, args, message, input.
  return {name, {"set", "{FILE}", "--from", "-"}, std::move(message), std::move(input)};
}

class CliUsage : public ::testing::TestWithParam<UsageRow> {};

// Works on a path where nothing exists, which makes an early open visible: it would report the
// missing file. The message is searched for as a part of the output, so a row can give just the
// words that it is about, and the placeholder in it is replaced as in the arguments.
TEST_P(CliUsage, ExitsTwoSaysWhatWasWrongAndOpensNoFile) {
  const UsageRow& row = GetParam();
  const Scene scene(Kind::Missing);

  const CliResult result = scene.run(row.args, row.input);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find(scene.withFile(row.message)), std::string::npos) << result.err;
  for (const std::string& line : result.errLines())
    EXPECT_TRUE(line.starts_with("quillmere-state: ")) << line;
  // An open would have failed on the missing file and said so; nothing was created either.
  EXPECT_EQ(result.err.find("cannot open"), std::string::npos) << result.err;
  EXPECT_FALSE(scene.now().exists);
}

// Slots 0 to 10 of cboItems take normal items and slots 11 to 22 scenario items, so code 16 is
// valid in one half and an error in the other. The form "code N, no entry" is accepted only for a
// byte without an entry: 139 has one, 0 is the empty slot and 256 is no byte.
// LastAssignmentBadFirstGood shows that one bad assignment stops the run before a good one takes
// effect.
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
                 "cboWeapons[0]: '135' names no entry of the weapons list; closest: 134-Ice Pick, "
                 "136-BrnzPike; 'quillmere-state list weapons' shows them all"},
        UsageRow{"CodeOfAnotherList",
                 {"set", "{FILE}", "cboItems[11]=16"},
                 "'16' names no entry of the scenario items list; 16-S. Bulb is of the normal "
                 "items list, which cboItems[0..10] hold"},
        UsageRow{"NameOfAnotherList",
                 {"set", "{FILE}", "cboItems[0]=ruby"},
                 "57-Ruby is of the scenario items list, which cboItems[11..22] hold"},
        UsageRow{"CodeAndNameOfTwoEntries",
                 {"set", "{FILE}", "cboWeapons[0]=139-HeroPike"},
                 "'139-HeroPike' names no entry of the weapons list; closest: 156-HeroPike, "
                 "139-SlvrPike;"},
        UsageRow{"MisspeltName",
                 {"set", "{FILE}", "cboArmors[0]=Rag"},
                 "'Rag' names no entry of the armors list; closest: 182-Rags;"},
        UsageRow{"PartOfNames",
                 {"set", "{FILE}", "cboWeapons[0]=pike"},
                 "closest: 136-BrnzPike, 139-SlvrPike, 140-FirePike;"},
        UsageRow{"NameFarFromAll",
                 {"set", "{FILE}", "cboWeapons[0]=zzzz"},
                 "'zzzz' names no entry of the weapons list; 'quillmere-state list weapons'"},
        UsageRow{"TextAfterTheCode", {"set", "{FILE}", "cboWeapons[0]=139abc"}, "names no entry"},
        UsageRow{"HexadecimalCode", {"set", "{FILE}", "cboWeapons[0]=&H8B"}, "names no entry"},
        UsageRow{"CodeWithBlanks", {"set", "{FILE}", "cboWeapons[0]= 139"}, "names no entry"},
        UsageRow{"CodeTooLarge",
                 {"set", "{FILE}", "cboWeapons[0]=99999999999999999999"},
                 "names no entry"},
        UsageRow{"UnlistedFormForACodeWithAnEntry",
                 {"set", "{FILE}", "cboWeapons[0]=code 139, no entry"},
                 "cboWeapons[0]: code 139 has an entry of the weapons list, 139-SlvrPike; write "
                 "139 for it"},
        UsageRow{"UnlistedFormForTheEmptySlot",
                 {"set", "{FILE}", "cboArmors[0]=code 0, no entry"},
                 "cboArmors[0]: code 0 is the empty slot; an empty VALUE clears it"},
        UsageRow{"UnlistedFormBeyondAByte",
                 {"set", "{FILE}", "cboArmors[0]=code 256, no entry"},
                 "names no entry of the armors list"},
        UsageRow{
            "BadCheck", {"set", "{FILE}", "chkStatus=2"}, "chkStatus: '2' is not a check state"},
        UsageRow{"BadArrayCheck", {"set", "{FILE}", "chkSItems[0]=yes"}, "is not a check state"},
        UsageRow{"BadToggle", {"set", "{FILE}", "cmdMed=on"}, "cmdMed: 'on' is not a toggle state"},
        UsageRow{"NotAnAssignment", {"set", "{FILE}", "txtLevel"}, "is not an assignment"},
        UsageRow{"LastAssignmentBadFirstGood",
                 {"set", "{FILE}", "txtLevel=5", "cmdMed=1"},
                 "not a toggle state"},
        UsageRow{"NoAssignment", {"set", "{FILE}"}, "set needs an ASSIGNMENT or --from JSON"},
        UsageRow{
            "SetStandardInput", {"set", "-", "txtLevel=5"}, "set cannot save into standard input"},
        fromInput("FromUnknownKey", "standard input: 'txtFoo' is not a member",
                  R"({"txtLevel": "5", "txtFoo": "1"})"),
        fromInput("FromTextAsBoolean",
                  "standard input: txtGold: a text (a JSON string or number) is needed, not true",
                  R"({"txtGold": true})"),
        fromInput("FromCheckAsText", "chkStatus: a check state (0, 1, true or false) is needed",
                  R"({"chkStatus": "1"})"),
        fromInput("FromCheckAsFraction",
                  "chkStatus: a check state (0, 1, true or false) is needed, not 1.0",
                  R"({"chkStatus": 1.0})"),
        fromInput("FromCheckNumberTwo", "chkMagic[3]: '2' is not a check state",
                  R"({"chkMagic": {"3": 2}})"),
        fromInput("FromSlotIndexNotDigits",
                  "standard input: cboItems: 'x' is not a slot index (digits, counted from 0)",
                  R"({"cboItems": {"x": "17"}})"),
        fromInput("FromSlotIndexSigned", "cboItems: '-1' is not a slot index",
                  R"({"cboItems": {"-1": "17"}})"),
        fromInput("FromSlotIndexOutOfRange",
                  "standard input: cboItems[23]: the index is out of range; there are "
                  "cboItems[0] to cboItems[22]",
                  R"({"cboItems": {"23": "17"}})"),
        fromInput("FromSlotIndexHuge", "cboItems[99999999999999999999999]: the index is out of",
                  R"({"cboItems": {"99999999999999999999999": "17"}})"),
        fromInput("FromSlotOfAnotherList",
                  "cboItems[3]: '57' names no entry of the normal items list",
                  R"({"cboItems": {"3": "57"}})"),
        fromInput("FromSlotsForASingleMember",
                  "txtLevel: a text (a JSON string or number) is needed, not an object of 1 key",
                  R"({"txtLevel": {"0": "5"}})"),
        fromInput("FromBadCheck", "chkSItems[4]: '2' is not a check state",
                  R"({"chkSItems": [0, 0, 0, 0, 2]})"),
        fromInput("FromShortArray",
                  "cboWeapons: an array of 12 values, or an object from slot index to value, is "
                  "needed, not an array of 1 value",
                  R"({"cboWeapons": ["139"]})"),
        fromInput("FromArrayForASingleMember",
                  "txtLevel: a text (a JSON string or number) is needed", R"({"txtLevel": ["5"]})"),
        fromInput("FromEntryOfNoList",
                  "cboArmors[0]: '139-HeroPike' names no entry of the armors list",
                  R"({"cboArmors": ["139-HeroPike", null, null, null, null, null, null, null, null,
                     null, null, null]})"),
        fromInput("FromToggleInLowerCase", "cmdMed: 'on' is not a toggle state",
                  R"({"cmdMed": "on"})"),
        fromInput("FromNoObject", "not one JSON object", "[1, 2]"),
        fromInput("FromBrokenJson", "standard input: not one JSON object: parse error",
                  R"({"txtLevel": "5")"),
        UsageRow{"FromMissingFile",
                 {"set", "{FILE}", "--from", "{FILE}.json"},
                 "cannot read '{FILE}.json': No such file or directory"},
        UsageRow{"FromAFolder", {"set", "{FILE}", "--from", "/"}, "'/': cannot read it"},
        // The message escapes the path once, as every message does.
        UsageRow{"FromPathWithABackslash",
                 {"set", "{FILE}", "--from", "a\\b.json"},
                 "cannot read 'a\\\\b.json': No such file or directory"},
        // Nested far deeper than any message could show, and still one line.
        fromInput("FromDeeplyNested",
                  "txtGold: a text (a JSON string or number) is needed, not an array of 1 value",
                  "{\"txtGold\": " + std::string(50000, '[') + std::string(50000, ']') + "}"),
        UsageRow{"UnknownList", {"list", "potions"}, "potions not in"},
        UsageRow{"ShowWithoutFile", {"show"}, "FILE is required"},
        UsageRow{"SetWithoutFile", {"set"}, "FILE is required"},
        UsageRow{"EmptyFile", {"show", ""}, "FILE must not be empty"},
        UsageRow{"NoCommand", {}, "a command is required: show, set, diff or list"},
        UsageRow{"UnknownCommand", {"frob", "{FILE}"}, "not expected"},
        UsageRow{"UnknownOption", {"show", "--force", "{FILE}"}, "--force"},
        UsageRow{"DryRunOnShow", {"show", "--dry-run", "{FILE}"}, "--dry-run"},
        UsageRow{"BackupOfADryRun",
                 {"set", "--dry-run", "--backup", "{FILE}", "level=5"},
                 "--dry-run excludes --backup"},
        UsageRow{"OutputOfADryRun",
                 {"set", "--dry-run", "--output", "{FILE}.out", "{FILE}", "level=5"},
                 "--dry-run excludes --output"},
        UsageRow{"OutputWithABackup",
                 {"set", "--backup", "--output", "{FILE}.out", "{FILE}", "level=5"},
                 "excludes"},
        UsageRow{"BackupWithAnEmptySuffix",
                 {"set", "--backup=", "{FILE}", "level=5"},
                 "--backup=SUFFIX: SUFFIX must not be empty"},
        UsageRow{"ForceWithoutOutput",
                 {"set", "--force", "{FILE}", "level=5"},
                 "--force requires --output"},
        UsageRow{"DiffWithOneFile", {"diff", "{FILE}"}, "B is required"}),
    RowName());

// For rows of input that fails before or while its fields are looked up. An empty input is a
// marker and not an empty document: the test puts the result of pastTheLimit in its place.
struct BadJsonRow {
  const char* name;
  std::string input;      // empty: an object one byte longer than --from takes
  std::string message;    // what the one line says, after the program's name
  bool fromFile = false;  // read from {FILE}.json instead of standard input
};

void PrintTo(const BadJsonRow& row, std::ostream* out) {
  *out << row.name;
}

// The JSON input of the fields, one more byte than --from takes.
std::string pastTheLimit() {
  // The head has 13 characters and the closing quote and brace two more, so 16777217 - 13 - 2 =
  // 16777202 digits bring the text to exactly 16 MiB and one byte. It is a well-formed object, so
  // its length is the one reason to refuse it.
  const std::string head = R"({"txtGold": ")";
  return head + std::string((std::size_t{16} << 20) + 1 - head.size() - 2, '1') + "\"}";
}

class CliBadJson : public ::testing::TestWithParam<BadJsonRow> {};

// Input that no object of the fields could be: the run says so in one line, before the
// usual pointer to --help, and the state is not touched.
TEST_P(CliBadJson, IsAUsageErrorOfOneLineAndLeavesTheStateAlone) {
  const BadJsonRow& row = GetParam();
  const Scene scene(Kind::Regular);
  // Made here, not kept in the table: until a program started from this process runs, its
  // memory is this one's, and other tests measure the memory of the programs they start.
  std::optional<std::string> input = row.input.empty() ? pastTheLimit() : row.input;
  std::string from = "-";
  if (row.fromFile) {
    from = scene.file() + ".json";
    // The stream is a temporary and closes at the end of the statement, so the whole text is on
    // disk before the program starts.
    std::ofstream(from, std::ios::binary) << *input;
    // With the input given in the file, nothing is passed on standard input, so the message can
    // only come from reading the file.
    input.reset();
  }
  // A valid assignment is added on purpose: if the run went on after the bad JSON, the level would
  // be written and the comparison with before() would fail.
  const CliResult result = scene.run({"set", "{FILE}", "--from", from, "txtLevel=5"}, input);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, "");
  const auto lines = result.errLines();
  // Fatal, because the two lines are indexed next. The count also proves that control characters
  // from the input were escaped, since a raw line break in a key would split the message.
  ASSERT_EQ(lines.size(), 2U) << result.err;
  EXPECT_TRUE(lines[0].starts_with("quillmere-state: " + scene.withFile(row.message))) << lines[0];
  EXPECT_EQ(lines[1], "quillmere-state: Run with --help for more information.");
  EXPECT_EQ(scene.now(), scene.before());
}

// NulInAKey spells the NUL as a JSON escape, so it appears once the key is parsed and is printed
// as \x00. NulAfterTheObject puts a real NUL into the input and adds it as a character, since a C
// string would end there; the object before it has 16 bytes, so the NUL is at byte 16 counted from
// 0. 1e400 is beyond the largest double, about 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Inputs, CliBadJson,
    ::testing::Values(
        BadJsonRow{"NumberBeyondADouble", R"({"chkStatus": 1e400})",
                   "standard input: not one JSON object: number overflow parsing '1e400'"},
        BadJsonRow{"NegativeNumberBeyondADouble", R"({"txtGold": -1e999})",
                   "standard input: not one JSON object: number overflow parsing '-1e999'"},
        BadJsonRow{"NulInAKey", R"({"txt\u0000Gold": "5"})",
                   "standard input: 'txt\\x00Gold' is not a member of the editor's fields"},
        BadJsonRow{"EscapeInAKey", R"({"txt\u001b[2JGold\n": "5"})",
                   "standard input: 'txt\\x1b[2JGold\\n' is not a member of the editor's fields"},
        BadJsonRow{"NulAfterTheObject", std::string(R"({"txtGold": "5"})") + '\0' + "garbage",
                   "standard input: not one JSON object: a NUL byte at byte 16"},
        BadJsonRow{"TextAfterTheObject", R"({"txtGold": "5"} {"txtLevel": "6"})",
                   "standard input: not one JSON object: parse error at line 1, column"},
        BadJsonRow{"InputPastTheLimit", "", "standard input: it is longer than 16 MiB"},
        BadJsonRow{"FilePastTheLimit", "", "'{FILE}.json': it is longer than 16 MiB", true}),
    RowName());

// The synopsis lines are searched for in the help, while the version text is compared as a whole.
// A change of an option in the program therefore has to be repeated here.
TEST(CliHelp, HelpShowsTheInterfaceAndVersionTheReleaseBothExitingZero) {
  const CliLauncher launcher;
  const CliResult help = launcher.run({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* line :
       {"quillmere-state show [--json] [--verbose] [--wait SECONDS] FILE|-",
        "quillmere-state set [--json] [--dry-run] [--all-fields] [--strict] [--verbose]\n"
        "      [--wait SECONDS] [--backup[=SUFFIX] | --output OUTPUT [--force]]\n"
        "      [--raw] [--from JSON] FILE [ASSIGNMENT...]",
        "quillmere-state diff [--json] [--wait SECONDS] A B",
        "quillmere-state list [--json] [items|scenario-items|weapons|armors|fields]",
        "quillmere-state --help | --version"}) {
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  }
  const CliResult version = launcher.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("quillmere-state ") + QUILL_VERSION +
                             "\nCopyright (C) 2026 Quillmere Editor developers\nLicense " +
                             QUILL_LICENSE + ": GNU GPL version 3 or later, with NO WARRANTY.\n");
  // FILE is required for set, yet asking for its help without one must succeed, so the help has to
  // be handled before the arguments are checked.
  EXPECT_EQ(launcher.run({"set", "--help"}).status, 0);
}

struct HelpRow {
  const char* name;
  Args args;
  std::vector<std::string> holds;  // texts the help must hold
};

void PrintTo(const HelpRow& row, std::ostream* out) {
  *out << row.name;
}

class CliCommandHelp : public ::testing::TestWithParam<HelpRow> {};

// Each help fits a terminal of 80 columns, says what its command takes, and leaves the
// synopsis of every command to the program's own help.
TEST_P(CliCommandHelp, FitsEightyColumnsAndHoldsItsOwnCommandOnly) {
  const HelpRow& row = GetParam();
  const CliResult help = CliLauncher().run(row.args);
  EXPECT_EQ(help.status, 0);
  // The width is measured in bytes, which equals columns as long as the help is plain ASCII.
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80U) << line;
  for (const std::string& text : row.holds)
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  // Commands have two arguments, such as "show --help", and the program's own help has one. The
  // synopsis line is allowed in the latter alone.
  if (row.args.size() > 1) {
    EXPECT_EQ(help.out.find("quillmere-state --help | --version"), std::string::npos)
        << "a command's help repeats the program's synopsis";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CliCommandHelp,
    ::testing::Values(HelpRow{"Program", {"--help"}, {"quillmere-state COMMAND --help"}},
                      HelpRow{"Show", {"show", "--help"}, {"FILE - reads the state", "--wait"}},
                      HelpRow{"Set",
                              {"set", "--help"},
                              {"--from JSON", "cboItems[0..22]", "cmdMed", "--backup", "--strict",
                               "list fields"}},
                      HelpRow{"List", {"list", "--help"}, {"fields"}},
                      HelpRow{"Diff", {"diff", "--help"}, {"1 when they do not"}}),
    RowName());

// entries is the exact number of rows expected, while lines holds samples. The samples spell out
// the tabs between code, name and slots.
struct ListRow {
  const char* name;
  Args args;
  std::size_t entries;
  std::vector<std::string> lines;  // lines the table must hold
};

void PrintTo(const ListRow& row, std::ostream* out) {
  *out << row.name;
}

class CliList : public ::testing::TestWithParam<ListRow> {};

// Splits the table into columns first and then uses them to check the JSON, entry by entry. Both
// forms must therefore list the same entries in the same order, and the text of an entry must be
// its code, a dash and its name, the form that set accepts.
TEST_P(CliList, PrintsEachEntryWithItsCodeNameAndSlotsAsTableAndJson) {
  const ListRow& row = GetParam();
  const CliLauncher launcher;

  const CliResult table = launcher.run(concat({"list"}, row.args));
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.err, "");
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(table.out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> columns;
    std::istringstream fields(line);
    for (std::string column; std::getline(fields, column, '\t');)
      columns.push_back(column);
    // Not fatal, so a malformed line is reported together with its text. The use of at further
    // down throws if a column is missing there.
    EXPECT_EQ(columns.size(), 3U) << line;
    rows.push_back(columns);
  }
  EXPECT_EQ(rows.size(), row.entries);
  for (const std::string& line : row.lines)
    EXPECT_NE(table.out.find(line + "\n"), std::string::npos) << line;

  const CliResult json = launcher.run(concat({"list", "--json"}, row.args));
  EXPECT_EQ(json.status, 0);
  const Json entries = parseJson(json);
  ASSERT_TRUE(entries.is_array());
  // Fatal, because the loop indexes both lists with one counter.
  ASSERT_EQ(entries.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& entry = entries[i];
    SCOPED_TRACE(entry.dump());
    EXPECT_EQ(keysOf(entry), (std::vector<std::string>{"code", "name", "text", "list"}));
    EXPECT_EQ(std::to_string(entry["code"].get<int>()), rows[i].at(0));
    EXPECT_EQ(entry["name"], rows[i].at(1));
    EXPECT_EQ(entry["text"], rows[i].at(0) + "-" + rows[i].at(1));
    // Without an argument all the lists are printed together and there is no single name to
    // compare with.
    if (!row.args.empty()) {
      EXPECT_EQ(entry["list"], row.args.front());
    }
  }
}

// The total of 102 is the sum of the four lists, 11 + 45 + 25 + 21. An entry added to one of them
// changes its own row and the first one.
INSTANTIATE_TEST_SUITE_P(
    Lists, CliList,
    ::testing::Values(ListRow{"All",
                              {},
                              102,
                              {"16\tS. Bulb\tcboItems[0..10]", "75\tSewer Key\tcboItems[11..22]",
                               "139\tSlvrPike\tcboWeapons[0..11]", "182\tRags\tcboArmors[0..11]"}},
                      ListRow{"Items",
                              {"items"},
                              11,
                              {"16\tS. Bulb\tcboItems[0..10]", "26\tLife Potion\tcboItems[0..10]"}},
                      ListRow{"ScenarioItems",
                              {"scenario-items"},
                              45,
                              {"79\tMatis's Painting\tcboItems[11..22]"}},
                      ListRow{"Weapons", {"weapons"}, 25, {"150\tX-Spear\tcboWeapons[0..11]"}},
                      ListRow{"Armors", {"armors"}, 21, {"168\tMonkRobe\tcboArmors[0..11]"}}),
    RowName());

// A state that differs from settledState in every record byte a save writes, so that a
// round trip between the two shows in every field.
std::vector<std::uint8_t> otherState() {
  // Takes the next seed so that the filler differs as well, the magic counts included. The weapon
  // slots hold 128 + n with the count 3 where settledState has 139 + n with 9, so a slot that was
  // not copied shows in its code.
  auto bytes = zsnesState(kStateSize, kSeed + 1);
  put(bytes, 4713, {12});
  for (std::size_t n = 0; n < 12; ++n)
    put(bytes, 101459 + 2 * n, {static_cast<std::uint8_t>(128 + n), 3});
  return bytes;
}

// The object with each NAME or NAME[INDEX] of values set to its value.
Json withValues(Json object, const std::map<std::string, Json>& values) {
  // Changes a copy and returns it. "cboWeapons[0]" is split at the bracket into the key and the
  // index 0. A plain key that the object lacks is appended at the end, which is how a row adds
  // "changes" to the output of show.
  for (const auto& [key, value] : values) {
    const auto bracket = key.find('[');
    if (bracket == std::string::npos) {
      object[key] = value;
    } else {
      object[key.substr(0, bracket)][std::stoul(key.substr(bracket + 1))] = value;
    }
  }
  return object;
}

// edits and expected are kept apart because show normalises: the edit "DrgnPike" comes back as
// "146-DrgnPike".
struct FromRow {
  const char* name;
  bool fromFile;                         // --from a file, else standard input
  std::map<std::string, Json> edits;     // changes to the JSON that show printed
  Args assignments;                      // given on the command line after --from
  std::map<std::string, Json> expected;  // the values show prints afterwards
};

void PrintTo(const FromRow& row, std::ostream* out) {
  *out << row.name;
}

class CliFrom : public ::testing::TestWithParam<FromRow> {};

// Takes the fields of one state, edits them and sets them into a different one, through a file or
// standard input. Afterwards the target has to show the source's fields with the expected changes.
// The two states differ at the start, so a member that was not transferred is noticed.
TEST_P(CliFrom, SetsTheMembersThatShowJsonPrintedEditedAsAScriptWould) {
  const FromRow& row = GetParam();
  const Scene source(Kind::Regular, settledState());
  const Scene target(Kind::Regular, otherState());

  // What "show --json a | jq ... | set b --from -" does, with the edit made here.
  const CliResult shown = source.run({"show", "--json", "{FILE}"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // Dumped below with an indent of 2, so the input also shows that set accepts an object spread
  // over many lines.
  const Json object = withValues(parseJson(shown), row.edits);
  const TempDir dir;
  const auto json = dir.file("fields.json");
  const std::string text = object.dump(2);
  writeFile(json, std::vector<std::uint8_t>(text.begin(), text.end()));

  const CliResult set =
      row.fromFile
          ? target.run(
                concat({"set", "--json", "{FILE}", "--from", json.string()}, row.assignments))
          : target.run(concat({"set", "--json", "{FILE}", "--from", "-"}, row.assignments), text);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.err, "");

  // Every member now shows what the edited object says, as normalised by show, except
  // the magic texts, which a save never writes.
  Json expected = withValues(parseJson(shown), row.expected);
  // A second run reads the file again. The output of set alone could be right while the bytes on
  // disk were not, so both are compared with the same expectation.
  const CliResult after = target.run({"show", "--json", "{FILE}"});
  Json actual = parseJson(after);
  // Makes sure that leaving the magic texts out of the comparison is justified: they do differ
  // between the states, and the set has not carried them over. If the two fills ever agreed there,
  // this line would fail without a fault in the program.
  EXPECT_NE(actual["txtMagic"], expected["txtMagic"]) << "the magic texts are never saved";
  actual.erase("txtMagic");
  expected.erase("txtMagic");
  EXPECT_EQ(actual, expected);
  Json printed = parseJson(set);
  printed.erase("txtMagic");
  EXPECT_EQ(printed, expected) << "set prints what the reload finds";
}

INSTANTIATE_TEST_SUITE_P(
    RoundTrips, CliFrom,
    ::testing::Values(FromRow{"Unchanged", false, {}, {}, {}},
                      FromRow{"GoldAndWeaponByName",
                              false,
                              {{"txtGold", "50000"}, {"cboWeapons[0]", "DrgnPike"}},
                              {},
                              {{"txtGold", "50000"}, {"cboWeapons[0]", "146-DrgnPike"}}},
                      FromRow{"FromAFile",
                              true,
                              {{"txtLevel", "42"}, {"cboArmors[3]", nullptr}},
                              {},
                              {{"txtLevel", "42"}, {"cboArmors[3]", nullptr}}},
                      FromRow{"CommandLineAfterTheObject",
                              false,
                              {{"txtLevel", "42"}, {"txtLuck", "7"}},
                              {"txtLevel=43"},
                              {{"txtLevel", "43"}, {"txtLuck", "7"}}},
                      FromRow{"KeysOfTheOutputAlonePassedOver",
                              false,
                              {{"changes",
                                Json::array({Json{{"offset", 4713}, {"old", 1}, {"new", 2}}})},
                               {"format", "zsnes"},
                               {"txtLevel", "9"}},
                              {},
                              {{"txtLevel", "9"}}}),
    RowName());

TEST(CliFrom, AnObjectWithSomeKeysLeavesTheOthersAsLoaded) {
  const Scene target(Kind::Regular, otherState());
  const CliResult before = target.run({"show", "--json", "{FILE}"});
  // Leaves out most members and mixes the accepted forms in one array: null clears a slot, and a
  // code, a whole entry text and a name in lower case each pick an entry.
  const CliResult set = target.run({"set", "--json", "{FILE}", "--from", "-"},
                                   R"({"chkStatus": 1, "cboWeapons": [null, "129", "130-Ra Spear",
                                       "rocspear", "132", "133", "134", "136", "137", "139",
                                       "140", "141"]})");
  EXPECT_EQ(set.status, 0) << set.err;
  // Starts from what the state showed before, so each key that the object did not name is checked
  // for having stayed the same.
  Json expected = parseJson(before);
  expected["chkStatus"] = 1;
  expected["cboWeapons"] =
      Json::array({nullptr, "129-CrySpear", "130-Ra Spear", "131-RocSpear", "132-Sticker",
                   "133-Neo Fang", "134-Ice Pick", "136-BrnzPike", "137-LightRod", "139-SlvrPike",
                   "140-FirePike", "141-Trident"});
  EXPECT_EQ(parseJson(set), expected);
}

// expected lists the members that should differ from the output before the set. An empty map means
// that the input is accepted and changes nothing shown.
struct FormRow {
  const char* name;
  std::string input;                     // the object that --from - reads
  std::map<std::string, Json> expected;  // the values show prints afterwards
  std::string note = {};                 // the line on standard error, if any
};

void PrintTo(const FormRow& row, std::ostream* out) {
  *out << row.name;
}

class CliFromForms : public ::testing::TestWithParam<FormRow> {};

// The forms a script writes without reading show's output first: numbers for texts,
// booleans for checks, some slots of a list by their index. Every member the object does
// not name keeps what the load found.
TEST_P(CliFromForms, TakesTheValueAsAScriptWritesItAndKeepsWhatItDoesNotName) {
  const FormRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());
  const CliResult before = scene.run({"show", "--json", "{FILE}"});
  ASSERT_EQ(before.status, 0) << before.err;

  const CliResult set = scene.run({"set", "--json", "{FILE}", "--from", "-"}, row.input);
  EXPECT_EQ(set.status, 0) << set.err;
  // The whole of standard error is compared, so a row without a note also proves that the form is
  // taken silently.
  EXPECT_EQ(set.err, row.note.empty() ? "" : "quillmere-state: " + row.note + "\n");

  EXPECT_EQ(parseJson(set), withValues(parseJson(before), row.expected));
}

// CheckAsFalse and NoSlotsOfAList expect nothing because the check was 0 already and an empty
// object names no slot. In SlotIndexWithLeadingZero the key "01" is read as a number and means
// slot 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, CliFromForms,
    ::testing::Values(
        FormRow{"TextAsNumber", R"({"txtGold": 60000})", {{"txtGold", "60000"}}},
        FormRow{"TextsAsNumbers",
                R"({"txtLevel": 42, "txtHPL": 300, "txtLuck": 0})",
                {{"txtLevel", "42"}, {"txtHPL", "300"}, {"txtLuck", "0"}}},
        FormRow{"TextAsFraction",
                R"({"txtLuck": 7.5})",
                {{"txtLuck", "8"}},
                "txtLuck=7.5 is stored as 8: the number is rounded to a whole one"},
        FormRow{"NumberPastTheMaximum",
                R"({"txtGold": 99999999})",
                {{"txtGold", "99999"}},
                "txtGold=99999999 is stored as 99999: the field's maximum is 99999"},
        FormRow{"CheckAsTrue", R"({"chkStatus": true})", {{"chkStatus", 1}}},
        FormRow{"CheckAsFalse", R"({"chkStatus": false})", {}},
        FormRow{"SomeSlotsOfAList",
                R"({"cboItems": {"3": "17-M. Bulb", "20": "sewer key"}})",
                {{"cboItems[3]", "17-M. Bulb"}, {"cboItems[20]", "75-Sewer Key"}}},
        FormRow{"SlotClearedByIndex", R"({"cboArmors": {"0": null}})", {{"cboArmors[0]", nullptr}}},
        FormRow{"NoSlotsOfAList", R"({"cboWeapons": {}})", {}},
        FormRow{"SomeChecksByIndex",
                R"({"chkSItems": {"1": true, "4": 1}})",
                {{"chkSItems[1]", 1}, {"chkSItems[4]", 1}}},
        FormRow{"SlotIndexWithLeadingZero",
                R"({"cboWeapons": {"01": "DrgnPike"}})",
                {{"cboWeapons[1]", "146-DrgnPike"}}}),
    RowName());

// An empty note can mean two things, told apart by status: with 0 the value is stored as typed,
// and with 1 the save refuses it as a failed step.
struct NoteRow {
  const char* name;
  std::string assignment;
  std::string note;   // the line on standard error after the program's name; empty for none
  std::string shown;  // what show then prints for the member
  int status = 0;
};

void PrintTo(const NoteRow& row, std::ostream* out) {
  *out << row.name;
}

class CliStoredNote : public ::testing::TestWithParam<NoteRow> {};

// A value that the field's rule or the save's reading stores otherwise is named, one
// line each, and what the line says is what the state then holds; --strict refuses the
// run before the file is touched.
TEST_P(CliStoredNote, SaysWhatTheFieldStoresAndStrictRefusesIt) {
  const NoteRow& row = GetParam();
  const auto member = row.assignment.substr(0, row.assignment.find('='));
  {
    SCOPED_TRACE("--strict");
    // The strict run gets a scene of its own in this block, so whatever it writes cannot affect
    // the second half of the test.
    const Scene scene(Kind::Regular, settledState());
    const CliResult strict = scene.run({"set", "--strict", "{FILE}", row.assignment});
    // Without a note --strict has nothing to object to, and the run must end as it would without
    // the option. For RefusedByTheSave that is status 1, not the 2 of a usage error.
    if (row.note.empty()) {
      EXPECT_EQ(strict.status, row.status) << strict.err;
    } else {
      EXPECT_EQ(strict.status, 2);
      EXPECT_EQ(strict.out, "");
      EXPECT_EQ(strict.errLines(),
                (std::vector<std::string>{
                    "quillmere-state: " + row.note,
                    "quillmere-state: --strict: nothing is written while a value would be "
                    "stored otherwise",
                    "quillmere-state: Run with --help for more information."}));
      EXPECT_EQ(scene.now(), scene.before());
    }
  }
  // The same assignment on a fresh state without --strict: now the value is stored in its changed
  // form, the note appears as a remark, and the status stays 0.
  const Scene scene(Kind::Regular, settledState());
  const CliResult set = scene.run({"set", "--json", "{FILE}", row.assignment});
  EXPECT_EQ(set.status, row.status);
  if (!row.note.empty()) {
    EXPECT_EQ(set.errLines(), std::vector<std::string>{"quillmere-state: " + row.note});
  } else if (row.status == 0) {
    EXPECT_EQ(set.err, "");
  }
  // Read by a separate run, so the value named in the note is compared with what the file holds
  // and not with what set claims.
  const Json after = parseJson(scene.run({"show", "--json", "{FILE}"}));
  const auto bracket = member.find('[');
  if (bracket == std::string::npos) {
    EXPECT_EQ(after[member], row.shown);
  } else {
    EXPECT_EQ(after[member.substr(0, bracket)][std::stoul(member.substr(bracket + 1))], row.shown);
  }
}

// CutThenRead shows the order of the rules: "4O5" is first cut to the two characters "4O", then
// read up to the letter O, which gives 4. Gold of -5 is held at 0 with a note, while a level of -5
// is refused, so the 37 of the settled state remains.
INSTANTIATE_TEST_SUITE_P(
    Values, CliStoredNote,
    ::testing::Values(
        NoteRow{"AsTyped", "txtLevel=42", "", "42"},
        NoteRow{"LeadingZeros", "txtLuck=007", "", "7"},
        NoteRow{"CutToTheLength", "txtLevel=123",
                "txtLevel=123 is stored as 12: the field holds two digits", "12"},
        NoteRow{"HeldToTheMaximum", "txtGold=99999999",
                "txtGold=99999999 is stored as 99999: the field's maximum is 99999", "99999"},
        NoteRow{"ByteHeldToItsMaximum", "txtLuck=300",
                "txtLuck=300 is stored as 255: the field's maximum is 255", "255"},
        NoteRow{"NegativeHeldAtZero", "txtGold=-5",
                "txtGold=-5 is stored as 0: a negative value is held at 0", "0"},
        NoteRow{"TextAfterTheNumber", "txtLevel=4O",
                "txtLevel=4O is stored as 4: '4O' reads as the number 4", "4"},
        NoteRow{"WordWithTextAfterTheNumber", "txtHPL=12abc",
                "txtHPL=12abc is stored as 12: '12abc' reads as the number 12", "12"},
        NoteRow{"NoNumber", "txtStr=ab",
                "txtStr=ab is stored as 0: 'ab' is no number, which "
                "counts as 0",
                "0"},
        NoteRow{"Empty", "txtPDef=", "txtPDef= is stored as 0: the empty text counts as 0", "0"},
        NoteRow{"Fraction", "txtLuck=7.5",
                "txtLuck=7.5 is stored as 8: the number is rounded to a whole one", "8"},
        NoteRow{"Hexadecimal", "txtDefense=&H10",
                "txtDefense=&H10 is stored as 16: '&H10' reads as the number 16", "16"},
        NoteRow{"CutThenRead", "txtLevel=4O5",
                "txtLevel=4O5 is stored as 4: the field holds two digits; '4O' reads as the "
                "number 4",
                "4"},
        // The save refuses a level it cannot store and says so as a failed step.
        NoteRow{"RefusedByTheSave", "txtLevel=-5", "", "37", 1}),
    RowName());

// error is filled for the rows of unknown names and decides which half of the test runs; expected
// is not used for them.
struct NameRow {
  const char* name;
  Args assignments;                      // after set --json FILE
  std::optional<std::string> input;      // the object of --from -, if any
  std::map<std::string, Json> expected;  // the values set then prints
  std::string error = {};                // for a usage error, the start of its line
};

void PrintTo(const NameRow& row, std::ostream* out) {
  *out << row.name;
}

class CliNames : public ::testing::TestWithParam<NameRow> {};

// A member is named by its control name or its readable one, in any case, on the command
// line and in --from; the output keeps the control names. A name of no member is a usage
// error that suggests the closest names.
TEST_P(CliNames, TakeEitherNameInAnyCaseAndSuggestTheClosestForATypo) {
  const NameRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());
  const CliResult before = scene.run({"show", "--json", "{FILE}"});
  Args args = concat({"set", "--json", "{FILE}"}, row.assignments);
  // --from - is appended only when the row has an object. An empty optional leaves the arguments
  // as they are, so the run does not wait for input that the row does not give.
  if (row.input) args = concat(args, {"--from", "-"});
  const CliResult set = scene.run(args, row.input);
  if (!row.error.empty()) {
    EXPECT_EQ(set.status, 2);
    ASSERT_FALSE(set.errLines().empty());
    // The 17 is the length of "quillmere-state: ". Cutting the line there compares its beginning
    // alone, so a row may stop before the end of the message.
    EXPECT_EQ(set.errLines()[0].substr(0, row.error.size() + 17), "quillmere-state: " + row.error);
    EXPECT_EQ(scene.now(), scene.before());
    return;
  }
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(parseJson(set), withValues(parseJson(before), row.expected));
}

// The output side has the control names throughout, even where the input used "max-hp" or "GOLD".
// A suggestion gives both names, as in "txtGold (gold)", and a name that is close to nothing gets
// the pointer to the list without a suggestion.
INSTANTIATE_TEST_SUITE_P(
    Names, CliNames,
    ::testing::Values(
        NameRow{"ControlNameInUpperCase", {"TXTLEVEL=42"}, {}, {{"txtLevel", "42"}}},
        NameRow{"ControlNameInLowerCase",
                {"cboweapons[0]=drgnpike"},
                {},
                {{"cboWeapons[0]", "146-DrgnPike"}}},
        NameRow{
            "ReadableNames",
            {"level=42", "gold=60000", "max-hp=500", "magistones=12"},
            {},
            {{"txtLevel", "42"}, {"txtGold", "60000"}, {"txtHPR", "500"}, {"txtMagStones", "12"}}},
        NameRow{"ReadableNameInAnyCase",
                {"Max-HP=500", "LUCK=9"},
                {},
                {{"txtHPR", "500"}, {"txtLuck", "9"}}},
        NameRow{"ReadableNameWithAnIndex", {"Items[3]=17"}, {}, {{"cboItems[3]", "17-M. Bulb"}}},
        NameRow{"ReadableKeysInJson",
                {},
                R"({"GOLD": 60000, "weapons": {"0": "156"}, "Status-OK": true})",
                {{"txtGold", "60000"}, {"cboWeapons[0]", "156-HeroPike"}, {"chkStatus", 1}}},
        NameRow{"TypoOfAControlName",
                {"txtGld=4"},
                {},
                {},
                "'txtGld' is not a member of the editor's fields; closest: txtGold (gold); "
                "'quillmere-state list fields' shows them all"},
        NameRow{"TypoOfAReadableName",
                {"lvl=4"},
                {},
                {},
                "'lvl' is not a member of the editor's fields; closest: txtLevel (level);"},
        NameRow{"TypoWithAnIndex",
                {"weapns[0]=156"},
                {},
                {},
                "'weapns' is not a member of the editor's fields; closest: cboWeapons (weapons)"},
        NameRow{"SwappedLetters",
                {"txtLcuk=4"},
                {},
                {},
                "'txtLcuk' is not a member of the editor's fields; closest: txtLuck (luck)"},
        NameRow{"FarFromEveryName",
                {"zzzzzzzz=4"},
                {},
                {},
                "'zzzzzzzz' is not a member of the editor's fields; 'quillmere-state list "
                "fields' shows them all"},
        NameRow{"TypoOfAKeyInJson",
                {},
                R"({"gol": 3})",
                {},
                "standard input: 'gol' is not a member of the editor's fields; closest: txtGold "
                "(gold)"}),
    RowName());

// Every member once, in the record's order, under a readable name of its own.
TEST(CliList, FieldsGiveEveryMemberAReadableNameOfItsOwn) {
  // Reads two listings in step: the members alone, and the fields as readable name, tab and
  // member. A difference in order or a missing line fails at the first place where they part.
  const CliLauncher launcher;
  const CliResult members = launcher.run({"list", "--members"});
  const CliResult fields = launcher.run({"list", "fields"});
  EXPECT_EQ(fields.status, 0);
  std::istringstream memberLines(members.out);
  std::istringstream fieldLines(fields.out);
  std::set<std::string> readable;
  for (std::string member, line; std::getline(memberLines, member);) {
    ASSERT_TRUE(std::getline(fieldLines, line)) << member;
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    EXPECT_EQ(line.substr(tab + 1), member);
    // insert reports false in second for a name that is already in the set, so two members with
    // the same readable name are caught here.
    EXPECT_TRUE(readable.insert(line.substr(0, tab)).second) << line;
  }
  // 18 is the number of keys in kFieldKeys without "format", which is no member. The size of the
  // JSON list is checked too, since the loop ends with the members and would not see surplus field
  // lines.
  EXPECT_EQ(readable.size(), 18U);
  const Json json = parseJson(launcher.run({"list", "--json", "fields"}));
  ASSERT_EQ(json.size(), 18U);
  // Positions count from 0 in the order of kFieldKeys without "format": txtHPR is 2 and cboItems
  // 11. slots is null for a member that takes no index.
  EXPECT_EQ(json[2], (Json{{"name", "max-hp"}, {"member", "txtHPR"}, {"slots", nullptr}}));
  EXPECT_EQ(json[11], (Json{{"name", "items"}, {"member", "cboItems"}, {"slots", 23}}));
}

// backup is empty both when nothing had to be written and when the copy failed; status and error
// tell the two apart.
struct BackupRow {
  const char* name;
  Args args;           // "{FILE}" stands for the state
  std::string backup;  // the suffix of the copy expected; empty when none is made
  int status = 0;
  std::string error = {};  // the line on standard error, after the program's name
};

void PrintTo(const BackupRow& row, std::ostream* out) {
  *out << row.name;
}

class CliBackup : public ::testing::TestWithParam<BackupRow> {};

// --backup keeps the state as it was, with its mode, owner and times, beside it, before
// the first write and only when the set writes; a copy that cannot be made stops the set.
TEST_P(CliBackup, KeepsTheStateAsItWasWithItsMetadataBeforeAWrite) {
  const BackupRow& row = GetParam();
  const Scene scene(Kind::Regular, settledState());
  namespace fs = std::filesystem;
  // A mode that differs from the usual default for new files, so a copy made without carrying the
  // mode over would be noticed.
  fs::permissions(scene.file(), fs::perms(0640));
  // The access time is the load's own, which reads the state before the copy is made.
  const struct timespec times[2] = {{1'000'000'000, 123'456'789}, {1'200'000'000, 987'654'321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, scene.file().c_str(), times, 0), 0);
  struct stat before {};
  // Taken after the mode and the times are set and before the run, since the save itself changes
  // the modification time of the state.
  ASSERT_EQ(::stat(scene.file().c_str(), &before), 0);
  // An older copy of that name is replaced.
  writeFile(scene.file() + ".old", {1, 2, 3});

  const CliResult result = scene.run(row.args);
  EXPECT_EQ(result.status, row.status) << result.err;
  if (!row.error.empty()) {
    EXPECT_EQ(result.errLines(),
              std::vector<std::string>{"quillmere-state: " + scene.withFile(row.error)});
    EXPECT_EQ(scene.now(), scene.before()) << "nothing is written without its copy";
  }
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(fs::path(scene.file()).parent_path())) {
    (void)entry;
    ++files;
  }
  if (row.backup.empty()) {
    EXPECT_EQ(files, 2U) << "no copy and no temporary file";
    return;
  }
  const std::string copy = scene.file() + row.backup;
  // Two files plus the copy make three, except that a copy named ".old" takes the place of the
  // existing file. A leftover temporary file would raise either count.
  EXPECT_EQ(files, row.backup == ".old" ? 2U : 3U) << "no temporary file is left";
  // The copy must hold the bytes from before the edit. The comparison would fail if the copy were
  // made after the first write.
  EXPECT_EQ(readFile(copy), scene.original());
  struct stat kept {};
  ASSERT_EQ(::stat(copy.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode, before.st_mode);
  EXPECT_EQ(kept.st_uid, before.st_uid);
  EXPECT_EQ(kept.st_gid, before.st_gid);
  EXPECT_EQ(kept.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(kept.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // A hard link, or the state renamed to the backup's name, would keep the inode number and pass
  // all the checks above.
  EXPECT_NE(kept.st_ino, before.st_ino) << "a copy, not another name of the state";
}

// level=37 is the value already stored, so NothingWritten needs no copy, while --all-fields writes
// in any case and so needs one. The suffix "/copy" makes a path below the state, which is a
// regular file and not a folder, so creating the copy fails with "Not a directory" for root as
// well.
INSTANTIATE_TEST_SUITE_P(
    Backups, CliBackup,
    ::testing::Values(
        // A bare --backup takes no word after it: the next one is still FILE.
        BackupRow{"DefaultSuffix", {"set", "--backup", "{FILE}", "level=42"}, "~"},
        BackupRow{"OwnSuffix", {"set", "--backup=.bak", "{FILE}", "gold=60000"}, ".bak"},
        BackupRow{"OlderCopyReplaced", {"set", "{FILE}", "--backup=.old", "luck=9"}, ".old"},
        BackupRow{"NothingWritten", {"set", "--backup", "{FILE}", "level=37"}, ""},
        BackupRow{"AllFieldsWriteWhatIsUnchanged",
                  {"set", "--backup", "--all-fields", "{FILE}", "level=37"},
                  "~"},
        BackupRow{"CopyThatCannotBeMade",
                  {"set", "--backup=/copy", "{FILE}", "level=42"},
                  "",
                  1,
                  "cannot back up '{FILE}': cannot make a new file beside '{FILE}/copy' (Not a "
                  "directory); nothing was written"}),
    RowName());

// lines decides the expected status too: no lines means equal states and status 0, any line means
// 1.
struct DiffRow {
  const char* name;
  Args edits;                      // made to the second state before the diff
  std::vector<std::string> lines;  // what diff prints
  Json json;                       // what diff --json prints
};

void PrintTo(const DiffRow& row, std::ostream* out) {
  *out << row.name;
}

class CliDiff : public ::testing::TestWithParam<DiffRow> {};

// diff lists the fields whose values differ, under the control names, and exits as
// diff(1) does: 0 for equal states, 1 for unequal ones.
TEST_P(CliDiff, ListsTheFieldsThatDifferAndExitsAsDiffDoes) {
  const DiffRow& row = GetParam();
  const Scene a(Kind::Regular, settledState());
  const Scene b(Kind::Regular, settledState());
  if (!row.edits.empty()) {
    // Fatal, since a failed edit would leave the two states equal and the later failures would
    // point at diff instead of set.
    ASSERT_EQ(b.run(concat({"set", "{FILE}"}, row.edits)).status, 0);
  }
  const int differ = row.lines.empty() ? 0 : 1;

  // Both scenes have their own file, but run replaces "{FILE}" with that of a alone. The path of b
  // is therefore passed as it is.
  const CliResult table = a.run({"diff", "{FILE}", b.file()});
  EXPECT_EQ(table.status, differ) << table.err;
  EXPECT_EQ(table.err, "");
  std::string expected;
  for (const std::string& line : row.lines)
    expected += line + "\n";
  EXPECT_EQ(table.out, expected);
  const CliResult json = a.run({"diff", "--json", "{FILE}", b.file()});
  EXPECT_EQ(json.status, differ);
  EXPECT_EQ(parseJson(json), row.json);
}

// A text field is given as it is shown, and a cleared slot appears as "(none)" in the table and as
// null in the JSON. Nothing but the differing members is listed, so the equal states give no
// output and an empty array.
INSTANTIATE_TEST_SUITE_P(
    States, CliDiff,
    ::testing::Values(
        DiffRow{"Equal", {}, {}, Json::array()},
        DiffRow{"OneText",
                {"gold=60000"},
                {"txtGold\t54321\t60000"},
                Json::array({{{"member", "txtGold"}, {"a", "54321"}, {"b", "60000"}}})},
        DiffRow{"SlotsClearedAndChanged",
                {"cboWeapons[0]=", "cboArmors[11]=Rags"},
                {"cboWeapons[0]\t139-SlvrPike\t(none)", "cboArmors[11]\t172-VestArmr\t182-Rags"},
                Json::array(
                    {{{"member", "cboWeapons[0]"}, {"a", "139-SlvrPike"}, {"b", nullptr}},
                     {{"member", "cboArmors[11]"}, {"a", "172-VestArmr"}, {"b", "182-Rags"}}})}),
    RowName());

// A state that cannot be read is no difference: the cause, and status 2 as diff(1) has.
TEST(CliDiff, AStateThatCannotBeReadExitsTwo) {
  // show prints what it can read of a short state and exits with 1. For diff, 1 would mean that
  // the states differ, so a state read in part has to end with 2 and print nothing. Both orders of
  // the arguments are tried, since either state may be the unreadable one.
  const Scene a(Kind::Regular, settledState());
  for (const Kind kind : {Kind::Missing, Kind::Short}) {
    const Scene b(kind);
    SCOPED_TRACE(kind == Kind::Missing ? "missing" : "short");
    for (const Args& args : {Args{"diff", "{FILE}", b.file()}, Args{"diff", b.file(), "{FILE}"}}) {
      const CliResult result = a.run(args);
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      EXPECT_FALSE(result.err.empty());
    }
  }
}

struct InputRow {
  const char* name;
  std::size_t size;  // of the state given on standard input
  int status;
};

void PrintTo(const InputRow& row, std::ostream* out) {
  *out << row.name;
}

class CliStandardInput : public ::testing::TestWithParam<InputRow> {};

// The same bytes are given once as a file and once through standard input, and output, messages
// and status must agree. The messages are compared unchanged, so for these lengths they cannot
// mention which of the two sources was read.
TEST_P(CliStandardInput, ShowsAStateOfAnyLengthAsShowsTheSameFile) {
  const InputRow& row = GetParam();
  auto bytes = settledState();
  bytes.resize(row.size, 0x5A);
  const Scene scene(Kind::Regular, bytes);
  // A std::string built from the range keeps the NUL bytes of the state, which a C string would
  // end at.
  const std::string input(bytes.begin(), bytes.end());

  // --json compares the values and --verbose the table and the full list of failed steps, which
  // matters for the two inputs that are too short.
  for (const char* format : {"--json", "--verbose"}) {
    SCOPED_TRACE(format);
    const CliResult fromFile = scene.run({"show", format, "{FILE}"});
    const CliResult piped = scene.run({"show", format, "-"}, input);
    EXPECT_EQ(piped.status, row.status) << piped.err;
    EXPECT_EQ(fromFile.status, row.status);
    EXPECT_EQ(piped.out, fromFile.out);
    EXPECT_EQ(piped.err, fromFile.err);
  }
}

// 5200 bytes hold the hero record but not the inventory, and 0 bytes hold nothing at all. Both end
// with 1, so an empty input counts as a state with failed steps and not as a usage error.
INSTANTIATE_TEST_SUITE_P(Lengths, CliStandardInput,
                         ::testing::Values(InputRow{"StateSize", kStateSize, 0},
                                           InputRow{"Short", 5200, 1}, InputRow{"Empty", 0, 1}),
                         RowName());

// Standard input cannot be assumed to allow jumps to an offset, so the program has to get past the
// bytes that it does not need without storing them. The state lies at the front and the rest is
// zeros.
TEST(CliStandardInput, TakesAGibibyteOfInputInBoundedMemory) {
  const TempDir dir;
  const auto path = dir.file("large.zs1");
  writeFile(path, settledState());
  // Sparse: the zeros after the state take no room.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  CliLauncher launcher;
  launcher.measureMemory = true;
  // The launcher connects the file itself as standard input, so the test does not have to hold a
  // gibibyte in a string.
  launcher.inputFile = path;

  const CliResult piped = launcher.run({"show", "--json", "-"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  // The output for the same file given by its path is the reference, so the limit on memory cannot
  // be met by dropping part of the state.
  EXPECT_EQ(piped.out, CliLauncher{}.run({"show", "--json", path.string()}).out);
  EXPECT_LT(piped.maxResidentKiB, 64 * 1024) << "the input is not kept whole";
}

}  // namespace
}  // namespace quill::testing
