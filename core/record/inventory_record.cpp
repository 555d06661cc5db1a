#include "record/inventory_record.h"

#include <array>
#include <span>
#include <string>

namespace quill::inventory {
namespace {

// Slot n of a group whose first code byte lies at F has its code at F + 2n and its count
// at F + 2n + 1.
constexpr std::uint64_t codeAt(std::uint64_t first, std::size_t n) {
  return first + 2 * n;
}
constexpr std::uint64_t countAt(std::uint64_t first, std::size_t n) {
  return first + 2 * n + 1;
}

// The count byte that a save writes for each kind of slot it fills.
constexpr std::uint32_t kListCountWritten = 9;
constexpr std::uint32_t kSpecialItemCountWritten = 1;
constexpr std::uint32_t kMagicCountWritten = 9;
constexpr std::uint32_t kMedallionCountWritten = 7;
constexpr std::uint32_t kSpecialItemFirstCode = 122;

enum class Family { Items, Weapons, Armors };

// A group of slots shown as drop-down lists: slot n belongs to member[firstIndex + n].
struct ListGroup {
  std::string_view member;
  Family family;
  std::size_t firstIndex;
  std::size_t slots;
  std::uint64_t firstCode;
};

using F = EditorFields;
constexpr ListGroup kNormalItems{"cboItems", Family::Items, 0, F::kNormalItemSlots, 101395};
constexpr ListGroup kScenarioItems{"cboItems", Family::Items, F::kNormalItemSlots,
                                   F::kScenarioItemSlots, 101417};
constexpr ListGroup kWeapons{"cboWeapons", Family::Weapons, 0, F::kWeaponSlots, 101459};
constexpr ListGroup kArmors{"cboArmors", Family::Armors, 0, F::kArmorSlots, 101491};
constexpr std::array<ListGroup, 4> kListGroups{kNormalItems, kScenarioItems, kWeapons, kArmors};

struct FlagGroup {
  std::size_t slots;
  std::uint64_t firstCode;
};
constexpr FlagGroup kSpecialItems{F::kSpecialItemSlots, 101449};
constexpr FlagGroup kMagic{F::kMagicSlots, 101523};
// The medallions have no member of their own: the one toggle stands for all five.
constexpr FlagGroup kMedallions{5, 101543};

// The selections of the group's slots, in slot order.
template <class Fields>
auto slotsOf(Fields& fields, const ListGroup& group) {
  using Slot = std::remove_reference_t<decltype(fields.cboItems[0])>;
  std::span<Slot> all(fields.cboItems);
  if (group.family == Family::Weapons) all = fields.cboWeapons;
  if (group.family == Family::Armors) all = fields.cboArmors;
  return all.subspan(group.firstIndex, group.slots);
}

void loadCodes(StepRunner& run, EditorFields& fields, const ListGroup& group) {
  const auto slots = slotsOf(fields, group);
  for (std::size_t n = 0; n < slots.size(); ++n) {
    const auto code = run.read({group.member, group.firstIndex + n}, codeAt(group.firstCode, n), 1);
    // A failed read clears the slot rather than showing the previous file's entry.
    if (code) {
      slots[n].showCode(static_cast<std::uint8_t>(*code));
    } else {
      (void)slots[n].select(std::nullopt);
    }
  }
}

void saveCodes(StepRunner& run, const EditorFields& fields, const ListGroup& group) {
  const auto slots = slotsOf(fields, group);
  for (std::size_t n = 0; n < slots.size(); ++n) {
    const Subject subject{group.member, group.firstIndex + n};
    if (!run.runs(subject)) continue;
    // EntryCode is the selected entry's code, one byte, or 0 with no selection. A code the
    // load found without an entry goes back as it was: the slot shows nothing only
    // because the editor has no name for it, and 0 would erase what the player holds.
    const auto code = slots[n].unlistedCode()
                          ? std::uint32_t{*slots[n].unlistedCode()}
                          : static_cast<std::uint32_t>(EntryCode(slots[n].text()));
    run.write(subject, codeAt(group.firstCode, n), 1, code);
  }
}

void saveCounts(StepRunner& run, const EditorFields& fields, const ListGroup& group) {
  const auto slots = slotsOf(fields, group);
  for (std::size_t n = 0; n < slots.size(); ++n) {
    const Subject subject{group.member, group.firstIndex + n};
    if (slots[n].hasSelection() && run.runs(subject))
      run.write(subject, countAt(group.firstCode, n), 1, kListCountWritten);
  }
}

}  // namespace

void load(StepRunner& run, EditorFields& fields) {
  for (const ListGroup& group : kListGroups)
    loadCodes(run, fields, group);
  for (std::size_t n = 0; n < kMagic.slots; ++n) {
    const auto count = run.read({"txtMagic", n}, countAt(kMagic.firstCode, n), 1);
    fields.txtMagic[n].set(count ? std::to_string(*count) : std::string());
  }
}

void save(StepRunner& run, const EditorFields& fields) {
  for (const ListGroup* group : {&kNormalItems, &kScenarioItems}) {
    saveCodes(run, fields, *group);
    saveCounts(run, fields, *group);
  }

  for (std::size_t n = 0; n < kSpecialItems.slots; ++n) {
    if (!fields.chkSItems[n] || !run.runs({"chkSItems", n})) continue;
    const auto code = kSpecialItemFirstCode + static_cast<std::uint32_t>(n);
    run.write({"chkSItems", n}, codeAt(kSpecialItems.firstCode, n), 1, code);
    run.write({"chkSItems", n}, countAt(kSpecialItems.firstCode, n), 1, kSpecialItemCountWritten);
  }

  for (const ListGroup* group : {&kWeapons, &kArmors}) {
    saveCodes(run, fields, *group);
    saveCounts(run, fields, *group);
  }

  // A magic slot's code is the rank of its box among the checked boxes, and the
  // medallions continue that count: they are written only when all ten are checked. The
  // rank counts every checked box, also those whose steps do not run.
  std::uint32_t counter = 0;
  for (std::size_t n = 0; n < kMagic.slots; ++n) {
    if (!fields.chkMagic[n]) continue;
    ++counter;
    if (!run.runs({"chkMagic", n})) continue;
    run.write({"chkMagic", n}, codeAt(kMagic.firstCode, n), 1, counter);
    run.write({"chkMagic", n}, countAt(kMagic.firstCode, n), 1, kMagicCountWritten);
  }
  if (counter != kMagic.slots || !fields.cmdMed.isOn() || !run.runs({"cmdMed"})) return;
  for (std::size_t n = 0; n < kMedallions.slots; ++n) {
    ++counter;
    run.write({"cmdMed"}, codeAt(kMedallions.firstCode, n), 1, counter);
    run.write({"cmdMed"}, countAt(kMedallions.firstCode, n), 1, kMedallionCountWritten);
  }
}

}  // namespace quill::inventory
