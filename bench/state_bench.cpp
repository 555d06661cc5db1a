// LoadState and SaveState through the real file access, on a 272 KB state and on a 5 GiB
// sparse one. Each is set beside two floors: the least I/O that reads or writes the same
// bytes (one open, one positional read or write of each record region, one close), for
// information, and the safe floor, the system calls that the guards of a load or a save
// require and nothing more, which the targets are set against.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <memory>
#include <stdexcept>

#include "faulty_state_file.h"
#include "files/container_state_file.h"
#include "files/memory_state_file.h"
#include "files/state_lock.h"
#include "fixtures.h"
#include "floor_io.h"
#include "record/process.h"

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
  std::vector<std::uint8_t> bytes = testing::zsnesState(testing::kStateSize, 272);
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

// The played state as one save leaves it: a save of what it loads then writes back the
// very bytes it holds (counts, second copies and HP words included), as a user's Save of
// an unchanged state does, so that the save's figures time a save and not an edit.
std::vector<std::uint8_t> savedState() {
  MemoryStateFile file("state.zs1", playedState());
  EditorFields fields;
  Process::LoadState(fields, "state.zs1", {&file});
  Process::SaveState(fields, "state.zs1", {&file});
  std::vector<std::uint8_t> saved = file.bytes();
  Process::SaveState(fields, "state.zs1", {&file});
  if (file.bytes() != saved) throw std::runtime_error("a save of the saved state changes it");
  return saved;
}

