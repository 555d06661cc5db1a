#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "record/inventory_lists.h"

namespace quill {

// The limit rule of the limited text fields: a text whose value exceeds the limit becomes
// the limit in decimal digits, and then one whose value is below 0 becomes "0".
std::string ClampFieldText(std::string text, int limit);

// The bounds of one text member: a maximum length in characters and an upper limit.
struct TextRules {
  std::optional<std::size_t> maxLength;
  std::optional<int> upperLimit;
};

// A text member of the record. Its only setter applies the member's rules, so a text set
// by a load, by typing in the window or from the command line is bounded the same way.
class TextMember {
 public:
  constexpr explicit TextMember(TextRules rules = {}) : m_rules(rules) {}
  TextMember(const TextMember&) = default;
  // Takes the other member's text through this member's own rules; the rules belong to
  // the member and never change.
  TextMember& operator=(const TextMember& other);

  const std::string& text() const { return m_text; }
  const TextRules& rules() const { return m_rules; }
  bool operator==(const TextMember& other) const { return m_text == other.m_text; }

  // Cuts the text to the maximum length (keeping its first characters), then applies
  // the limit rule.
  void set(std::string_view text);

 private:
  TextRules m_rules;  // fixed at construction: assignment copies only the text
  std::string m_text;
};

// The selection of one drop-down list: a position in its code list, or none. A slot that
// a load found holding a code the list has no entry for shows no selection but keeps that
// code, so that a save writes it back instead of erasing what the editor cannot name.
class ListSelection {
 public:
  constexpr explicit ListSelection(const InventoryList& list) : m_list(&list) {}
  ListSelection(const ListSelection&) = default;
  // Takes the other slot's selection into this slot's own list, which never changes: a
  // position that this list does not have leaves no selection, and a kept code that this
  // list names is not kept.
  ListSelection& operator=(const ListSelection& other);
  bool operator==(const ListSelection& other) const;

  const InventoryList& list() const { return *m_list; }
  std::optional<std::size_t> position() const { return m_position; }
  bool hasSelection() const { return m_position.has_value(); }
  // The code kept for a slot without a selection; none for an empty slot (code 0).
  std::optional<std::uint8_t> unlistedCode() const { return m_unlisted; }

  // Selects a position of the list, or clears the selection with none; either forgets a
  // kept code. A position past the end of the list is refused and leaves the slot as it was.
  bool select(std::optional<std::size_t> position);
  // Shows a stored code: selects its entry, or, where the list has none, leaves no
  // selection and keeps the code (0, the empty slot, is not kept).
  void showCode(std::uint8_t code);

  // The selected entry's text, empty with no selection.
  std::string_view text() const;

 private:
  const InventoryList* m_list;  // fixed at construction: assignment never changes it
  std::optional<std::size_t> m_position;
  std::optional<std::uint8_t> m_unlisted;
};

// The medallion toggle, held as the caption that its button shows.
class MedallionToggle {
 public:
  static constexpr std::string_view kOff = "All Medalions            OFF";
  static constexpr std::string_view kOn = "All Medalions            ON";

  const std::string& caption() const { return m_caption; }
  void setCaption(std::string_view caption) { m_caption = caption; }

  // The button's click: the OFF caption turns ON; any other caption turns OFF.
  void click();
  // What a save tests: whether the caption ends in "ON".
  bool isOn() const;
  bool operator==(const MedallionToggle& other) const = default;

 private:
  std::string m_caption{kOff};
};

namespace detail {
template <std::size_t N>
constexpr std::array<ListSelection, N> listSelections(const InventoryList& first,
                                                      std::size_t firstCount,
                                                      const InventoryList& rest) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<ListSelection, N>{ListSelection(I < firstCount ? first : rest)...};
  }
  (std::make_index_sequence<N>{});
}
}  // namespace detail

