#include "faulty_state_file.h"

#include <algorithm>

namespace quill::testing {

std::size_t FaultyStateFile::count(Op op) const {
  return static_cast<std::size_t>(
      std::count_if(m_calls.begin(), m_calls.end(), [op](const Call& c) { return c.op == op; }));
}

bool FaultyStateFile::shouldFail(Op op, std::uint64_t offset) {
  const std::size_t position = m_calls.size() - 1;
  const bool byPosition =
      std::find(m_failPositions.begin(), m_failPositions.end(), position) != m_failPositions.end();
  const bool byOp = std::any_of(m_failOps.begin(), m_failOps.end(), [&](const auto& rule) {
    const bool located = op == Op::Open || op == Op::Close || rule.second == offset;
    return rule.first == op && located;
  });
  m_calls.back().failed = byPosition || byOp;
  return m_calls.back().failed;
}

Status FaultyStateFile::open(const std::string& path) {
  m_calls.push_back({Op::Open});
  if (shouldFail(Op::Open, 0)) return Status::failure("injected open failure");
  return m_inner.open(path);
}

Status FaultyStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  m_calls.push_back({Op::Read, offset, width});
  if (shouldFail(Op::Read, offset)) return Status::failure("injected read failure");
  return m_inner.read(offset, width, value);
}

Status FaultyStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  m_calls.push_back({Op::Write, offset, width, value});
  if (shouldFail(Op::Write, offset)) return Status::failure("injected write failure");
  return m_inner.write(offset, width, value);
}

Status FaultyStateFile::close() {
  m_calls.push_back({Op::Close});
  // The inner file is closed even when the close is made to fail, as a real close
  // releases its descriptor whatever it reports.
  const Status inner = m_inner.close();
  if (shouldFail(Op::Close, 0)) return Status::failure("injected close failure");
  return inner;
}

}  // namespace quill::testing