// The two state files of the run, made once: the 272 KB state and the same bytes at the
// start of a 5 GiB sparse file.
class StateFiles {
 public:
  StateFiles()
      : m_small(m_dir.file("small.zs1").string()), m_sparse(m_dir.file("sparse.zs1").string()) {
    const std::vector<std::uint8_t> bytes = savedState();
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

// The bytes of both records, the only ones a save writes; the rest of a 5 GiB file is
// never read.
std::vector<std::uint8_t> recordBytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  for (const Region& region : kRecordRegions) {
    std::vector<std::uint8_t> part(region.size);
    if (::pread(fd, part.data(), part.size(), static_cast<off_t>(region.offset)) < 0) part.clear();
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  ::close(fd);
  return bytes;
}

// A load and a save as the window and the companion run them: under the lock, through
// the one state file that serves the load and the save after it.
void loadState(benchmark::State& state, const std::string& path) {
  EditorFields fields;
  FailureCount failures;
  ContainerStateFile file;
  const Platform platform{&file, nullptr, &failures};
  for (auto _ : state) {
    (void)withStateLock(path, StateLock::Mode::Shared, StateLock::kDefaultWait,
                        [&] { Process::LoadState(fields, path, platform); });
    benchmark::DoNotOptimize(fields);
  }
  failures.stopsOnFailure(state);
}

void saveState(benchmark::State& state, const std::string& path) {
  // What a user saves: the file as it loaded, written back.
  EditorFields fields;
  FailureCount failures;
  ContainerStateFile file;
  const Platform platform{&file, nullptr, &failures};
  Process::LoadState(fields, path, platform);
  const std::vector<std::uint8_t> before = recordBytes(path);
  for (auto _ : state) {
    (void)withStateLock(path, StateLock::Mode::Exclusive, StateLock::kDefaultWait,
                        [&] { Process::SaveState(fields, path, platform); });
    benchmark::DoNotOptimize(fields);
  }
  if (!failures.stopsOnFailure(state) && recordBytes(path) != before)
    state.SkipWithError("the save of the saved state changed it");
}

// The safe floor's pieces: the system calls that the guards need.
int checkedCall(benchmark::State& state, int result, const char* what) {
  if (result < 0) state.SkipWithError(what);
  return result;
}

// The race-free open, the lock with its look at the path, and the lock's descriptor taken
// for each later open of a load or a save (floor_io.h).
int openSafely(benchmark::State& state, const std::string& path, int flags, struct stat& info) {
  return checkedCall(state, floor_open_state(path.c_str(), flags, &info), "the race-free open");
}

void lockWhole(benchmark::State& state, const std::string& path, int fd, const struct stat& info,
               bool exclusive) {
  checkedCall(state, floor_lock_state(path.c_str(), fd, &info, exclusive ? 1 : 0), "the lock");
}

int reuseLocked(benchmark::State& state, const std::string& path, int lockFd) {
  return checkedCall(state, floor_take_locked(path.c_str(), lockFd), "the lock's descriptor");
}

// The blocks a load reads: the first bytes (which tell the format), the hero's 4 KiB
// block and the inventory's.
void readLoadBlocks(benchmark::State& state, int fd) {
  std::array<std::uint8_t, 4096> block{};
  checkedCall(state, static_cast<int>(::pread(fd, block.data(), 23, 0)), "pread");
  for (const off_t start : {off_t{4096}, off_t{98304}})
    checkedCall(state, static_cast<int>(::pread(fd, block.data(), block.size(), start)), "pread");
}

void safeFloorLoad(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    struct stat info {};
    const int fd = openSafely(state, path, O_RDONLY, info);
    lockWhole(state, path, fd, info, false);
    const int load = reuseLocked(state, path, fd);
    readLoadBlocks(state, load);
    ::close(load);
    ::close(fd);
  }
}

// The runs of adjacent bytes that each open of a save of the state writes, in order.
using Runs = std::vector<std::map<std::uint64_t, std::size_t>>;
Runs saveRuns(const std::string& path) {
  MemoryStateFile memory(path, testing::readFile(path));
  testing::FaultyStateFile logged(memory);
  EditorFields fields;
  Process::LoadState(fields, path, {&memory});
  Process::SaveState(fields, path, {&logged});
  Runs runs;
  std::map<std::uint64_t, bool> bytes;
  for (const auto& call : logged.calls()) {
    if (call.op == testing::FaultyStateFile::Op::Close && !bytes.empty()) {
      auto& perOpen = runs.emplace_back();
      std::uint64_t start = bytes.begin()->first;
      std::uint64_t next = start;
      for (const auto& [offset, unused] : bytes) {
        if (offset != next) {
          perOpen[start] = next - start;
          start = offset;
        }
        next = offset + 1;
      }
      perOpen[start] = next - start;
      bytes.clear();
    }
    if (call.op != testing::FaultyStateFile::Op::Write) continue;
    for (unsigned i = 0; i < call.width; ++i)
      bytes[call.offset + i] = true;
  }
  return runs;
}

// A save as its guards require it: the lock; at its first open, the comparison with what
// the load read; at every open, the look that the path names the file still; before each
// run's write, the length taken again and the bytes it replaces read; the sync at the end;
// the reload. The runs write back the bytes the file holds.
void safeFloorSave(benchmark::State& state, const std::string& path) {
  const Runs runs = saveRuns(path);
  const std::vector<std::uint8_t> bytes = testing::readFile(path);
  std::vector<std::uint8_t> old(4096);
  for (auto _ : state) {
    struct stat opened {};
    const int lockFd = openSafely(state, path, O_RDWR, opened);
    lockWhole(state, path, lockFd, opened, true);
    for (std::size_t n = 0; n < runs.size(); ++n) {
      const int fd = reuseLocked(state, path, lockFd);
      if (n == 0) readLoadBlocks(state, fd);
      for (const auto& [offset, size] : runs[n]) {
        struct stat info {};
        checkedCall(state, ::fstat(fd, &info), "fstat");
        checkedCall(state,
                    static_cast<int>(::pread(fd, old.data(), size, static_cast<off_t>(offset))),
                    "pread");
        checkedCall(
            state,
            static_cast<int>(::pwrite(fd, bytes.data() + offset, size, static_cast<off_t>(offset))),
            "pwrite");
      }
      ::close(fd);
    }
    checkedCall(state, ::fdatasync(lockFd), "fdatasync");
    const int reload = reuseLocked(state, path, lockFd);
    readLoadBlocks(state, reload);
    ::close(reload);
    ::close(lockFd);
  }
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
  registerOn("SafeFloorLoad/272KiB", safeFloorLoad, &StateFiles::small);
  registerOn("MinimalRead/272KiB", minimalRead, &StateFiles::small);
  registerOn("LoadState/5GiB", loadState, &StateFiles::sparse);
  registerOn("SaveState/272KiB", saveState, &StateFiles::small);
  registerOn("SafeFloorSave/272KiB", safeFloorSave, &StateFiles::small);
  registerOn("MinimalWrite/272KiB", minimalWrite, &StateFiles::small);
  registerOn("SaveState/5GiB", saveState, &StateFiles::sparse);
}

}  // namespace quill::bench
