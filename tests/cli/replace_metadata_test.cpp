// A snes9x or RetroArch state that the real companion replaces keeps who may do what with
// it: owner, group, mode, extended attributes and ACL come out as getfattr, getfacl and
// stat showed them before. Where they cannot be kept, or the new file cannot be synced,
// the old file stays as it was and no temporary file is left.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "cli_runner.h"
#include "container_fixtures.h"
#include "files/regular_file.h"
#include "fixtures.h"
#include "state_offsets.h"

namespace quill::testing {
namespace {

using namespace offsets;

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr std::uint32_t kSeed = 7712;
constexpr StateFormat kFormats[] = {StateFormat::RetroArch, StateFormat::Snes9xGzip};
const char* const kStateName = "quillmere.state";

// Runs a tool that must succeed; what it printed.
std::string tool(const Args& command) {
  CliLauncher launcher;
  launcher.binary = command.front();
  const CliResult result = launcher.run(Args(command.begin() + 1, command.end()));
  EXPECT_EQ(result.status, 0) << command.front() << " failed: " << result.err;
  return result.out;
}

// Runs each command with {FILE} and {DIR} standing for the state and its folder.
void runAll(const std::vector<Args>& commands, const fs::path& file) {
  for (const Args& command : commands) {
    Args words;
    for (const std::string& word : command)
      words.push_back(word == "{FILE}"  ? file.string()
                      : word == "{DIR}" ? file.parent_path().string()
                                        : word);
    tool(words);
  }
}

// Owner, group and mode as stat shows them, every attribute as getfattr does, the ACL as
// getfacl does: the file's metadata as the system's own tools see it.
std::string metadataOf(const fs::path& path) {
  return tool({"stat", "-c", "%a %u:%g", path.string()}) +
         tool({"getfattr", "--absolute-names", "-d", "-m", "-", "-e", "hex", path.string()}) +
         tool({"getfacl", "--absolute-names", path.string()});
}

// Why the file system of folder cannot hold what these tests set; none when it can.
std::optional<std::string> lacksAttributes(const fs::path& folder) {
  const fs::path probe = folder / "probe";
  writeFile(probe, {1});
  if (::setxattr(probe.c_str(), "user.quill-probe", "1", 1, 0) != 0) {
    const int error = errno;
    fs::remove(probe);
    return "the file system of " + folder.string() + " keeps no extended attributes (" +
           std::strerror(error) + ")";
  }
  CliLauncher setfacl;
  setfacl.binary = "setfacl";
  const CliResult acl = setfacl.run({"-m", "u:nobody:r--", probe.string()});
  fs::remove(probe);
  if (acl.status != 0)
    return "the file system of " + folder.string() + " keeps no ACLs: " + acl.err;
  return std::nullopt;
}

ino_t inodeOf(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_ino;
}

// The inode of the file at path, held open so that its number is not given to a later
// file (a save replaces a container several times) while a test compares it.
struct HeldInode {
  explicit HeldInode(const fs::path& path)
      : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), inode(inodeOf(path)) {}
  FileDescriptor fd;
  ino_t inode;
};

// A state of format in folder, of seeded random bytes.
fs::path makeState(const fs::path& folder, StateFormat format) {
  const fs::path path = folder / kStateName;
  writeFile(path, containerOf(format, randomBytes(kWramSize, kSeed), kSeed));
  return path;
}

struct Kept {
  const char* name;
  bool needsRoot;
  std::vector<Args> setup;
};

void PrintTo(const Kept& row, std::ostream* out) {
  *out << row.name;
}

class KeptMetadata : public ::testing::TestWithParam<Kept> {};

TEST_P(KeptMetadata, ComesOutOfASaveAsItWent) {
  const Kept& row = GetParam();
  if (row.needsRoot && ::geteuid() != 0)
    GTEST_SKIP() << "only root can give a file another owner or set these attributes";
  for (const StateFormat format : kFormats) {
    SCOPED_TRACE(formatName(format));
    const TempDir dir;
    if (const auto lacking = lacksAttributes(dir.path())) GTEST_SKIP() << *lacking;
    const fs::path path = makeState(dir.path(), format);
    const ByteVector original = readFile(path);
    runAll(row.setup, path);
    const std::string before = metadataOf(path);
    const HeldInode old(path);

    const CliLauncher cli;
    const CliResult saved = cli.run({"set", path.string(), "txtGold=1234"});
    EXPECT_EQ(saved.status, 0) << saved.err;
    EXPECT_EQ(saved.err, "");
    EXPECT_NE(inodeOf(path), old.inode) << "a container is replaced, never patched in place";
    EXPECT_TRUE(readFile(path) != original) << "the state did not change";
    const CliResult shown = cli.run({"show", "--json", path.string()});
    EXPECT_EQ(nlohmann::json::parse(shown.out)["txtGold"], "1234");
    EXPECT_EQ(metadataOf(path), before);
    EXPECT_EQ(namesIn(dir.path()), Args{kStateName}) << "a temporary file was left";
  }
}

const Kept kKept[] = {
    {"UserAttribute", false, {{"setfattr", "-n", "user.x", "-v", "y", "{FILE}"}}},
    // The group bits of a file with an ACL are its mask: given as the mode to a file
    // without the ACL, they would give the owning group write access.
    {"AclWithAMaskWiderThanTheGroup",
     false,
     {{"setfacl", "-m", "u:nobody:r--,g::r--,m::rw-", "{FILE}"}}},
    {"AclOnASetGroupIdFile",
     false,
     {{"chmod", "2640", "{FILE}"},
      {"setfacl", "-m", "u:nobody:rw-,g::r--,m::rw-", "{FILE}"},
      {"setfattr", "-n", "user.x", "-v", "y", "{FILE}"}}},
    // Set after the state was written, so only the new file would inherit it.
    {"FolderDefaultAclTheFileLacks", false, {{"setfacl", "-d", "-m", "u:nobody:rwx", "{DIR}"}}},
    // A change of owner clears the set-ID bits: the mode must come after it.
    {"AnotherOwnerAndGroupWithSetIdBits",
     true,
     {{"chown", "nobody:nogroup", "{FILE}"},
      {"chmod", "6640", "{FILE}"},
      {"setfacl", "-m", "u:root:r--,g::r--,m::rw-", "{FILE}"},
      {"setfattr", "-n", "user.x", "-v", "y", "{FILE}"}}},
    {"SecurityAndTrustedAttributes",
     true,
     {{"setfattr", "-n", "security.quill", "-v", "z", "{FILE}"},
      {"setfattr", "-n", "trusted.quill", "-v", "w", "{FILE}"}}},
};

INSTANTIATE_TEST_SUITE_P(Rows, KeptMetadata, ::testing::ValuesIn(kKept),
                         [](const auto& row) { return std::string(row.param.name); });

// The metadata as metadataOf gives it, without the lines that name the file.
std::string metadataWithoutName(const fs::path& path) {
  std::istringstream lines(metadataOf(path));
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("# file: ")) kept += line + "\n";
  }
  return kept;
}

