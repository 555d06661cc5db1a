// The default state file over snes9x and RetroArch containers: a load and a save through
// it do to a container's WRAM exactly what they do to a ZSNES state's bytes, and the
// file is replaced atomically or not at all.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "container_fixtures.h"
#include "field_snapshot.h"
#include "files/atomic_replace.h"
#include "files/container_state_file.h"
#include "files/regular_file.h"
#include "files/state_lock.h"
#include "fixtures.h"
#include "record/process.h"
#include "state_offsets.h"

namespace quill::testing {
namespace {

using namespace offsets;

namespace fs = std::filesystem;

// Fixed, so that each run builds the same bytes. A test that needs a second, different content
// takes kSeed + 1.
constexpr std::uint32_t kSeed = 101395;

// Keeps the failures in the order they were reported, so comparing two of these lists compares
// both the texts and the order of the failed steps.
std::vector<std::string> described(const RecordingObserver& observer) {
  std::vector<std::string> lines;
  for (const auto& failure : observer.failures)
    lines.push_back(failure.describe());
  return lines;
}

// Checks the decode with EXPECT because an ASSERT can't be used in a function that returns a
// value. After a failed decode the test is marked as failed but still goes on with whatever
// decoded holds.
DecodedState decodedAt(const fs::path& path) {
  DecodedState decoded;
  const Status status = decodeState(readFile(path), decoded);
  EXPECT_TRUE(status) << status.cause();
  return decoded;
}

// Edits that change hero bytes and inventory bytes of any state.
void edit(EditorFields& fields) {
  // The numbers differ in width: 42 fits in one byte, 1234 needs two, and 98765 is above 65535 and
  // so needs more than two. The level is also what later tests look for, at file offset 4713 or in
  // the reloaded field.
  fields.txtLevel.set("42");
  fields.txtHPL.set("1234");
  fields.txtGold.set("98765");
  fields.txtMagStones.set("321");
  fields.chkStatus = true;
  fields.cboWeapons[0].select(3);
  fields.chkSItems[2] = true;
  fields.cmdMed.click();
}

// A ZSNES state and a container holding its WRAM, loaded, edited and saved alike: the
// container must read and fail as the ZSNES state does, keep its format and layout, and
// change only the WRAM bytes that the save wrote into the ZSNES state.
void expectSavedLikeZsnes(const ByteVector& zsnes, const ByteVector& original, StateFormat format) {
  const TempDir dir;
  const fs::path raw = dir.file("quillmere.zs1");
  const fs::path container = dir.file("quillmere.state");
  writeFile(raw, zsnes);
  writeFile(container, original);
  // Decoded from the bytes in memory before any save, as the reference for format, layout and
  // payload. A failed ASSERT leaves only this helper, and the calling test carries on after it.
  DecodedState before;
  ASSERT_TRUE(decodeState(original, before));

  EditorFields rawFields;
  EditorFields containerFields;
  Process::LoadState(rawFields, raw.string());
  Process::LoadState(containerFields, container.string());
  // Compared before the edits, so that a wrong load is reported here and not mistaken for a wrong
  // save further down.
  EXPECT_EQ(describeFields(containerFields), describeFields(rawFields));

  edit(rawFields);
  edit(containerFields);
  RecordingObserver rawFailures;
  RecordingObserver containerFailures;
  // A null first entry leaves the choice of state file to Process, so both saves go through the
  // default one. The observers collect failures, which must match step for step even where a step
  // fails on both sides.
  Process::SaveState(rawFields, raw.string(), {nullptr, nullptr, &rawFailures});
  Process::SaveState(containerFields, container.string(), {nullptr, nullptr, &containerFailures});
  EXPECT_EQ(described(containerFailures), described(rawFailures));
  EXPECT_EQ(describeFields(containerFields), describeFields(rawFields));

  const DecodedState after = decodedAt(container);
  EXPECT_EQ(after.format, format);
  EXPECT_TRUE(after.sameLayout(before));
  // The expected payload is the old one with only its WRAM range overwritten by what the save left
  // in the ZSNES file. A byte changed anywhere outside that range therefore makes the comparison
  // fail, as does a WRAM byte that was saved differently.
  ByteVector expected = before.payload;
  const ByteVector savedWram = wramOf(readFile(raw));
  std::copy(savedWram.begin(), savedWram.end(),
            expected.begin() + static_cast<std::ptrdiff_t>(before.wram));
  EXPECT_EQ(after.payload, expected) << "only the WRAM bytes the save wrote may change";
  // Without this, a save that wrote nothing to either file would pass the comparison above.
  EXPECT_NE(after.payload, before.payload);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"quillmere.state", "quillmere.zs1"}));
}

