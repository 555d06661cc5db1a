#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/state_file.h"

namespace quill::testing {

// Wraps a real StateFile, logs every call with its outcome, and makes chosen calls fail
// without passing them on: by their position among all calls, or every call of one kind
// at one offset. It can also make the inner file's writes stop short at a byte offset.
class FaultyStateFile final : public StateFile {
 public:
  enum class Op { Open, Read, Write, Close };
  struct Call {
    Op op;
    std::uint64_t offset = 0;
    unsigned width = 0;
    std::uint32_t value = 0;
    bool failed = false;  // made to fail here
    // The call succeeded; for a write, also the close after it did not name it as one
    // that could not reach the file.
    bool tookEffect = false;
  };

  explicit FaultyStateFile(StateFile& inner) : m_inner(inner) {}

  // Fails the call with this 0-based position in the log.
  void failCall(std::size_t position) { m_failPositions.push_back(position); }
  // Fails every call of this kind (at this offset, for reads and writes).
  void failEvery(Op op, std::uint64_t offset = 0) { m_failOps.push_back({op, offset}); }

  // Runs the inner file's close, where a file that holds its writes makes them, under a
  // file size limit (RLIMIT_FSIZE) of end bytes: a write that crosses that offset goes in
  // part way and one at or past it fails with EFBIG, as a full disk or a quota would make
  // them. The process must ignore SIGXFSZ, which otherwise ends it at such a write.
  void limitWritesAtClose(std::uint64_t end) { m_writeLimit = end; }

  const std::vector<Call>& calls() const { return m_calls; }
  std::size_t count(Op op) const;

  Status open(const std::string& path) override;
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
  Status close() override;
  std::vector<UnwrittenWrite> unwrittenAtClose() const override {
    return m_inner.unwrittenAtClose();
  }
  void beginRoutine(Routine routine) override { m_inner.beginRoutine(routine); }
  Status finishRoutine() override { return m_inner.finishRoutine(); }

 private:
  bool shouldFail(Op op, std::uint64_t offset);
  // Notes the inner file's answer in the last call's log entry and hands it on.
  Status noted(Status status);

  StateFile& m_inner;
  std::vector<std::size_t> m_failPositions;
  std::vector<std::pair<Op, std::uint64_t>> m_failOps;
  std::vector<Call> m_calls;
  std::optional<std::uint64_t> m_writeLimit;
};

}  // namespace quill::testing
