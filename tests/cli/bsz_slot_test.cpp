// --slot on the archives that the standalone bsnes v115 wrote (tests/data/bsnes-bsz): set
// edits the member chosen and nothing else, show and set name the member they read, and a
// member that the file does not hold is one line that names those it does.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "cli_scene.h"
#include "container_fixtures.h"
#include "fixtures.h"
#include "formats/state_codec.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

// plain.bsz holds these, in this order; its newest quick slot is slot 1, saved again
// after slot 2.
const std::vector<std::string> kPlainMembers{"Quick/Slot 2.bst", "Quick/Slot 1.bst",
                                             "Quick/Undo.bst"};
constexpr std::size_t kLevelInWram = 0x656;

std::uint32_t le(const ByteVector& bytes, std::size_t at, unsigned width) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i)
    value |= std::uint32_t{bytes.at(at + i)} << (8U * i);
  return value;
}

// A ZIP cut into its parts: each member's local header (with its name) and bytes, each
// directory entry, the end record, and where each local header starts.
struct ZipParts {
  std::vector<ByteVector> headers;
  std::vector<ByteVector> data;
  std::vector<std::size_t> locals;
  std::vector<ByteVector> entries;
  ByteVector end;
};

ByteVector slice(const ByteVector& bytes, std::size_t from, std::size_t size) {
  EXPECT_LE(from + size, bytes.size());
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + size))};
}

ZipParts zipParts(const ByteVector& zip) {
  ZipParts parts;
  std::size_t pos = 0;
  while (pos + 30 <= zip.size() && le(zip, pos, 4) == 0x04034B50) {
    const std::size_t header = 30 + le(zip, pos + 26, 2);
    const std::size_t size = le(zip, pos + 18, 4);
    parts.locals.push_back(pos);
    parts.headers.push_back(slice(zip, pos, header));
    parts.data.push_back(slice(zip, pos + header, size));
    pos += header + size;
  }
  while (pos + 46 <= zip.size() && le(zip, pos, 4) == 0x02014B50) {
    const std::size_t entry = 46 + le(zip, pos + 28, 2);
    parts.entries.push_back(slice(zip, pos, entry));
    pos += entry;
  }
  parts.end = slice(zip, pos, zip.size() - pos);
  return parts;
}

// The bytes with those of [from, to) set to zero, for comparing all but those.
ByteVector without(ByteVector bytes, std::size_t from, std::size_t to) {
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(to), 0);
  return bytes;
}

// A real archive in a folder of its own.
class Archive {
 public:
  explicit Archive(const std::string& name = "plain.bsz")
      : m_path(m_dir.file("Quillmere.bsz")), m_original(realState("bsnes-bsz", name)) {
    writeFile(m_path, m_original);
  }
  std::string file() const { return m_path.string(); }
  const ByteVector& original() const { return m_original; }
  ByteVector now() const { return readFile(m_path); }
  CliResult run(Args args) const {
    for (std::string& arg : args) {
      if (arg == "{FILE}") arg = file();
    }
    return CliLauncher{}.run(args);
  }

 private:
  TempDir m_dir;
  fs::path m_path;
  ByteVector m_original;
};

struct SlotRow {
  const char* name;
  Args slot;           // the --slot arguments, none for the default
  std::size_t member;  // the member of plain.bsz that the set edits
};

void PrintTo(const SlotRow& row, std::ostream* out) {
  *out << row.name;
}

class CliBszSlot : public ::testing::TestWithParam<SlotRow> {};

