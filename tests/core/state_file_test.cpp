#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "files/memory_state_file.h"
#include "files/posix_state_file.h"
#include "fixtures.h"

namespace quill {
namespace {

using testing::randomBytes;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

TEST(PosixStateFileTest, ReadsAndWritesLowByteFirstInsideTheFile) {
  TempDir dir;
  const auto path = dir.file("state.zst");
  auto bytes = randomBytes(10000, 7);
  writeFile(path, bytes);

  PosixStateFile file;
  ASSERT_TRUE(file.open(path.string()));
  std::uint32_t value = 0;
  ASSERT_TRUE(file.read(4095, 2, value));  // across two 4 KiB blocks
  EXPECT_EQ(value, bytes[4095] | (bytes[4096] << 8U));
  // Puts 44 33 22 11 at offsets 4095 to 4098, so the write crosses the block boundary as well.
  ASSERT_TRUE(file.write(4095, 4, 0x11223344));
  ASSERT_TRUE(file.read(4094, 4, value));  // the cached block shows what was written
  EXPECT_EQ(value, bytes[4094] | (0x44U << 8U) | (0x33U << 16U) | (0x22U << 24U));
  // 9996 + 4 ends exactly at the length of 10000; starting one byte later would need offset 10000,
  // which doesn't exist.
  EXPECT_TRUE(file.read(9996, 4, value));
  EXPECT_FALSE(file.read(9997, 4, value));
  EXPECT_FALSE(file.read(10000, 1, value));
  // Offset 9999 exists but 10000 doesn't. The comparison at the end also shows that no half of the
  // value was written.
  EXPECT_FALSE(file.write(9999, 2, 0xFFFF));
  EXPECT_FALSE(file.write(1ULL << 62, 1, 0));
  // The bytes are there, but a width of three is refused.
  EXPECT_FALSE(file.read(0, 3, value));
  EXPECT_FALSE(file.open(path.string()));  // one open file at a time
  ASSERT_TRUE(file.close());
  EXPECT_FALSE(file.close());
  EXPECT_FALSE(file.read(0, 1, value));

  bytes[4095] = 0x44;
  bytes[4096] = 0x33;
  bytes[4097] = 0x22;
  bytes[4098] = 0x11;
  EXPECT_EQ(readFile(path), bytes);  // nothing else changed and the length stayed
}

TEST(PosixStateFileTest, NeverCreatesAFile) {
  TempDir dir;
  const auto path = dir.file("missing.zst");
  PosixStateFile file;
  const Status opened = file.open(path.string());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.cause(), "cannot open '" + path.string() + "': No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(file.open(""));
}

TEST(PosixStateFileTest, OpensRegularFilesOnlyAndNeverBlocks) {
  TempDir dir;
  const auto fifo = dir.file("fifo.zst");
  // Nobody opens the other end, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto socketPath = dir.file("socket.zst");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socketPath.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
  // Binding is what creates the socket's entry in the directory; nothing needs to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

  for (const std::string& path :
       {dir.path().string(), fifo.string(), socketPath.string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    PosixStateFile file;
    const Status opened = file.open(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.cause(), "cannot open '" + path + "': not a regular file");
  }
  ::close(sock);
}

TEST(MemoryStateFileTest, FollowsTheRulesOfARealFile) {
  MemoryStateFile file("a.zst", {1, 2, 3, 4}, /*readOnly=*/true);
  EXPECT_FALSE(file.open("b.zst"));
  ASSERT_TRUE(file.open("a.zst"));
  std::uint32_t value = 0;
  ASSERT_TRUE(file.read(0, 4, value));
  EXPECT_EQ(value, 0x04030201U);
  const Status written = file.write(0, 1, 9);
  EXPECT_FALSE(written);
  EXPECT_EQ(written.cause(), "'a.zst' may only be read");
  // Offset 3 plus 2 bytes ends at 5, past the four bytes held.
  EXPECT_FALSE(file.read(3, 2, value));
  EXPECT_TRUE(file.close());
  EXPECT_EQ(file.bytes(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace quill
