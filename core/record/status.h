#pragma once

#include <string>
#include <utility>

namespace quill {

// The outcome of one file operation or one step: success, or a failure with the reason
// in words a user can act on.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string cause) { return Status(std::move(cause)); }

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const std::string& cause() const { return m_cause; }

 private:
  explicit Status(std::string cause) : m_failed(true), m_cause(std::move(cause)) {}

  bool m_failed = false;
  std::string m_cause;
};

}  // namespace quill