class ContainerSave : public ::testing::TestWithParam<StateFormat> {};

// Runs once for each container format. The container gets the WRAM of the very ZSNES state it is
// compared with, so both loads start from the same game data.
TEST_P(ContainerSave, DoesToTheWramWhatItDoesToAZsnesStateAndKeepsEverythingElse) {
  const ByteVector zsnes = zsnesState(kStateSize, kSeed);
  expectSavedLikeZsnes(zsnes, containerOf(GetParam(), wramOf(zsnes), kSeed), GetParam());
}

// The states that RetroArch wrote on bsnes v115's core from our cartridge
// (tests/data/bsnes/), saved like a ZSNES state that holds the same WRAM.
TEST(RealContainerSave, TheBsnesStatesRetroArchWroteAreSavedLikeAZsnesState) {
  for (const char* name : {"plain.state", "sram-8k.state"}) {
    SCOPED_TRACE(name);
    const ByteVector original = realState("bsnes", name);
    DecodedState decoded;
    ASSERT_TRUE(decodeState(original, decoded));
    // Only the WRAM is carried over from the real state, from its place in the decoded payload to
    // its fixed place in a ZSNES file. The other bytes stay random, since the comparison never
    // reads them.
    ByteVector zsnes = zsnesState(kStateSize, kSeed);
    std::copy_n(decoded.payload.begin() + static_cast<std::ptrdiff_t>(decoded.wram), kWramSize,
                zsnes.begin() + static_cast<std::ptrdiff_t>(kWramFileOffset));
    expectSavedLikeZsnes(zsnes, original, StateFormat::RetroArchBsnesRzip);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ContainerSave, ::testing::ValuesIn(kContainerFormats),
                         [](const auto& row) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the dashes are taken out: retroarch-rzip becomes
                           // retroarchrzip.
                           std::string name(formatName(row.param));
                           std::erase(name, '-');
                           return name;
                         });

// A gzip state in a folder of its own, as the standalone snes9x leaves it.
class GzipState {
 public:
  // The original bytes are kept in memory as well as written to disk, so original() still gives
  // them after a save has changed the file that current() reads.
  GzipState() : m_path(m_dir.file("quillmere.000")) {
    m_bytes = containerOf(StateFormat::Snes9xGzip, randomBytes(kWramSize, kSeed), kSeed);
    writeFile(m_path, m_bytes);
  }
  const fs::path& path() const { return m_path; }
  std::string pathText() const { return m_path.string(); }
  const fs::path& folder() const { return m_dir.path(); }
  const ByteVector& original() const { return m_bytes; }
  ByteVector current() const { return readFile(m_path); }

  // Loads, edits and saves the state; the failures of the save.
  std::vector<std::string> save() const {
    // An empty result means that no step of the save failed. Failures of the load are not
    // collected, because LoadState gets no observer here.
    EditorFields fields;
    Process::LoadState(fields, pathText());
    edit(fields);
    RecordingObserver observer;
    Process::SaveState(fields, pathText(), {nullptr, nullptr, &observer});
    return described(observer);
  }

 private:
  // Must stay declared before m_path: members are initialised in the order of declaration, and the
  // path is made from this folder.
  TempDir m_dir;
  fs::path m_path;
  ByteVector m_bytes;
};

