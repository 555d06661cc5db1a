#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace quill {

// What kind of failure a cause describes, so that a caller can act on a failure (sum up
// refused writes, tell a file that went away from a value that does not convert) without
// reading its words. A failure made without a kind is Io.
enum class FailureKind {
  Io,                       // the system refused an access, a disk was full, a name was wrong
  NotOpen,                  // the step could not reach the file, since no open succeeded
  ReadOnly,                 // a write refused by a file that may only be read
  Unrecognised,             // a write refused into a file of no known kind
  OutOfRange,               // the bytes lie outside the file or the state's work RAM
  Undecodable,              // the file claims an emulator's container but does not decode
  ChangedByAnotherProgram,  // the file is not as this program read it; nothing was written
  Value,                    // a value that the step cannot store; the stored bytes were kept
  AfterWriting,             // every value reached the file; what failed came after it
};

// The kind's name as the code spells it ("ChangedByAnotherProgram"), for messages of
// tests and diagnostics; no user reads it.
constexpr std::string_view name(FailureKind kind) {
  switch (kind) {
    case FailureKind::Io:
      return "Io";
    case FailureKind::NotOpen:
      return "NotOpen";
    case FailureKind::ReadOnly:
      return "ReadOnly";
    case FailureKind::Unrecognised:
      return "Unrecognised";
    case FailureKind::OutOfRange:
      return "OutOfRange";
    case FailureKind::Undecodable:
      return "Undecodable";
    case FailureKind::ChangedByAnotherProgram:
      return "ChangedByAnotherProgram";
    case FailureKind::Value:
      return "Value";
    case FailureKind::AfterWriting:
      return "AfterWriting";
  }
  return "an unknown kind";
}

// The outcome of one file operation or one step: success, or a failure with the reason
// in words a user can act on and its kind.
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string cause, FailureKind kind = FailureKind::Io) {
    return Status(std::move(cause), kind);
  }

  bool ok() const { return !m_failed; }
  explicit operator bool() const { return ok(); }
  const std::string& cause() const { return m_cause; }
  FailureKind kind() const { return m_kind; }

 private:
  Status(std::string cause, FailureKind kind)
      : m_failed(true), m_cause(std::move(cause)), m_kind(kind) {}

  bool m_failed = false;
  std::string m_cause;
  FailureKind m_kind = FailureKind::Io;
};

}  // namespace quill