// The copies that --backup keeps and that --output edits carry the state's metadata
// exactly as the replace of a container gives it to its new file: the same owner, group,
// mode, attributes and ACL (mask included, so the group gains nothing), and nothing that
// the folder's default ACL would have given them. Run as root on another user's set-ID
// state, the output is that user's with the same bits, not root's.
TEST_P(KeptMetadata, ComesOutOnABackupAndAnOutputAsOnTheState) {
  const Kept& row = GetParam();
  if (row.needsRoot && ::geteuid() != 0)
    GTEST_SKIP() << "only root can give a file another owner or set these attributes";
  for (const StateFormat format : {StateFormat::Zsnes, StateFormat::RetroArch}) {
    SCOPED_TRACE(formatName(format));
    const TempDir dir;
    if (const auto lacking = lacksAttributes(dir.path())) GTEST_SKIP() << *lacking;
    const fs::path path = dir.path() / kStateName;
    writeFile(path, format == StateFormat::Zsnes
                        ? zsnesState(kStateSize, kSeed)
                        : containerOf(format, randomBytes(kWramSize, kSeed), kSeed));
    const ByteVector original = readFile(path);
    runAll(row.setup, path);
    const std::string before = metadataWithoutName(path);
    const fs::path output = dir.path() / "edited.state";

    const CliLauncher cli;
    const CliResult copied =
        cli.run({"set", path.string(), "--output", output.string(), "txtGold=1234"});
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_EQ(metadataWithoutName(output), before) << "--output";
    const CliResult backedUp = cli.run({"set", "--backup", path.string(), "txtGold=4321"});
    EXPECT_EQ(backedUp.status, 0) << backedUp.err;
    EXPECT_TRUE(readFile(path.string() + "~") == original);
    EXPECT_EQ(metadataWithoutName(path.string() + "~"), before) << "--backup";
    EXPECT_EQ(namesIn(dir.path()),
              (Args{"edited.state", kStateName, std::string(kStateName) + "~"}))
        << "a temporary file was left";
  }
}

