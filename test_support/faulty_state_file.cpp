/*
 * Logs every open, read, write and close made through the wrapper, then either fails the call or
 * hands it to the wrapped file. Each of the four pushes its log entry first, because shouldFail
 * and noted both work on the last entry. Close runs the inner close in either case, then corrects
 * the log entries of writes that turned out not to have reached the file.
 */
#include "faulty_state_file.h"

#include <sys/resource.h>

#include <algorithm>

namespace quill::testing {

std::size_t FaultyStateFile::count(Op op) const {
  return static_cast<std::size_t>(
      std::count_if(m_calls.begin(), m_calls.end(), [op](const Call& c) { return c.op == op; }));
}

// The entry must already be in the log: on an empty one size() - 1 would wrap round. Rules for
// Open and Close match whatever offset they were given.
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

Status FaultyStateFile::noted(Status status) {
  m_calls.back().tookEffect = status.ok();
  return status;
}

Status FaultyStateFile::open(const std::string& path) {
  m_calls.push_back({Op::Open});
  if (shouldFail(Op::Open, 0)) return Status::failure("injected open failure");
  return noted(m_inner.open(path));
}

Status FaultyStateFile::read(std::uint64_t offset, unsigned width, std::uint32_t& value) {
  m_calls.push_back({Op::Read, offset, width});
  if (shouldFail(Op::Read, offset)) return Status::failure("injected read failure");
  return noted(m_inner.read(offset, width, value));
}

Status FaultyStateFile::write(std::uint64_t offset, unsigned width, std::uint32_t value) {
  m_calls.push_back({Op::Write, offset, width, value});
  if (shouldFail(Op::Write, offset)) return Status::failure("injected write failure");
  return noted(m_inner.write(offset, width, value));
}

Status FaultyStateFile::close() {
  m_calls.push_back({Op::Close});
  const std::size_t position = m_calls.size() - 1;
  // The inner file is closed even when the close is made to fail, as a real close
  // releases its descriptor whatever it reports.
  Status inner;
  {
    // Only the soft limit is lowered, and never above the hard one, so the saved value can be put
    // back without privilege.
    rlimit saved{};
    const bool limited = m_writeLimit && ::getrlimit(RLIMIT_FSIZE, &saved) == 0;
    if (limited) {
      rlimit lowered = saved;
      lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, static_cast<rlim_t>(*m_writeLimit));
      (void)::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    inner = m_inner.close();
    if (limited) (void)::setrlimit(RLIMIT_FSIZE, &saved);
  }
  // The writes since the open that the close names did not reach the file.
  for (const UnwrittenWrite& unwritten : m_inner.unwrittenAtClose()) {
    // Walks back from the entry before this close to the latest open, so equal writes of an
    // earlier session keep their outcome. With Open, Write, Close at positions 0 to 2 it visits
    // only 1.
    for (std::size_t i = position; i-- > 0 && m_calls[i].op != Op::Open;) {
      Call& call = m_calls[i];
      if (call.op == Op::Write && call.offset == unwritten.offset && call.width == unwritten.width)
        call.tookEffect = false;
    }
  }
  if (shouldFail(Op::Close, 0)) return Status::failure("injected close failure");
  return noted(inner);
}

}  // namespace quill::testing