TEST(ContainerReplace, TheNewFileKeepsTheModeAndTheOwnerAndTakesThePathWhole) {
  const GzipState state;
  ::chmod(state.path().c_str(), 0640);
  // Only root may give a file to another user. Without root the owner and group checks below still
  // run, but on the test user's own ids.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(state.path().c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(state.path().c_str(), &before), 0);
  // Held open, the old file keeps its inode (a freed number could be given to a later
  // temporary file) and shows whether anything was written into it.
  OpenedFile old;
  ASSERT_TRUE(openRegularFile(state.pathText(), Access::ReadOnly, old));

  EXPECT_TRUE(state.save().empty());
  struct stat after {};
  ASSERT_EQ(::stat(state.path().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a container is replaced, never patched in place";
  ByteVector oldBytes;
  ASSERT_TRUE(readWholeFile(old.fd.get(), oldBytes));
  EXPECT_EQ(oldBytes, state.original()) << "the old file was written into";
  // The mask drops the file type and keeps the permission, set-ID and sticky bits.
  EXPECT_EQ(after.st_mode & 07777, 0640U);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_NE(state.current(), state.original());
  EXPECT_EQ(namesIn(state.folder()), std::vector<std::string>{"quillmere.000"});
}

TEST(ContainerReplace, ALockThisProcessHoldsOnTheStateMovesToTheNewFile) {
  const GzipState state;
  // Taken on the file that the path names now. The save then puts a new file at that path, and a
  // lock that stayed with the old one would guard nothing that a later open can reach.
  StateLock held;
  ASSERT_EQ(held.acquire(state.pathText(), StateLock::Mode::Exclusive).outcome,
            StateLock::Outcome::Held);
  EXPECT_TRUE(state.save().empty());

  // Another editor that opens the path now meets the lock on the new file.
  StateLock other;
  // Had the lock stayed behind on the old file, this shared request would succeed at once. The 50
  // ms limit keeps the expected refusal from blocking the test. Both locks are in one process, so
  // the test also needs two StateLock objects to exclude each other there.
  EXPECT_EQ(other.acquire(state.pathText(), StateLock::Mode::Shared, std::chrono::milliseconds(50))
                .outcome,
            StateLock::Outcome::TimedOut);
  // Once the first lock is gone the same request succeeds, which shows that it was this lock that
  // held up the second one.
  held.release();
  EXPECT_EQ(other.acquire(state.pathText(), StateLock::Mode::Shared).outcome,
            StateLock::Outcome::Held);
}

TEST(ContainerReplace, AZsnesStateIsStillPatchedInPlace) {
  const TempDir dir;
  const fs::path path = dir.file("quillmere.zs1");
  ByteVector bytes = zsnesState(kStateSize, kSeed);
  const std::string_view magic = "ZSNES Save State File V";
  std::copy(magic.begin(), magic.end(), bytes.begin());
  writeFile(path, bytes);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  EditorFields fields;
  Process::LoadState(fields, path.string());
  edit(fields);
  Process::SaveState(fields, path.string());
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(readFile(path)[kLevel], 42);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"quillmere.zs1"});
}

TEST(ContainerReplace, AStateWithTwoHardLinksIsNotRewrittenAndEachWriteFails) {
  const GzipState state;
  const fs::path other = state.folder() / "backup.000";
  // A rename would give the new file to one name only and leave the other on the old bytes, so a
  // state with two names has to be refused.
  fs::create_hard_link(state.path(), other);

  const auto failures = state.save();
  // Checked before the loop, which would pass without testing anything if the save had reported no
  // failure.
  ASSERT_FALSE(failures.empty());
  for (const std::string& failure : failures) {
    SCOPED_TRACE(failure);
    EXPECT_NE(failure.find("2 hard links"), std::string::npos);
  }
  EXPECT_EQ(state.current(), state.original());
  EXPECT_EQ(readFile(other), state.original());
  EXPECT_EQ(fs::hard_link_count(state.path()), 2U);
  EXPECT_EQ(namesIn(state.folder()), (std::vector<std::string>{"backup.000", "quillmere.000"}));
}

TEST(ContainerReplace, AStateReachedThroughASymbolicLinkIsReplacedWhereItLies) {
  const GzipState state;
  const fs::path link = state.folder() / "current.000";
  fs::create_symlink(state.path(), link);
  EditorFields fields;
  Process::LoadState(fields, link.string());
  edit(fields);
  RecordingObserver observer;
  Process::SaveState(fields, link.string(), {nullptr, nullptr, &observer});
  EXPECT_TRUE(described(observer).empty()) << ::testing::PrintToString(described(observer));
  // A rename onto the link's own path would turn the link into a regular file and leave the real
  // state unchanged. The link must survive, and the bytes must change in the file it points to.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(state.current(), state.original());
  EXPECT_EQ(fields.txtLevel.text(), "42");
}