// The preloaded library that makes named calls fail on a temporary file; the companion
// under the sanitizers accepts a library preloaded before its runtime.
std::vector<std::string> failing(const std::string& call) {
  std::string sanitizer = "verify_asan_link_order=0";
  if (const char* options = std::getenv("ASAN_OPTIONS"); options != nullptr && *options != '\0')
    sanitizer = std::string(options) + ":" + sanitizer;
  return {"LD_PRELOAD=" QUILL_FAIL_ON_TEMPORARY, "QUILL_FAIL_ON_TEMPORARY=" + call,
          "ASAN_OPTIONS=" + sanitizer};
}

struct Refused {
  const char* name;
  const char* call;  // what fails on the temporary file
  std::vector<Args> setup;
  const char* cause;
};

void PrintTo(const Refused& row, std::ostream* out) {
  *out << row.name;
}

class RefusedReplace : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedReplace, FailsEveryWriteKeepsTheOldFileAndLeavesNoTemporary) {
  const Refused& row = GetParam();
  for (const StateFormat format : kFormats) {
    SCOPED_TRACE(formatName(format));
    const TempDir dir;
    if (!row.setup.empty()) {
      if (const auto lacking = lacksAttributes(dir.path())) GTEST_SKIP() << *lacking;
    }
    const fs::path path = makeState(dir.path(), format);
    runAll(row.setup, path);
    const ByteVector original = readFile(path);
    const HeldInode old(path);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);

    CliLauncher cli;
    cli.environment = failing(row.call);
    // Every step's own line: without --verbose the one cause is one line for them all.
    const CliResult saved =
        cli.run({"set", "--verbose", path.string(), "txtGold=1234", "txtLevel=42"});
    EXPECT_EQ(saved.status, 1) << "the save succeeded although " << row.call << " failed";
    const auto lines = saved.errLines();
    const std::string cause = "cannot rewrite '" + path.string() + "': " + row.cause;
    for (const char* member : {"txtGold", "txtLevel"}) {
      const std::string line = "quillmere-state: " + std::string(member) + ": " + cause;
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
          << line << "\nis not in:\n"
          << saved.err;
    }
    EXPECT_EQ(inodeOf(path), old.inode);
    EXPECT_TRUE(readFile(path) == original) << "the old file was changed";
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, info.st_mode);
    EXPECT_EQ(namesIn(dir.path()), Args{kStateName}) << "a temporary file was left";
  }
}

const Refused kRefused[] = {
    {"SyncOfTheNewFile", "fsync", {}, "cannot sync the new file: Input/output error"},
    {"Owner",
     "fchown",
     {},
     "cannot give the new file the old one's owner: Operation not permitted"},
    {"Mode", "fchmod", {}, "cannot give the new file the old one's mode: Operation not permitted"},
    {"Attribute",
     "fsetxattr",
     {{"setfattr", "-n", "user.x", "-v", "y", "{FILE}"}},
     "cannot give the new file the old one's attribute 'user.x': Operation not permitted"},
    {"InheritedAcl",
     "fremovexattr",
     {{"setfacl", "-d", "-m", "u:nobody:rwx", "{DIR}"}},
     "cannot take the attribute 'system.posix_acl_access' that the old file lacks off the new "
     "one: Operation not permitted"},
};

INSTANTIATE_TEST_SUITE_P(Rows, RefusedReplace, ::testing::ValuesIn(kRefused),
                         [](const auto& row) { return std::string(row.param.name); });

// What another user meets in a folder it may write: a state it cannot give back to its
// owner, its group or past a sticky folder's rule is refused at open, so that the dry run
// says so too; an attribute it cannot set is found only by the save.
struct Foreign {
  const char* name;
  fs::perms folderMode;
  const char* owner;  // of the state, as chown takes it
  std::vector<Args> setup;
  bool mayChown;       // the companion runs with CAP_CHOWN alone
  const char* reason;  // PATH stands for the state's path
  bool foreseen;       // the dry run fails too
};

void PrintTo(const Foreign& row, std::ostream* out) {
  *out << row.name;
}

class ForeignState : public ::testing::TestWithParam<Foreign> {};

