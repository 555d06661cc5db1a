/*
 * Keeps a set of record members as a list searched from the front, and builds one by comparing two
 * EditorFields member by member.
 */
#include "record/member_filter.h"

#include <algorithm>

namespace quill {

void MemberFilter::add(std::string_view name, std::optional<std::size_t> index) {
  if (!contains(name, index)) m_members.emplace_back(std::string(name), index);
}

bool MemberFilter::contains(std::string_view name, std::optional<std::size_t> index) const {
  // With m_every set the list is not consulted, so add stores nothing then. A member without a
  // position matches only an entry without one.
  return m_every || std::any_of(m_members.begin(), m_members.end(), [&](const auto& member) {
           return member.first == name && member.second == index;
         });
}

MemberFilter changedMembers(const EditorFields& before, const EditorFields& after) {
  MemberFilter changed = MemberFilter::none();
  forEachMemberOf(before, after,
                  [&](std::string_view name, std::optional<std::size_t> index, const auto& old,
                      const auto& now) {
                    if (!(old == now)) changed.add(name, index);
                  });
  return changed;
}

}  // namespace quill