TEST(ContainerReplace, StaleTemporaryFilesOfOursAreRemovedAndNothingElse) {
  const GzipState state;
  // What a save killed between writing its temporary file and the rename leaves.
  const fs::path stale = state.folder() / ".quillmere.000.quillmere-Ab12Cd";
  writeFile(stale, ByteVector(state.original().begin(), state.original().begin() + 100));
  // Names a user may well have, and a folder of the very pattern: none is ours to remove.
  const std::vector<std::string> kept{
      ".quillmere.000.quillmere-Ab12C", ".quillmere.000.quillmere-Ab12Cde",
      ".other.000.quillmere-Ab12Cd", "quillmere.000.quillmere-Ab12Cd"};
  for (const std::string& name : kept)
    writeFile(state.folder() / name, randomBytes(10, kSeed));
  fs::create_directory(state.folder() / ".quillmere.000.quillmere-Zz99Zz");
  std::string foreign;
  // This name fits the pattern fully, and only its owner differs: a temporary file of another user
  // has to stay. Making one needs root, so other users run the test without this case.
  if (::geteuid() == 0) {
    foreign = ".quillmere.000.quillmere-Fo4eig";
    writeFile(state.folder() / foreign, randomBytes(10, kSeed));
    ASSERT_EQ(::chown((state.folder() / foreign).c_str(), 65534, 65534), 0);
  }

  // The stale file does not disturb a load: the state loads as it is.
  EditorFields fields;
  // Loading comes first and on its own, so that a leftover file that upsets the load is told apart
  // from one that upsets the save.
  Process::LoadState(fields, state.pathText());
  EXPECT_EQ(state.current(), state.original());

  EXPECT_TRUE(state.save().empty());
  EXPECT_FALSE(fs::exists(stale));
  for (const std::string& name : kept)
    EXPECT_TRUE(fs::exists(state.folder() / name)) << name;
  EXPECT_TRUE(fs::is_directory(state.folder() / ".quillmere.000.quillmere-Zz99Zz"));
  if (!foreign.empty()) {
    EXPECT_TRUE(fs::exists(state.folder() / foreign));
  }
}

TEST(ContainerReplace, AReplaceWhoseCheckFailsLeavesTheFileAndNoTemporaryFile) {
  const GzipState state;
  OpenedFile opened;
  ASSERT_TRUE(openRegularFile(state.pathText(), Access::ReadWrite, opened));
  const ByteVector replacement = randomBytes(5000, kSeed);
  std::vector<std::uint8_t> checked;
  // replaceFile writes the new bytes to a temporary file, reads them back and hands them to this
  // callback before the rename. A failure returned from it must stop the replace, and its text
  // must reach the result's cause.
  const ReplaceResult result =
      replaceFile(state.pathText(), ReadFile{opened.fd.get(), opened.info, state.original()},
                  replacement, [&](std::vector<std::uint8_t> readBack) {
                    checked = std::move(readBack);
                    return Status::failure("it is not what was meant");
                  });
  EXPECT_FALSE(result.status);
  EXPECT_FALSE(result.replaced);
  EXPECT_NE(result.status.cause().find("it is not what was meant"), std::string::npos);
  EXPECT_EQ(checked, replacement) << "the check sees the bytes read back from the new file";
  EXPECT_EQ(state.current(), state.original());
  EXPECT_EQ(namesIn(state.folder()), std::vector<std::string>{"quillmere.000"});
}

