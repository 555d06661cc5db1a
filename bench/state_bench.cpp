// LoadState and SaveState through the real file access, on a 272 KB state and on a 5 GiB
// sparse one, beside the least I/O that reads or writes the same bytes: one open, one
// positional read or write of each of the two record regions, one close.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <stdexcept>

#include "fixtures.h"
#include "process.h"

namespace quill::bench {
namespace {

struct Region {
  std::uint64_t offset;
  std::size_t size;
};
// The hero record (4713 to 5121) and the inventory record (101395 to 101552).
constexpr std::array<Region, 2> kRecordRegions{{{4713, 409}, {101395, 158}}};

// Beyond 4 GiB, and not a power of two, so that no offset or length fits in 32 bits by
// chance.
constexpr std::uint64_t kSparseSize = std::uint64_t{5} << 30U;

// A state as a game leaves it: random bytes, with a valid code and a count in every
// inventory slot that a list shows, so that a save writes codes and counts.
std::vector<std::uint8_t> playedState() {
  std::vector<std::uint8_t> bytes = testing::randomBytes(testing::kStateSize, 272);
  const std::array<std::pair<std::uint64_t, std::uint8_t>, 4> groups{
      {{101395, 16}, {101417, 50}, {101459, 128}, {101491, 160}}};
  const std::array<std::size_t, 4> slots{11, 12, 12, 12};
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t n = 0; n < slots[g]; ++n) {
      bytes[groups[g].first + 2 * n] = static_cast<std::uint8_t>(groups[g].second + n % 7);
      bytes[groups[g].first + 2 * n + 1] = 5;
    }
  }
  return bytes;
}

// The two state files of the run, made once: the 272 KB state and the same bytes at the
// start of a 5 GiB sparse file.
class StateFiles {
 public:
  StateFiles()
      : m_small(m_dir.file("small.zs1").string()), m_sparse(m_dir.file("sparse.zs1").string()) {
    const std::vector<std::uint8_t> bytes = playedState();
    testing::writeFile(m_small, bytes);
    testing::writeFile(m_sparse, bytes);
    if (::truncate(m_sparse.c_str(), static_cast<off_t>(kSparseSize)) != 0) {
      throw std::runtime_error("cannot make the 5 GiB sparse file");
    }
  }
  const std::string& small() const { return m_small; }
  const std::string& sparse() const { return m_sparse; }

 private:
  testing::TempDir m_dir;
  std::string m_small;
  std::string m_sparse;
};

const StateFiles& files() {
  static const StateFiles made;
  return made;
}

// Counts the failed steps, so that a load or a save that failed fast never passes for a
// fast one.
class FailureCount final : public StepObserver {
 public:
  void stepFailed(const StepFailure& failure) override {
    if (m_failures++ == 0) m_first = failure.describe();
  }
  // Stops the benchmark with the first failure, if there was one.
  bool stopsOnFailure(benchmark::State& state) const {
    if (m_failures == 0) return false;
    state.SkipWithError(("a step failed: " + m_first).c_str());
    return true;
  }

 private:
  std::size_t m_failures = 0;
  std::string m_first;
};

void loadState(benchmark::State& state, const std::string& path) {
  EditorFields fields;
  FailureCount failures;
  const Platform platform{nullptr, nullptr, &failures};
  for (auto _ : state) {
    Process::LoadState(fields, path, platform);
    benchmark::DoNotOptimize(fields);
  }
  failures.stopsOnFailure(state);
}

void saveState(benchmark::State& state, const std::string& path) {
  // What a user saves: the file as it loaded, written back.
  EditorFields fields;
  FailureCount failures;
  const Platform platform{nullptr, nullptr, &failures};
  Process::LoadState(fields, path, platform);
  for (auto _ : state) {
    Process::SaveState(fields, path, platform);
    benchmark::DoNotOptimize(fields);
  }
  failures.stopsOnFailure(state);
}

void minimalRead(benchmark::State& state, const std::string& path) {
  std::array<std::vector<std::uint8_t>, kRecordRegions.size()> buffers;
  for (std::size_t r = 0; r < kRecordRegions.size(); ++r)
    buffers[r].resize(kRecordRegions[r].size);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    for (std::size_t r = 0; r < kRecordRegions.size(); ++r) {
      if (::pread(fd, buffers[r].data(), buffers[r].size(),
                  static_cast<off_t>(kRecordRegions[r].offset)) < 0) {
        state.SkipWithError("pread failed");
      }
    }
    ::close(fd);
    benchmark::DoNotOptimize(buffers);
  }
}

void minimalWrite(benchmark::State& state, const std::string& path) {
  // Writes back the bytes the regions already hold, so that the file stays as it is.
  const std::vector<std::uint8_t> bytes = testing::readFile(path);
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    for (const Region& region : kRecordRegions) {
      if (::pwrite(fd, bytes.data() + region.offset, region.size,
                   static_cast<off_t>(region.offset)) < 0) {
        state.SkipWithError("pwrite failed");
      }
    }
    ::close(fd);
  }
}

using Routine = void (*)(benchmark::State&, const std::string&);

void registerOn(const char* name, Routine routine, const std::string& (StateFiles::*file)() const) {
  benchmark::RegisterBenchmark(name, [routine, file](benchmark::State& state) {
    routine(state, (files().*file)());
  })->Unit(benchmark::kMicrosecond);
}

}  // namespace

void registerStateBenchmarks() {
  registerOn("LoadState/272KiB", loadState, &StateFiles::small);
  registerOn("MinimalRead/272KiB", minimalRead, &StateFiles::small);
  registerOn("LoadState/5GiB", loadState, &StateFiles::sparse);
  registerOn("SaveState/272KiB", saveState, &StateFiles::small);
  registerOn("MinimalWrite/272KiB", minimalWrite, &StateFiles::small);
  registerOn("SaveState/5GiB", saveState, &StateFiles::sparse);
}

}  // namespace quill::bench
