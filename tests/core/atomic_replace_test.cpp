// The replace of a whole file on its own: what the new file is given of the old one, and
// that no way out before the rename, an exception neither, leaves a temporary file or
// touches the old one.

#include "files/atomic_replace.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <new>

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

}  // namespace
}  // namespace quill::testing