// Another program that saves into the state, cuts it, puts another file in its place or
// gives it a second name while the new file is written and synced keeps what it did: the
// replace looks again right before its rename. The check of the new file runs exactly in
// that window, so each interference is made from it.
TEST(ContainerReplace, WhatAnotherProgramDidDuringTheReplaceIsKept) {
  using Bytes = std::function<ByteVector(const GzipState&)>;
  struct Case {
    const char* name;
    std::function<void(const GzipState&)> interfere;
    const char* cause;
    Bytes left;  // what the path must hold afterwards
  };
  // Its length of 3000 bytes sets it apart from the 5000 bytes of the replacement, so the content
  // left at the path shows which of the two writers won.
  const ByteVector other = randomBytes(3000, kSeed + 1);
  const Bytes theOther = [&](const GzipState&) { return other; };
  const Bytes theOriginal = [](const GzipState& state) { return state.original(); };
  const std::vector<Case> cases{
      {"saved into in place", [&](const GzipState& state) { writeFile(state.path(), other); },
       "another program changed it since it was read", theOther},
      {"cut short",
       [](const GzipState& state) { ASSERT_EQ(::truncate(state.path().c_str(), 100), 0); },
       "another program changed it since it was read",
       [](const GzipState& state) {
         return ByteVector(state.original().begin(), state.original().begin() + 100);
       }},
      {"replaced by a rename",
       [&](const GzipState& state) {
         // The path now names a different file, while opened still refers to the old one. That is
         // why the expected cause here says replaced, and says changed for the two cases above.
         writeFile(state.folder() / "other.000", other);
         fs::rename(state.folder() / "other.000", state.path());
       },
       "another program replaced it since it was read", theOther},
      {"given a second name",
       [](const GzipState& state) { fs::create_hard_link(state.path(), state.folder() / "link"); },
       "2 hard links", theOriginal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new state in a new folder for each case, so that no interference carries over into the
    // next one.
    const GzipState state;
    OpenedFile opened;
    // The descriptor stays open until the case ends. This keeps the old inode in use even after a
    // rename over the path, so its number can't be given to the file that takes its place.
    ASSERT_TRUE(openRegularFile(state.pathText(), Access::ReadWrite, opened));
    const ReplaceResult result =
        replaceFile(state.pathText(), ReadFile{opened.fd.get(), opened.info, state.original()},
                    randomBytes(5000, kSeed), [&](std::vector<std::uint8_t>) {
                      c.interfere(state);
                      // The check reports success, so a refusal can come only from the replace's
                      // own last look at the old file.
                      return Status{};
                    });
    EXPECT_FALSE(result.replaced);
    EXPECT_NE(result.status.cause().find(c.cause), std::string::npos) << result.status.cause();
    EXPECT_EQ(state.current(), c.left(state));
    // Looks for the temporary pattern and not for an exact list of names, because one of the cases
    // leaves its own second name in the folder.
    for (const std::string& name : namesIn(state.folder()))
      EXPECT_EQ(name.find(".quillmere-"), std::string::npos) << "a temporary file was left";
  }
}

TEST(ContainerReplace, TemporaryNamesFollowOnePatternExactly) {
  struct Case {
    const char* name;
    bool ours;
  };
  // The accepted form is a dot, the state's file name, ".quillmere-" and exactly six letters or
  // digits. Each rejected name breaks one part of it: five or seven characters at the end, a dot
  // among them, no leading dot, another state's name, a misspelt marker, or no dot before the
  // marker.
  const std::vector<Case> cases{
      {".s.000.quillmere-aZ09xY", true},   {".s.000.quillmere-aZ09x", false},
      {".s.000.quillmere-aZ09xY1", false}, {".s.000.quillmere-aZ09x.", false},
      {"s.000.quillmere-aZ09xY", false},   {".s.001.quillmere-aZ09xY", false},
      {".s.000.quillmore-aZ09xY", false},  {".s.000quillmere-aZ09xY", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isTemporaryFor(c.name, "s.000"), c.ours);
  }
}

TEST(ContainerStateFileTest, AnUndecodableContainerFailsTheOpenAndIsNeverWritten) {
  const TempDir dir;
  const fs::path path = dir.file("quillmere.000");
  ByteVector bytes = containerOf(StateFormat::Snes9xGzip, randomBytes(kWramSize, kSeed), kSeed);
  // A gzip file ends with a four-byte CRC and a four-byte length, so this is the first byte of the
  // CRC. Flipping one bit makes the check fail for certain while the compressed data stays intact.
  bytes[bytes.size() - 8] ^= 1;  // the CRC
  writeFile(path, bytes);

  RecordingObserver observer;
  EditorFields fields;
  Process::LoadState(fields, path.string(), {nullptr, nullptr, &observer});
  edit(fields);
  Process::SaveState(fields, path.string(), {nullptr, nullptr, &observer});
  ASSERT_FALSE(observer.failures.empty());
  for (const StepFailure& failure : observer.failures) {
    SCOPED_TRACE(failure.describe());
    // The full text is checked only for failures that are not of the NotOpen kind and that name no
    // member.
    if (failure.kind != FailureKind::NotOpen && failure.member.empty()) {
      EXPECT_EQ(failure.cause, "'" + path.string() +
                                   "' looks like a gzip-compressed file but does not decode (the "
                                   "gzip data's CRC does not match), so it is left as it is");
    }
  }
  EXPECT_EQ(readFile(path), bytes);
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"quillmere.000"});

  // Opened directly, the file still reports which format it looked like after the open has failed.
  // A caller can so tell a damaged container from a file of another kind.
  ContainerStateFile file;
  EXPECT_FALSE(file.open(path.string()));
  EXPECT_EQ(file.format(), StateFormat::Snes9xGzip);
  EXPECT_TRUE(file.undecodable());
}

