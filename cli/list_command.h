#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "record/inventory_lists.h"

namespace quill::cli {

// One of the four inventory lists under the name that the command line gives it.
struct NamedList {
  std::string_view command;
  const InventoryList* list;
};

inline constexpr std::array<NamedList, 4> kNamedLists{{
    {"items", &kNormalItemsList},
    {"scenario-items", &kScenarioItemsList},
    {"weapons", &kWeaponsList},
    {"armors", &kArmorsList},
}};

// The command-line name of a list ("scenario-items").
std::string_view commandName(const InventoryList& list);

// The name part of an entry: what follows the "-" after its code ("X-Spear" of
// "150-X-Spear").
constexpr std::string_view entryName(std::string_view entry) {
  return entry.substr(entry.find('-') + 1);
}

// The slots that hold the entries of a list, read from the record itself:
// "cboItems[11..22]".
std::string slotsOf(const InventoryList& list);

// The members that set takes, in the record's order: NAME, or NAME[0..N] for an array.
std::vector<std::string> memberRanges();

// The entries of the lists named, or of all four for none: one "CODE<TAB>NAME<TAB>SLOTS"
// line each.
std::string listTable(std::optional<std::string_view> command);

// The same as an array of {code, name, text, list} objects.
nlohmann::ordered_json listJson(std::optional<std::string_view> command);

}  // namespace quill::cli