// The member chosen gets the new level in its WRAM and nothing else; every other member
// keeps its header, its bytes and its directory entry, and the archive's other bytes
// change only where the edited member's CRC-32 and sizes, and the places after it, are.
TEST_P(CliBszSlot, SetEditsTheChosenMemberAlone) {
  const SlotRow& row = GetParam();
  const Archive archive;
  const std::string& name = kPlainMembers[row.member];
  const CliResult result = archive.run(concat(concat({"set"}, row.slot), {"{FILE}", "level=33"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "txtLevel\t22\t33\n1 field changed in '" + archive.file() +
                            "' (bsnes-bsz, member " + name + ").\n");

  const ByteVector after = archive.now();
  const ZipParts was = zipParts(archive.original());
  const ZipParts now = zipParts(after);
  ASSERT_EQ(was.headers.size(), kPlainMembers.size());
  ASSERT_EQ(now.headers.size(), was.headers.size());
  ASSERT_EQ(now.entries.size(), was.entries.size());
  for (std::size_t m = 0; m < was.headers.size(); ++m) {
    SCOPED_TRACE(kPlainMembers[m]);
    // The directory entry points at the member's header where it now lies.
    EXPECT_EQ(le(now.entries[m], 42, 4), now.locals[m]);
    if (m != row.member) {
      EXPECT_EQ(now.headers[m], was.headers[m]);
      EXPECT_EQ(now.data[m], was.data[m]);
      EXPECT_EQ(without(now.entries[m], 42, 46), without(was.entries[m], 42, 46));
      continue;
    }
    // CRC-32 and the two sizes: header bytes 14 to 26, entry bytes 16 to 28.
    EXPECT_EQ(without(now.headers[m], 14, 26), without(was.headers[m], 14, 26));
    EXPECT_EQ(without(without(now.entries[m], 42, 46), 16, 28),
              without(without(was.entries[m], 42, 46), 16, 28));
    EXPECT_EQ(slice(now.data[m], 0, 4), slice(was.data[m], 0, 4));  // the state's signature
    const std::size_t preview = le(was.data[m], 8, 4);
    EXPECT_EQ(slice(now.data[m], now.data[m].size() - preview, preview),
              slice(was.data[m], was.data[m].size() - preview, preview));
  }
  // The end record moves only with the directory.
  EXPECT_EQ(without(now.end, 16, 20), without(was.end, 16, 20));

  // Decoded (each CRC-32 and size checked), the member differs from bsnes's only at the
  // level, and the others decode as they were.
  for (std::size_t m = 0; m < kPlainMembers.size(); ++m) {
    SCOPED_TRACE(kPlainMembers[m]);
    DecodedState before;
    DecodedState edited;
    ASSERT_TRUE(decodeStateWith(archive.original(), before, {kPlainMembers[m]}));
    const Status status = decodeStateWith(after, edited, {kPlainMembers[m]});
    ASSERT_TRUE(status) << status.cause();
    EXPECT_EQ(edited.member, kPlainMembers[m]);
    const std::vector<std::uint64_t> expected =
        m == row.member ? std::vector<std::uint64_t>{before.wram + kLevelInWram}
                        : std::vector<std::uint64_t>{};
    EXPECT_EQ(changedOffsets(before.payload, edited.payload), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, CliBszSlot,
    ::testing::Values(SlotRow{"TheNewestQuickSlotByDefault", {}, 1},
                      SlotRow{"AnOlderQuickSlotByNumber", {"--slot", "2"}, 0},
                      SlotRow{"AQuickSlotByName", {"--slot=Quick/Slot 2.bst"}, 0},
                      SlotRow{"TheUndoStateByName", {"--slot", "Quick/Undo.bst"}, 2}),
    RowName{});

// show names the member it read in its table and its JSON, right after the format; a
// file of one state has no such row or key.
TEST(CliBszSlot, ShowNamesTheMemberRead) {
  const Archive archive;
  const CliResult table = archive.run({"show", "{FILE}"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(table.out.starts_with("format\tbsnes-bsz\nmember\tQuick/Slot 1.bst\ntxtLevel\t22\n"))
      << table.out;

  const CliResult json = archive.run({"show", "--json", "--slot", "Quick/Undo.bst", "{FILE}"});
  ASSERT_EQ(json.status, 0) << json.err;
  const Json object = parseJson(json);
  std::vector<std::string> keys = kFieldKeys;
  keys.insert(keys.begin() + 1, "member");
  EXPECT_EQ(keysOf(object), keys);
  EXPECT_EQ(object.value("member", ""), "Quick/Undo.bst");
  // What show printed goes back in through set --from, its member passed over like its
  // format: the same values, so nothing is written.
  const TempDir dir;
  const fs::path shown = dir.file("shown.json");
  writeFile(shown, ByteVector(json.out.begin(), json.out.end()));
  const CliResult again =
      archive.run({"set", "--from", shown.string(), "--slot", "Quick/Undo.bst", "{FILE}"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(archive.now(), archive.original());

  const CliResult set =
      archive.run({"set", "--json", "--dry-run", "--slot", "2", "{FILE}", "level=40"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(parseJson(set).value("member", ""), "Quick/Slot 2.bst");

  // An archive on standard input takes --slot as a file does.
  CliLauncher piped;
  piped.inputFile = archive.file();
  const CliResult input = piped.run({"show", "--json", "--slot", "2", "-"});
  ASSERT_EQ(input.status, 0) << input.err;
  EXPECT_EQ(parseJson(input).value("member", ""), "Quick/Slot 2.bst");
  const CliResult missing = piped.run({"show", "--slot", "Quick/Redo.bst", "-"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.errLines(),
            std::vector<std::string>{"quillmere-state: standard input has no member "
                                     "'Quick/Redo.bst'; its members are Quick/Slot 2.bst, "
                                     "Quick/Slot 1.bst, Quick/Undo.bst"});

  // The one member of sram-8k.bsz is its newest quick slot.
  const Archive sram("sram-8k.bsz");
  const CliResult one = sram.run({"show", "--json", "{FILE}"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(parseJson(one).value("member", ""), "Quick/Slot 1.bst");

  const Scene zsnes(Kind::Regular);
  const CliResult plain = zsnes.run({"show", "--json", "{FILE}"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(keysOf(parseJson(plain)), kFieldKeys);
}

// find lists an archive by the quick slot that show reads in it without --slot.
TEST(CliBszSlot, FindListsTheNewestQuickSlot) {
  const Archive archive;
  const CliResult result =
      CliLauncher{}.run({"find", "--json", fs::path(archive.file()).parent_path().string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const Json states = Json::parse(result.out, nullptr, false);
  ASSERT_TRUE(states.is_array() && states.size() == 1) << result.out;
  EXPECT_EQ(states[0].value("format", ""), "bsnes-bsz");
  EXPECT_EQ(states[0].value("slot", ""), "1");
}

// A choice that names no member of the archive, or --slot on a file of one state, fails
// the open with one line that says what the file holds, and nothing is written.
TEST(CliBszSlot, AMemberTheFileDoesNotHoldIsOneLine) {
  const std::string members =
      "; its members are Quick/Slot 2.bst, Quick/Slot 1.bst, Quick/Undo.bst";
  struct Case {
    Args args;
    std::string line;  // after the program's name and the quoted path
    int status;
  };
  const Archive archive;
  const std::string file = "'" + archive.file() + "'";
  for (const Case& c : {
           Case{{"show", "--slot", "5", "{FILE}"},
                file + " has no member 'Quick/Slot 5.bst'" + members,
                1},
           Case{{"set", "--slot", "Managed/foo.bst", "{FILE}", "level=33"},
                file + " has no member 'Managed/foo.bst'" + members,
                1},
           Case{{"set", "--slot", "Quick/Redo.bst", "--dry-run", "{FILE}", "level=33"},
                file + " has no member 'Quick/Redo.bst'" + members,
                1},
           // diff says so as for any state that cannot be read.
           Case{{"diff", "--slot", "3", "{FILE}", "{FILE}"},
                file + " has no member 'Quick/Slot 3.bst'" + members,
                2},
       }) {
    SCOPED_TRACE(c.args[0] + " " + c.args[2]);
    const CliResult result = archive.run(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.errLines(), std::vector<std::string>{"quillmere-state: " + c.line});
    EXPECT_EQ(archive.now(), archive.original());
  }

  const Scene zsnes(Kind::Regular);
  for (const Args& args :
       {Args{"show", "--slot", "1", "{FILE}"}, Args{"set", "--slot", "1", "{FILE}", "level=33"}}) {
    SCOPED_TRACE(args[0]);
    const CliResult result = zsnes.run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errLines(),
              std::vector<std::string>{"quillmere-state: '" + zsnes.file() +
                                       "' is no archive of several states, so it has no "
                                       "member '1'"});
    EXPECT_EQ(zsnes.now(), zsnes.before());
  }

  const CliResult empty = archive.run({"show", "--slot", "", "{FILE}"});
  EXPECT_EQ(empty.status, 2);
}

}  // namespace
}  // namespace quill::testing
