#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "state_file.h"

namespace quill::testing {

// Wraps a real StateFile, logs every call, and makes chosen calls fail without passing
// them on: by their position among all calls, or every call of one kind at one offset.
class FaultyStateFile final : public StateFile {
 public:
  enum class Op { Open, Read, Write, Close };
  struct Call {
    Op op;
    std::uint64_t offset = 0;
    unsigned width = 0;
    std::uint32_t value = 0;
    bool failed = false;
  };

  explicit FaultyStateFile(StateFile& inner) : m_inner(inner) {}

  // Fails the call with this 0-based position in the log.
  void failCall(std::size_t position) { m_failPositions.push_back(position); }
  // Fails every call of this kind (at this offset, for reads and writes).
  void failEvery(Op op, std::uint64_t offset = 0) { m_failOps.push_back({op, offset}); }

  const std::vector<Call>& calls() const { return m_calls; }
  std::size_t count(Op op) const;

  Status open(const std::string& path) override;
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override;
  Status write(std::uint64_t offset, unsigned width, std::uint32_t value) override;
  Status close() override;
  std::vector<UnwrittenWrite> unwrittenAtClose() const override {
    return m_inner.unwrittenAtClose();
  }

 private:
  bool shouldFail(Op op, std::uint64_t offset);

  StateFile& m_inner;
  std::vector<std::size_t> m_failPositions;
  std::vector<std::pair<Op, std::uint64_t>> m_failOps;
  std::vector<Call> m_calls;
};

}  // namespace quill::testing
