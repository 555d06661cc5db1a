// The replace of a whole file on its own: what the new file is given of the old one, and
// that no way out before the rename, an exception neither, leaves a temporary file or
// touches the old one.

#include "files/atomic_replace.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>

#include "files/regular_file.h"
#include "fixtures.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeed = 40961;

// A file of seeded random bytes in a folder of its own, open as a replace takes it.
class OldFile {
 public:
  OldFile() : m_path(m_dir.file("quillmere.000")), m_bytes(randomBytes(6000, kSeed)) {
    writeFile(m_path, m_bytes);
  }
  const fs::path& path() const { return m_path; }
  const fs::path& folder() const { return m_dir.path(); }
  const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
  struct stat info() const {
    struct stat info {};
    EXPECT_EQ(::stat(m_path.c_str(), &info), 0);
    return info;
  }

  ReplaceResult replace(const std::function<Status(std::vector<std::uint8_t>)>& verify) {
    OpenedFile opened;
    EXPECT_TRUE(openRegularFile(m_path.string(), Access::ReadOnly, opened));
    return replaceFile(m_path.string(), ReadFile{opened.fd.get(), opened.info, m_bytes},
                       randomBytes(5000, kSeed + 1), verify);
  }

 private:
  TempDir m_dir;
  fs::path m_path;
  std::vector<std::uint8_t> m_bytes;
};

Status accept(std::vector<std::uint8_t>) {
  return {};
}