TEST_P(ForeignState, IsNotReplacedAndTheOldFileStays) {
  const Foreign& row = GetParam();
  if (!canDropPrivileges()) GTEST_SKIP() << "only root can run the companion as another user";
  const TempDir dir;
  fs::permissions(dir.path(), fs::perms(0755));
  if (!row.setup.empty()) {
    if (const auto lacking = lacksAttributes(dir.path())) GTEST_SKIP() << *lacking;
  }
  // The build tree may be closed to other users.
  const fs::path binary = dir.file("quillmere-state");
  fs::copy_file(QUILLMERE_STATE, binary);
  fs::permissions(binary, fs::perms(0755));
  const fs::path folder = dir.file("states");
  fs::create_directory(folder);
  fs::permissions(folder, row.folderMode);
  const fs::path path = makeState(folder, StateFormat::Snes9xGzip);
  runAll(row.setup, path);
  tool({"chown", row.owner, path.string()});
  fs::permissions(path, fs::perms(0666));
  const ByteVector original = readFile(path);
  const HeldInode old(path);
  std::string reason = row.reason;
  reason.replace(reason.find("PATH"), 4, path.string());

  CliLauncher cli;
  cli.binary = "setpriv";
  Args prefix{"--reuid=65534", "--regid=65534", "--clear-groups"};
  if (row.mayChown) {
    prefix.insert(prefix.end(), {"--inh-caps=-all,+chown", "--ambient-caps=-all,+chown"});
  }
  prefix.push_back(binary.string());
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "save");
    Args args = prefix;
    // Every step's own line: without --verbose the one cause is one line for them all.
    args.insert(args.end(), {"set", "--verbose", path.string(), "txtGold=1234"});
    if (dryRun) args.insert(args.end() - 2, "--dry-run");
    const CliResult result = cli.run(args);
    const bool fails = !dryRun || row.foreseen;
    EXPECT_EQ(result.status, fails ? 1 : 0) << result.err;
    // A save writes every field it loaded, so each of them fails with the one reason.
    const auto lines = result.errLines();
    EXPECT_EQ(lines.empty(), !fails) << result.err;
    for (const std::string& line : lines)
      EXPECT_TRUE(line.starts_with("quillmere-state: ") && line.ends_with(": " + reason)) << line;
    EXPECT_EQ(fails, std::find(lines.begin(), lines.end(), "quillmere-state: txtGold: " + reason) !=
                         lines.end());
    EXPECT_EQ(inodeOf(path), old.inode);
    EXPECT_TRUE(readFile(path) == original) << "the old file was changed";
    EXPECT_EQ(namesIn(folder), Args{kStateName}) << "a temporary file was left";
  }
}

const Foreign kForeign[] = {
    {"AnotherUsersFile",
     fs::perms(0777),
     "root:root",
     {},
     false,
     "'PATH' belongs to another user (uid 0), and a new file cannot be given back to that "
     "user; it is not rewritten",
     true},
    {"AGroupTheUserIsNotIn",
     fs::perms(0777),
     "nobody:root",
     {},
     false,
     "'PATH' belongs to group 0, which this user is not in, and a new file cannot be given "
     "that group; it is not rewritten",
     true},
    // CAP_CHOWN could give the file back to root, but only the owner of the folder or of
    // the file may rename over it there.
    {"AnotherUsersFileInAStickyFolder",
     fs::perms(01777),
     "root:root",
     {},
     true,
     "the folder of 'PATH' is sticky and belongs to another user, so only that user or the "
     "file's owner may replace the file; it is not rewritten",
     true},
    {"AnAttributeTheUserCannotSet",
     fs::perms(0777),
     "nobody:nogroup",
     {{"setfattr", "-n", "security.quill", "-v", "z", "{FILE}"}},
     false,
     "cannot rewrite 'PATH': cannot give the new file the old one's attribute "
     "'security.quill': Operation not permitted",
     false},
};

INSTANTIATE_TEST_SUITE_P(Rows, ForeignState, ::testing::ValuesIn(kForeign),
                         [](const auto& row) { return std::string(row.param.name); });

// A save in place ends with the sync of the file: when the sync fails, the writes are in
// the file but may not survive a crash, and the save says so and exits 1.
TEST(InPlaceSync, AFailedSyncOfAStateSavedInPlaceIsReported) {
  const StateOnDisk state;
  CliLauncher cli;
  cli.environment = failing("fdatasync");
  cli.environment.push_back("QUILL_FAIL_ALSO_ON=" + state.path().filename().string());
  const CliResult saved = cli.run({"set", state.pathText(), "txtLevel=9"});
  EXPECT_EQ(saved.status, 1);
  EXPECT_EQ(saved.errLines(),
            std::vector<std::string>{"quillmere-state: the writes reached '" + state.pathText() +
                                     "', but it could not be synced to disk, so they may not "
                                     "survive a crash: Input/output error"});
  EXPECT_EQ(state.changed(), std::vector<std::uint64_t>{kLevel});
}

}  // namespace
}  // namespace quill::testing