// Everything the main window shows and edits, one member per control, named after it.
struct EditorFields {
  static constexpr int kStatLimit = 255;
  static constexpr int kHpLimit = 32767;
  static constexpr int kGoldLimit = 99999;
  static constexpr int kMagStonesLimit = 999;
  // The slots of each group, here once: the arrays below, the inventory record and the
  // pages all take their counts from these.
  static constexpr std::size_t kNormalItemSlots = 11;
  static constexpr std::size_t kScenarioItemSlots = 12;
  static constexpr std::size_t kItemSlots = kNormalItemSlots + kScenarioItemSlots;
  static constexpr std::size_t kWeaponSlots = 12;
  static constexpr std::size_t kArmorSlots = 12;
  static constexpr std::size_t kMagicSlots = 10;
  static constexpr std::size_t kSpecialItemSlots = 5;

  TextMember txtLevel{TextRules{2, std::nullopt}};
  TextMember txtHPL{TextRules{std::nullopt, kHpLimit}};
  TextMember txtHPR{TextRules{std::nullopt, kHpLimit}};
  TextMember txtPStr{TextRules{std::nullopt, kStatLimit}};
  TextMember txtPDef{TextRules{std::nullopt, kStatLimit}};
  TextMember txtStr{TextRules{std::nullopt, kStatLimit}};
  TextMember txtDefense{TextRules{std::nullopt, kStatLimit}};
  TextMember txtLuck{TextRules{std::nullopt, kStatLimit}};
  TextMember txtGold{TextRules{std::nullopt, kGoldLimit}};
  TextMember txtMagStones{TextRules{std::nullopt, kMagStonesLimit}};
  bool chkStatus = false;

  // The normal items first, then the scenario items.
  std::array<ListSelection, kItemSlots> cboItems =
      detail::listSelections<kItemSlots>(kNormalItemsList, kNormalItemSlots, kScenarioItemsList);
  std::array<ListSelection, kWeaponSlots> cboWeapons =
      detail::listSelections<kWeaponSlots>(kWeaponsList, kWeaponSlots, kWeaponsList);
  std::array<ListSelection, kArmorSlots> cboArmors =
      detail::listSelections<kArmorSlots>(kArmorsList, kArmorSlots, kArmorsList);

  std::array<TextMember, kMagicSlots> txtMagic = []<std::size_t... I>(std::index_sequence<I...>) {
    return std::array<TextMember, kMagicSlots>{
        ((void)I, TextMember(TextRules{1, std::nullopt}))...};
  }
  (std::make_index_sequence<kMagicSlots>{});
  std::array<bool, kMagicSlots> chkMagic{};
  std::array<bool, kSpecialItemSlots> chkSItems{};
  MedallionToggle cmdMed;
};

// One row of the member table: the member's name, which is also its control's in the
// window and the name the companion's output keeps, and the name a player reads off the
// control's label, which the companion takes in its place ("max-hp" for "txtHPR").
template <class Member>
struct MemberRow {
  std::string_view name;
  std::string_view readable;
  Member EditorFields::*member;
};
template <class Member>
MemberRow(std::string_view, std::string_view, Member EditorFields::*) -> MemberRow<Member>;

// Every member of the record, once, in the record's table order: the order of the
// companion's output, of the field snapshots of the tests and of the fuzzer's edits. The
// save's bytes of a member are its rows in the hero and inventory tables.
inline constexpr std::tuple kMemberRows{
    MemberRow{"txtLevel", "level", &EditorFields::txtLevel},
    MemberRow{"txtHPL", "hp", &EditorFields::txtHPL},
    MemberRow{"txtHPR", "max-hp", &EditorFields::txtHPR},
    MemberRow{"txtPStr", "plus-strength", &EditorFields::txtPStr},
    MemberRow{"txtPDef", "plus-defense", &EditorFields::txtPDef},
    MemberRow{"txtStr", "strength", &EditorFields::txtStr},
    MemberRow{"txtDefense", "defense", &EditorFields::txtDefense},
    MemberRow{"txtLuck", "luck", &EditorFields::txtLuck},
    MemberRow{"txtGold", "gold", &EditorFields::txtGold},
    MemberRow{"txtMagStones", "magistones", &EditorFields::txtMagStones},
    MemberRow{"chkStatus", "status-ok", &EditorFields::chkStatus},
    MemberRow{"cboItems", "items", &EditorFields::cboItems},
    MemberRow{"cboWeapons", "weapons", &EditorFields::cboWeapons},
    MemberRow{"cboArmors", "armors", &EditorFields::cboArmors},
    MemberRow{"txtMagic", "magic", &EditorFields::txtMagic},
    MemberRow{"chkMagic", "have-magic", &EditorFields::chkMagic},
    MemberRow{"chkSItems", "special-items", &EditorFields::chkSItems},
    MemberRow{"cmdMed", "all-medallions", &EditorFields::cmdMed},
};

