#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "record/editor_fields.h"

namespace quill {

// The members whose save steps a save runs: every member, as the window's Save writes
// them, or only those it holds, so that an edit of one field writes that field's bytes
// and no others. A member is its name and, for an array member, its position.
class MemberFilter {
 public:
  static MemberFilter every() { return MemberFilter(true); }
  static MemberFilter none() { return MemberFilter(false); }

  void add(std::string_view name, std::optional<std::size_t> index);
  bool contains(std::string_view name, std::optional<std::size_t> index) const;
  // Whether it holds no member at all, so that a save with it writes nothing.
  bool isEmpty() const { return !m_every && m_members.empty(); }

 private:
  explicit MemberFilter(bool every) : m_every(every) {}

  bool m_every;
  std::vector<std::pair<std::string, std::optional<std::size_t>>> m_members;
};

// The members that hold another value in after than in before, in the record's order:
// another text, another selection or kept code, another check state, another caption.
MemberFilter changedMembers(const EditorFields& before, const EditorFields& after);

}  // namespace quill
