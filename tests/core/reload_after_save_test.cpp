// The load right after a container save takes what the save wrote and checked, without
// reading and decoding the file again, but only while the file is the very one written:
// a file that another program saved into or renamed over the state since is read anew,
// and the save after that load compares with the bytes the file really holds.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "container_fixtures.h"
#include "files/container_state_file.h"
#include "fixtures.h"

namespace quill::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSeed = 5521;
constexpr std::uint64_t kAt = kWramFileOffset + 0x656;

// One routine through file: the open, the step and the close, then its end.
Status routine(ContainerStateFile& file, Routine which, const fs::path& path,
               const std::function<Status()>& step) {
  file.beginRoutine(which);
  Status result = file.open(path.string());
  if (result) result = step();
  if (Status closed = file.close(); result && !closed) result = closed;
  if (Status finished = file.finishRoutine(); result && !finished) result = finished;
  return result;
}

// bytes, a container, with the WRAM byte at kAt set to value and packed again.
ByteVector withByte(const ByteVector& bytes, std::uint8_t value) {
  DecodedState decoded;
  EXPECT_TRUE(decodeState(bytes, decoded));
  ByteVector payload = decoded.payload;
  payload[decoded.wram + *wramPosition(kAt, 1)] = value;
  ByteVector packed;
  EXPECT_TRUE(encodeState(decoded, payload, packed));
  return packed;
}

TEST(ReloadAfterSave, FindsWhatTheFileHoldsAndSavesAgainstIt) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&, const ByteVector&)> interfere;
    std::uint8_t shown;  // what the load after the save reads at kAt
  };
  const std::vector<Case> cases{
      {"untouched", [](const fs::path&, const ByteVector&) {}, 0x5A},
      // Of the same length as the save left it, where the format keeps lengths.
      {"saved into in place",
       [](const fs::path& path, const ByteVector& saved) {
         writeFile(path, withByte(saved, 0xA5));
       },
       0xA5},
      {"replaced by a rename",
       [](const fs::path& path, const ByteVector& saved) {
         const fs::path beside = path.parent_path() / "new.tmp";
         writeFile(beside, withByte(saved, 0xA5));
         fs::rename(beside, path);
       },
       0xA5},
  };
  for (const StateFormat format : kContainerFormats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(formatName(format)) + ", " + c.name);
      const TempDir dir;
      const fs::path path = dir.file("quillmere.state");
      writeFile(path, containerOf(format, randomBytes(kWramSize, kSeed), kSeed));

      ContainerStateFile file;
      ASSERT_TRUE(
          routine(file, Routine::SaveState, path, [&] { return file.write(kAt, 1, 0x5A); }));
      c.interfere(path, readFile(path));
      std::uint32_t shown = 0;
      ASSERT_TRUE(
          routine(file, Routine::LoadState, path, [&] { return file.read(kAt, 1, shown); }));
      EXPECT_EQ(shown, c.shown);

      // The load compared with what it read: the save after it goes ahead.
      const Status saved =
          routine(file, Routine::SaveState, path, [&] { return file.write(kAt, 1, 0x11); });
      EXPECT_TRUE(saved) << saved.cause();
      DecodedState now;
      ASSERT_TRUE(decodeState(readFile(path), now));
      EXPECT_EQ(now.payload[now.wram + *wramPosition(kAt, 1)], 0x11);
    }
  }
}

}  // namespace
}  // namespace quill::testing
