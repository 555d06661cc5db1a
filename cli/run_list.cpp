// list: the entries of the inventory lists, or the fields under their two names.

#include <iostream>

#include "commands.h"
#include "field_names.h"
#include "list_command.h"

namespace quill::cli {

int runList(const Options& options) {
  std::optional<std::string_view> named;
  if (!options.list.empty()) named = options.list;
  if (options.members) {
    for (const std::string& member : memberRanges())
      std::cout << member << '\n';
  } else if (options.list == kFieldsList) {
    std::cout << (options.json ? fieldNamesJson().dump(2) + "\n" : fieldNamesTable());
  } else if (options.json) {
    std::cout << listJson(named).dump(2) << '\n';
  } else {
    std::cout << listTable(named);
  }
  return finishOutput(0);
}

}  // namespace quill::cli
