#pragma once

#include <stdexcept>
#include <string>

namespace quill::cli {

// A command line that cannot be carried out as written; the message says what was wrong.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string& message)
      : std::runtime_error(message), m_message(message) {}
  // The whole message: what() ends at the first NUL, which a JSON key or text may hold.
  const std::string& message() const { return m_message; }

 private:
  std::string m_message;
};

}  // namespace quill::cli
