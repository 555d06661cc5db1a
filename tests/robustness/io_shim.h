#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

// The pread and pwrite calls that this test program makes on one file, with faults and
// actions put into them. The program defines pread and pwrite itself, in place of the C
// library's, so every part linked into it (the file access of the core among them) calls
// these: a test sees and steers the system calls of a load or a save without any switch
// in the code under test. Calls on every other file, and all calls while nothing is
// watched, go straight to the system.
namespace quill::testing::io {

struct Pwrite {
  std::uint64_t offset = 0;
  std::size_t count = 0;
};

// Watches the file at path from now on, forgetting every earlier watch, fault and action.
void watch(const std::filesystem::path& path);
// Stops watching; calls go straight to the system again.
void stop();

// The next count preads of the file fail with error, reading nothing.
void failReads(int count, int error);
// Runs action once, right after the next pread of the file has read. The action runs on
// the reading thread, with no lock held.
void afterNextRead(std::function<void()> action);

// The pwrites made on the file since the watch, in order.
std::vector<Pwrite> pwrites();

}  // namespace quill::testing::io
