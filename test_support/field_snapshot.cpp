/*
 * Turns a record of editor fields into text that tests can compare, checks its texts against their
 * own rules, and builds a filled record. The describing and the checking both walk the record with
 * forEachMember and pick their code by the member's type at compile time. Differences are found on
 * the described lines and not on the members, so two values that print alike count as equal.
 */
#include "field_snapshot.h"

#include <algorithm>
#include <type_traits>

#include "record/text_value.h"

namespace quill::testing {
namespace {

// An index is added in brackets, so "x" with index 3 gives "x(3)", and "x" without one stays "x".
std::string nameOf(std::string_view name, std::optional<std::size_t> index) {
  std::string subject(name);
  if (index) subject += "(" + std::to_string(*index) + ")";
  return subject;
}

// Characters of UTF-8 text: every byte that is not a continuation byte starts one.
std::size_t characterCount(std::string_view text) {
  // The top two bits decide: "é" is C3 A9, where C3 masks to C0 and counts, while A9 masks to 80
  // and does not, which makes one character of two bytes.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U;
  }));
}

}  // namespace

std::vector<std::string> describeFields(const EditorFields& fields) {
  std::vector<std::string> lines;
  forEachMember(
      fields, [&](std::string_view name, std::optional<std::size_t> index, const auto& member) {
        using Member = std::remove_cvref_t<decltype(member)>;
        std::string value;
        if constexpr (std::is_same_v<Member, TextMember>) {
          value = "'" + member.text() + "'";
        } else if constexpr (std::is_same_v<Member, ListSelection>) {
          // Tests whether a position is there, not its value, so the first entry prints as 0 and
          // not as "none".
          value = member.position()       ? std::to_string(*member.position())
                  : member.unlistedCode() ? "code " + std::to_string(*member.unlistedCode())
                                          : "none";
        } else if constexpr (std::is_same_v<Member, bool>) {
          value = member ? "1" : "0";
        } else {
          // A member of another type lands here and must have a caption(), or the walk does not
          // compile.
          value = "'" + member.caption() + "'";
        }
        lines.push_back(nameOf(name, index) + "=" + value);
      });
  return lines;
}

std::vector<std::string> differingMembers(const EditorFields& a, const EditorFields& b) {
  const std::vector<std::string> left = describeFields(a);
  const std::vector<std::string> right = describeFields(b);
  std::vector<std::string> names;
  // Both lists come from the same walk, so line i names the same member in each. Cutting at the
  // first '=' keeps the name whole even if the value holds one: "x(2)='a=b'" gives "x(2)".
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (left[i] != right[i]) names.push_back(left[i].substr(0, left[i].find('=')));
  }
  return names;
}

std::vector<std::string> ruleViolations(const EditorFields& fields) {
  std::vector<std::string> violations;
  forEachMember(
      fields, [&](std::string_view name, std::optional<std::size_t> index, const auto& member) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(member)>, TextMember>) {
          const TextRules& rules = member.rules();
          const std::string& text = member.text();
          // The two checks are independent, so one text can add two lines.
          if (rules.maxLength && characterCount(text) > *rules.maxLength) {
            violations.push_back(nameOf(name, index) + " '" + text + "' is longer than " +
                                 std::to_string(*rules.maxLength));
          }
          // Written so that a value that is not a number (NaN) counts as out of bounds too.
          const double value = TextValue(text);
          // Without an upper limit the lower bound of 0 is not checked either.
          if (rules.upperLimit && !(value >= 0 && value <= *rules.upperLimit)) {
            violations.push_back(nameOf(name, index) + " '" + text + "' lies outside 0 to " +
                                 std::to_string(*rules.upperLimit));
          }
        }
      });
  return violations;
}

EditorFields everyWriteFields() {
  EditorFields fields;
  fields.txtLevel.set("42");
  fields.txtHPL.set("1234");
  fields.txtHPR.set("30000");
  fields.txtPStr.set("7");
  fields.txtPDef.set("8");
  fields.txtStr.set("200");
  fields.txtDefense.set("150");
  fields.txtLuck.set("99");
  fields.txtGold.set("12345");
  fields.txtMagStones.set("999");
  fields.chkStatus = true;
  // Different positions in neighbouring slots, so that a slot written from its
  // neighbour's selection shows.
  const auto selectEach = [](auto& slots) {
    // In a list of 10 the slots get positions 1, 4, 7, 0 and so on. Slots sharing a list differ
    // from their neighbours unless its size is 1 or 3, and an empty list would divide by zero.
    for (std::size_t n = 0; n < slots.size(); ++n)
      (void)slots[n].select((3 * n + 1) % slots[n].list().size());
  };
  selectEach(fields.cboItems);
  selectEach(fields.cboWeapons);
  selectEach(fields.cboArmors);
  fields.chkMagic.fill(true);
  fields.chkSItems.fill(true);
  fields.cmdMed.click();
  return fields;
}

}  // namespace quill::testing