// A member's two names, as its row gives them.
struct MemberNames {
  std::string_view name;
  std::string_view readable;
};

// The names of every member, in table order.
inline constexpr auto kMemberNames = std::apply(
    [](const auto&... row) {
      return std::array<MemberNames, sizeof...(row)>{MemberNames{row.name, row.readable}...};
    },
    kMemberRows);

// A typed name finds its member by either name, letters in any case, so no two names of
// the table may be alike in that way.
static_assert(
    [] {
      const auto alike = [](std::string_view a, std::string_view b) {
        const auto lower = [](char c) {
          return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
          if (lower(a[i]) != lower(b[i])) return false;
        return true;
      };
      for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
        const MemberNames& a = kMemberNames[i];
        if (a.name.empty() || a.readable.empty() || alike(a.name, a.readable)) return false;
        for (std::size_t j = 0; j < i; ++j) {
          const MemberNames& b = kMemberNames[j];
          if (alike(a.name, b.name) || alike(a.name, b.readable) || alike(a.readable, b.name) ||
              alike(a.readable, b.readable))
            return false;
        }
      }
      return true;
    }(),
    "every member has a name and a readable name, and no two names are alike");

// The name of a member of the record; empty for one the table does not hold.
template <class Member>
constexpr std::string_view memberName(Member EditorFields::*member) {
  return std::apply(
      [member](const auto&... row) {
        std::string_view name;
        const auto match = [&](const auto& candidate) {
          if constexpr (std::is_same_v<decltype(candidate.member), Member EditorFields::*>) {
            if (candidate.member == member) name = candidate.name;
          }
        };
        (match(row), ...);
        return name;
      },
      kMemberRows);
}

namespace detail {
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {};

template <class Member, class First, class Second, class Visitor>
void visitMemberRow(const MemberRow<Member>& row, First& first, Second& second, Visitor& visitor) {
  if constexpr (IsStdArray<Member>::value) {
    for (std::size_t i = 0; i < std::tuple_size_v<Member>; ++i)
      visitor(row.name, std::optional<std::size_t>{i}, (first.*row.member)[i],
              (second.*row.member)[i]);
  } else {
    visitor(row.name, std::optional<std::size_t>{}, first.*row.member, second.*row.member);
  }
}
}  // namespace detail

// Calls visitor(name, index, first, second) for every member of two records in the
// record's table order, with the same member of each: index is std::nullopt for a single
// member and the array position for an array member. The member is a TextMember, a
// ListSelection, a bool (a check) or the MedallionToggle.
template <class First, class Second, class Visitor>
void forEachMemberOf(First& first, Second& second, Visitor&& visitor) {
  std::apply(
      [&](const auto&... row) { (detail::visitMemberRow(row, first, second, visitor), ...); },
      kMemberRows);
}

// Calls visitor(name, index, member) for every member of the record, as forEachMemberOf.
template <class Fields, class Visitor>
void forEachMember(Fields& fields, Visitor&& visitor) {
  forEachMemberOf(fields, fields,
                  [&](std::string_view name, std::optional<std::size_t> index, auto& member,
                      auto&) { visitor(name, index, member); });
}

}  // namespace quill
