#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "process.h"

namespace quill::testing {

// The size of a ZSNES state file, large enough to hold both records.
inline constexpr std::size_t kStateSize = 272 * 1024;

// Seeded random bytes, never a run of zeros, so that a byte written at a wrong offset shows.
std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint32_t seed);

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A folder of its own for one test, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path file(const std::string& name) const { return m_path / name; }

 private:
  std::filesystem::path m_path;
};

// Every offset that a save may write: the hero record's fields and second copies and the
// inventory groups that a save names. Nothing else may ever change.
const std::vector<std::uint64_t>& writableOffsets();

// The offsets at which two byte runs differ (the shorter length bounds the comparison).
std::vector<std::uint64_t> changedOffsets(const std::vector<std::uint8_t>& before,
                                          const std::vector<std::uint8_t>& after);

// Counts the pointer's changes and remembers the last one.
class RecordingPointer final : public BusyPointer {
 public:
  void setBusy() override {
    ++busyCalls;
    busy = true;
  }
  void setDefault() override {
    ++defaultCalls;
    busy = false;
  }
  int busyCalls = 0;
  int defaultCalls = 0;
  bool busy = false;
};

// Keeps every failure it is told of.
class RecordingObserver final : public StepObserver {
 public:
  void stepFailed(const StepFailure& failure) override { failures.push_back(failure); }
  std::vector<StepFailure> failures;
};

}  // namespace quill::testing
