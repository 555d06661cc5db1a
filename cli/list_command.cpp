/*
 * Renders the inventory lists and the record's members as text or JSON. The table and the JSON
 * walk the same entries through forEachEntry, so both keep the order of kNamedLists, then
 * position; a command that matches no list gives an empty result, not an error. Slot and member
 * ranges come from walking a fresh EditorFields, so they follow the record's own layout.
 */
#include "list_command.h"

#include "record/editor_fields.h"

namespace quill::cli {
namespace {

// Calls visit(named list, position) for every entry of the list named, or of all four.
template <class Visit>
void forEachEntry(std::optional<std::string_view> command, Visit&& visit) {
  for (const NamedList& named : kNamedLists) {
    if (command && *command != named.command) continue;
    for (std::size_t position = 0; position < named.list->size(); ++position)
      visit(named, position);
  }
}

}  // namespace

std::string_view commandName(const InventoryList& list) {
  for (const NamedList& named : kNamedLists) {
    // Matched by address, so a copy of a list would fall through to its own name().
    if (named.list == &list) return named.command;
  }
  return list.name();
}

std::string slotsOf(const InventoryList& list) {
  const EditorFields fields;
  std::string slots;
  // The run of slots being collected: its member and first and last index.
  std::string_view runName;
  std::size_t first = 0;
  std::size_t last = 0;
  bool inRun = false;
  const auto flush = [&] {
    if (!inRun) return;
    if (!slots.empty()) slots += ", ";
    slots += std::string(runName) + "[" + std::to_string(first) + ".." + std::to_string(last) + "]";
    inRun = false;
  };
  forEachMember(fields,
                [&](std::string_view name, std::optional<std::size_t> index, const auto& member) {
                  bool holds = false;
                  // The lambda is instantiated for each member type, so list() may be compiled
                  // only for a ListSelection.
                  if constexpr (std::is_same_v<std::decay_t<decltype(member)>, ListSelection>)
                    holds = &member.list() == &list && index.has_value();
                  if (!holds) {
                    flush();
                    return;
                  }
                  // Only the next index of the same member extends a run: slots 11, 12 and 14 give
                  // [11..12] and [14..14].
                  if (inRun && name == runName && *index == last + 1) {
                    last = *index;
                    return;
                  }
                  flush();
                  runName = name;
                  first = last = *index;
                  inRun = true;
                });
  // Writes a run that lasts to the record's end, which no later member has closed.
  flush();
  return slots;
}

std::vector<std::string> memberRanges() {
  const EditorFields fields;
  std::vector<std::string> ranges;
  std::string lastName;
  std::size_t lastCount = 0;
  const auto flush = [&] {
    if (lastName.empty()) return;
    ranges.push_back(lastName);
    // A count of 0 marks a member without an index; the test also keeps the subtraction from
    // wrapping.
    if (lastCount > 0) ranges.back() += "[0.." + std::to_string(lastCount - 1) + "]";
  };
  forEachMember(fields, [&](std::string_view name, std::optional<std::size_t> index, const auto&) {
    if (name != lastName) {
      flush();
      lastName = std::string(name);
      lastCount = 0;
    }
    // Relies on ascending indexes: a last index of 22 gives count 23, printed as [0..22].
    if (index) lastCount = *index + 1;
  });
  flush();
  return ranges;
}

std::string listTable(std::optional<std::string_view> command) {
  std::string table;
  forEachEntry(command, [&](const NamedList& named, std::size_t position) {
    const std::string_view entry = named.list->entries()[position];
    // The slots are those of the whole list, so each of its entries repeats them.
    table += std::to_string(named.list->codeAt(position)) + "\t" + std::string(entryName(entry)) +
             "\t" + slotsOf(*named.list) + "\n";
  });
  return table;
}

nlohmann::ordered_json listJson(std::optional<std::string_view> command) {
  auto array = nlohmann::ordered_json::array();
  forEachEntry(command, [&](const NamedList& named, std::size_t position) {
    const std::string_view entry = named.list->entries()[position];
    array.push_back({{"code", named.list->codeAt(position)},
                     {"name", entryName(entry)},
                     {"text", entry},
                     {"list", named.command}});
  });
  return array;
}

}  // namespace quill::cli
