#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "record/process.h"

namespace quill::testing {

// The size of a ZSNES state file, large enough to hold both records.
inline constexpr std::size_t kStateSize = 272 * 1024;

// Seeded random bytes, never a run of zeros, so that a byte written at a wrong offset shows.
std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint32_t seed);

// A ZSNES state of seeded random bytes: the header that marks a ZSNES state first, so that
// the editor writes into it, then random bytes.
std::vector<std::uint8_t> zsnesState(std::size_t size, std::uint32_t seed);

std::vector<std::uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The names in a folder, sorted, so that a test sees any temporary file left in it.
std::vector<std::string> namesIn(const std::filesystem::path& folder);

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

// A state file of seeded random bytes in a folder of its own, with the bytes it was made
// with, so that a test can tell exactly which bytes a load or a save changed.
class StateOnDisk {
 public:
  explicit StateOnDisk(std::size_t size = kStateSize, std::uint32_t seed = 20261221);

  const std::filesystem::path& path() const { return m_path; }
  std::string pathText() const { return m_path.string(); }
  const std::vector<std::uint8_t>& original() const { return m_original; }

  // Stores bytes at offset, in the file and in the remembered original.
  void put(std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
  std::vector<std::uint8_t> current() const { return readFile(m_path); }
  // The bytes now at offset.
  std::vector<std::uint8_t> at(std::uint64_t offset, std::size_t count) const;
  // The offsets whose bytes differ from the original.
  std::vector<std::uint64_t> changed() const { return changedOffsets(m_original, current()); }

 private:
  TempDir m_dir;
  std::filesystem::path m_path;
  std::vector<std::uint8_t> m_original;
};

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
  // Every failure described, one a line, for a test's message or a search for its words.
  std::string describe() const {
    std::string text;
    for (const StepFailure& failure : failures)
      text += failure.describe() + "\n";
    return text;
  }
  std::vector<StepFailure> failures;
};

}  // namespace quill::testing