TEST(ContainerStateFileTest, OffsetsOutsideWramFailAndReadsComeFromTheDecodedWram) {
  const TempDir dir;
  const fs::path path = dir.file("quillmere.state");
  const ByteVector wram = randomBytes(kWramSize, kSeed);
  writeFile(path, containerOf(StateFormat::RetroArchRzip, wram, kSeed));

  ContainerStateFile file;
  ASSERT_TRUE(file.open(path.string()));
  EXPECT_EQ(file.format(), StateFormat::RetroArchRzip);
  std::uint32_t value = 0;
  ASSERT_TRUE(file.read(kLevel, 2, value));
  EXPECT_EQ(value, wram[0x656] | std::uint32_t{wram[0x657]} << 8U);
  ASSERT_TRUE(file.read(134162, 1, value));
  EXPECT_EQ(value, wram[kWramSize - 1]);
  for (const auto& [offset, width] : std::vector<std::pair<std::uint64_t, unsigned>>{
           {3090, 1}, {134162, 2}, {200000, 1}, {0, 4}}) {
    SCOPED_TRACE(offset);
    const Status read = file.read(offset, width, value);
    ASSERT_FALSE(read);
    EXPECT_NE(read.cause().find("outside the work RAM"), std::string::npos) << read.cause();
    EXPECT_FALSE(file.write(offset, width, 0));
  }
  ASSERT_TRUE(file.write(kLevel, 1, 99));
  ASSERT_TRUE(file.read(kLevel, 1, value));
  EXPECT_EQ(value, 99U);
  ASSERT_TRUE(file.close());
  const DecodedState saved = decodedAt(path);
  ByteVector expected = wram;
  expected[0x656] = 99;
  EXPECT_EQ(ByteVector(saved.payload.begin() + static_cast<std::ptrdiff_t>(saved.wram),
                       saved.payload.begin() + static_cast<std::ptrdiff_t>(saved.wram + kWramSize)),
            expected);
}

// A bare snes9x2005 state has no magic: the open tells it by the file's size and by the
// fields of the core's structures, and reaches its WRAM; the same bytes with a field that
// no state of the core holds are a file of no known kind, read in place.
TEST(ContainerStateFileTest, ABareSnes9x2005StateIsToldByItsSizeAndFieldsAtTheOpen) {
  const TempDir dir;
  const fs::path path = dir.file("quillmere.state");
  const ByteVector state = realState("snes9x2005", "bare-plain.state");
  writeFile(path, state);
  std::uint32_t value = 0;
  {
    ContainerStateFile file;
    ASSERT_TRUE(file.open(path.string()));
    EXPECT_EQ(file.format(), StateFormat{"snes9x2005"});
    ASSERT_TRUE(file.read(kLevel, 1, value));
    EXPECT_EQ(value, state[kSnes9x2005Wram + 0x656]);
    ASSERT_TRUE(file.close());
  }
  ByteVector misfit = state;
  misfit[192] = 8;  // the PPU's BG mode
  writeFile(path, misfit);
  ContainerStateFile file;
  ASSERT_TRUE(file.open(path.string()));
  EXPECT_EQ(file.format(), StateFormat::Raw);
  ASSERT_TRUE(file.read(kLevel, 1, value));
  EXPECT_EQ(value, misfit[kLevel]);
  ASSERT_TRUE(file.close());
}

}  // namespace
}  // namespace quill::testing