TEST(Replace, AnExceptionBeforeTheRenameLeavesNoTemporaryFileAndTheOldFileAsItWas) {
  OldFile old;
  const struct stat before = old.info();
  EXPECT_THROW(old.replace([](std::vector<std::uint8_t>) -> Status { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_EQ(namesIn(old.folder()), std::vector<std::string>{"quillmere.000"});
  EXPECT_EQ(old.info().st_ino, before.st_ino);
  EXPECT_TRUE(readFile(old.path()) == old.bytes());
}

// The set-ID and sticky bits, which a change of owner clears, and modes that leave the
// owner less than read and write.
TEST(Replace, TheNewFileHasTheOldOnesModeOwnerAndGroup) {
  const bool root = ::geteuid() == 0;
  for (const mode_t mode : {0640U, 0400U, 04755U, 02750U, 06711U, 01604U}) {
    for (const bool foreign : {false, true}) {
      if (foreign && !root) continue;
      SCOPED_TRACE(::testing::Message() << std::oct << mode << (foreign ? ", nobody's" : ""));
      OldFile old;
      if (foreign) {
        ASSERT_EQ(::chown(old.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chmod(old.path().c_str(), mode), 0);
      const struct stat before = old.info();
      const ReplaceResult result = old.replace(accept);
      EXPECT_TRUE(result.status) << result.status.cause();
      EXPECT_TRUE(result.replaced);
      const struct stat after = old.info();
      EXPECT_NE(after.st_ino, before.st_ino);
      EXPECT_EQ(after.st_mode & 07777, mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
    }
  }
}

// Another program that changes who may use the old file while the new one is written
// keeps that change: the last look before the rename compares the metadata too.
TEST(Replace, AChangeOfTheOldFilesMetadataDuringTheReplaceIsKept) {
  struct Case {
    const char* name;
    std::function<int(const fs::path&)> change;
  };
  const Case cases[] = {
      {"mode", [](const fs::path& path) { return ::chmod(path.c_str(), 0600); }},
      {"attribute",
       [](const fs::path& path) { return ::setxattr(path.c_str(), "user.quill", "1", 1, 0); }},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    OldFile old;
    ASSERT_EQ(::chmod(old.path().c_str(), 0644), 0);
    int error = 0;
    const ReplaceResult result = old.replace([&](std::vector<std::uint8_t>) {
      if (row.change(old.path()) != 0) error = errno;
      return Status{};
    });
    if (error != 0) {
      ASSERT_EQ(error, ENOTSUP) << row.name << " could not be changed";
      continue;  // a file system without user attributes
    }
    EXPECT_FALSE(result.replaced);
    EXPECT_NE(result.status.cause().find("another program changed its owner, group, mode or "
                                         "attributes while it was rewritten"),
              std::string::npos)
        << result.status.cause();
    EXPECT_TRUE(readFile(old.path()) == old.bytes());
    EXPECT_EQ(namesIn(old.folder()), std::vector<std::string>{"quillmere.000"});
  }
}

// The value of the attribute name of the file at path; none when it has none.
std::optional<std::vector<std::uint8_t>> attributeOf(const fs::path& path, const char* name) {
  std::vector<std::uint8_t> value(4096);
  const ssize_t got = ::getxattr(path.c_str(), name, value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<std::size_t>(got));
  return value;
}

// A folder's default ACL gives the new file an ACL of its own, under the very name of the
// old file's: the old file's value must replace it, or the state would take the folder's
// access rules instead of its own.
TEST(Replace, AnAclInheritedFromTheFolderGivesWayToTheOldFilesOwn) {
  OldFile old;
  const std::string folder = old.folder().string();
  const std::string path = old.path().string();
  if (std::system(("setfacl -d -m u:nobody:rwx,g::rwx '" + folder + "' 2>/dev/null").c_str()) !=
          0 ||
      std::system(("setfacl -m u:nobody:r--,g::r--,m::r-- '" + path + "'").c_str()) != 0) {
    GTEST_SKIP() << "setfacl is missing, or the file system keeps no ACLs";
  }
  const auto own = attributeOf(old.path(), "system.posix_acl_access");
  ASSERT_TRUE(own.has_value());
  const struct stat before = old.info();
  const ReplaceResult result = old.replace(accept);
  ASSERT_TRUE(result.status) << result.status.cause();
  EXPECT_TRUE(result.replaced);
  EXPECT_EQ(attributeOf(old.path(), "system.posix_acl_access"), own);
  EXPECT_EQ(old.info().st_mode, before.st_mode) << "the mask is the group bits";
}

// Sets or clears the append-only attribute of a folder (chattr +a); false when this
// process or the file system cannot.
bool setAppendOnly(const fs::path& folder, bool on) {
  const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// In an append-only folder a new file can be made but never renamed or removed again: the
// replace refuses before it makes one, so that no temporary file is left behind.
TEST(Replace, AnAppendOnlyFolderGetsNoTemporaryFile) {
  OldFile old;
  if (!setAppendOnly(old.folder(), true))
    GTEST_SKIP() << "cannot make the folder append-only (needs CAP_LINUX_IMMUTABLE and ext4 or "
                    "the like)";
  struct Cleared {
    const fs::path& folder;
    ~Cleared() { (void)setAppendOnly(folder, false); }
  } cleared{old.folder()};
  const struct stat before = old.info();
  EXPECT_EQ(replaceBlocker(old.path().string(), before),
            "the folder of '" + old.path().string() +
                "' is append-only, so no new file there could take the file's place or be removed "
                "again; the file is not rewritten");
  const ReplaceResult result = old.replace(accept);
  EXPECT_FALSE(result.replaced);
  EXPECT_NE(result.status.cause().find("append-only"), std::string::npos) << result.status.cause();
  EXPECT_EQ(namesIn(old.folder()), std::vector<std::string>{"quillmere.000"});
  EXPECT_EQ(old.info().st_ino, before.st_ino);
  EXPECT_TRUE(readFile(old.path()) == old.bytes());
}

}  // namespace
}  // namespace quill::testing

namespace quill::testing {
namespace {

// The comparison that checks a new file read back, and a file against the bytes a load
// read, in blocks: a difference anywhere, in the last byte or across a block's edge, a
// file shorter or longer by one byte, and files of no bytes.
TEST(CompareWithFile, FindsEveryDifferenceInLengthAndBytes) {
  const std::vector<std::uint8_t> bytes = randomBytes(200 * 1024 + 7, kSeed + 2);
  const auto changedAt = [&](std::size_t at) {
    std::vector<std::uint8_t> changed = bytes;
    changed[at] ^= 0x40U;
    return changed;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::vector<std::uint8_t> expected;
    bool same;
  };
  const std::vector<Case> cases{
      {"the same", bytes, bytes, true},
      {"the first byte", changedAt(0), bytes, false},
      {"the last byte of a block", changedAt(64 * 1024 - 1), bytes, false},
      {"the last byte", changedAt(bytes.size() - 1), bytes, false},
      {"one byte shorter", {bytes.begin(), bytes.end() - 1}, bytes, false},
      {"one byte longer", bytes, {bytes.begin(), bytes.end() - 1}, false},
      {"a block longer", bytes, {bytes.begin(), bytes.begin() + 64 * 1024}, false},
      {"both empty", {}, {}, true},
      {"an empty file", {}, bytes, false},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.file("compared");
    writeFile(path, c.file);
    OpenedFile opened;
    ASSERT_TRUE(openRegularFile(path.string(), Access::ReadOnly, opened));
    bool same = !c.same;
    ASSERT_TRUE(compareWithFile(opened.fd.get(), c.expected, same));
    EXPECT_EQ(same, c.same);
  }
}

}  // namespace
}  // namespace quill::testing
