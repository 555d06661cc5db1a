// The format table is the one list of the formats: every format in it once, each
// emulator's filter in the open dialog taking in the names its states are given, and the
// manual pages and the companion's documentation naming every format, file name and
// folder of the table.
#include <fnmatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_table.h"
#include "formats/state_codec.h"
#include "formats/zsnes_layout.h"

namespace quill {
namespace {

TEST(FormatTable, HoldsEveryFormatOnceRawAndZsnesFirstAndEachContainerDownToACoresState) {
  const auto table = formatTable();
  ASSERT_GE(table.size(), 3U);
  EXPECT_EQ(table[0].format, StateFormat::Raw);
  EXPECT_EQ(table[1].format, StateFormat::Zsnes);
  // The ZSNES fork's layouts: in place like 1.x's, at offsets moved onto their WRAM.
  EXPECT_EQ(table[2].format, kZsnes21Format);
  EXPECT_EQ(table[3].format, kZsnes22Format);
  std::set<std::string_view> names;
  for (const FormatStack& row : table) {
    SCOPED_TRACE(row.format.name());
    EXPECT_TRUE(names.insert(row.format.name()).second) << "a name given twice";
    EXPECT_FALSE(row.description.empty());
    EXPECT_EQ(row.source == nullptr, row.format == StateFormat::Raw) << "only raw has no source";
    EXPECT_EQ(row.layers.empty(), !isContainer(row.format) || isZsnesForkFormat(row.format));
    EXPECT_EQ(formatStack(row.format), row.layers.empty() ? nullptr : &row);
    for (std::size_t i = 0; i < row.layers.size(); ++i) {
      EXPECT_EQ(row.layers[i]->role() == LayerRole::CoreState, i + 1 == row.layers.size())
          << "a stack ends with its core's state, and only there";
    }
  }
  EXPECT_EQ(formatStacks().size(), table.size() - 4);
}

// The first and the last name that a pattern gives a state of the game, "quillmere.zs1"
// and "quillmere.zs9" for "*.zs[1-9]": a pattern is "*" and a suffix with at most one
// range of characters.
std::vector<std::string> namesOf(std::string_view pattern) {
  EXPECT_TRUE(pattern.starts_with('*')) << pattern;
  const std::string suffix(pattern.substr(1));
  const auto open = suffix.find('[');
  if (open == std::string::npos) return {"quillmere" + suffix};
  EXPECT_EQ(suffix.substr(open + 2, 1), "-") << pattern;
  EXPECT_EQ(suffix.substr(open + 4, 1), "]") << pattern;
  const std::string before = "quillmere" + suffix.substr(0, open);
  const std::string after = suffix.substr(open + 5);
  return {before + suffix[open + 1] + after, before + suffix[open + 3] + after};
}

TEST(FormatTable, EachEmulatorsFilterTakesInEveryNameOfItsPatterns) {
  for (const StateSource* source : stateSources()) {
    SCOPED_TRACE(source->name);
    EXPECT_FALSE(source->summary.empty());
    EXPECT_EQ(source->patterns.empty(), source->folders.empty())
        << "an emulator that names its files keeps them in a folder of its own";
    if (source->filter.empty()) continue;
    std::vector<std::string> filter;
    std::istringstream words{std::string(source->filter)};
    for (std::string word; words >> word;)
      filter.push_back(word);
    for (const std::string_view pattern : source->patterns) {
      for (const std::string& name : namesOf(pattern)) {
        SCOPED_TRACE(name);
        EXPECT_EQ(fnmatch(std::string(pattern).c_str(), name.c_str(), 0), 0);
        EXPECT_TRUE(std::any_of(filter.begin(), filter.end(), [&](const std::string& glob) {
          return fnmatch(glob.c_str(), name.c_str(), 0) == 0;
        })) << "the dialog's filter does not show it";
      }
    }
  }
}

std::string textOf(const char* file) {
  std::ifstream in(std::filesystem::path(QUILL_SOURCE_DIR) / file);
  EXPECT_TRUE(in) << file;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether text holds name as a word of its own: "bsnes" in "`bsnes`", not only in
// "bsnes-rzip".
bool namesWord(const std::string& text, std::string_view name) {
  const auto partOfName = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  };
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if ((at == 0 || !partOfName(text[at - 1])) && (end == text.size() || !partOfName(text[end])))
      return true;
  }
  return false;
}

struct Document {
  const char* file;
  bool namesFormats;  // the editor's manual page names the emulators, not the formats
};

TEST(FormatTable, TheManualPagesAndTheDocsNameEveryFormatFileNameAndFolder) {
  for (const Document document :
       {Document{"cli/quillmere-state.1", true}, Document{"packaging/quillmere-editor.1", false},
        Document{"docs/cli.md", true}}) {
    SCOPED_TRACE(document.file);
    const std::string text = textOf(document.file);
    if (document.namesFormats) {
      for (const FormatStack& row : formatTable())
        EXPECT_TRUE(namesWord(text, row.format.name())) << row.format.name();
    }
    for (const StateSource* source : stateSources()) {
      for (const std::string_view pattern : source->patterns) {
        // The file name without the game's: ".zs1", ".state.auto".
        for (const std::string& name : namesOf(pattern)) {
          const std::string ending = name.substr(name.find('.'));
          EXPECT_NE(text.find(ending), std::string::npos) << ending;
        }
      }
      for (std::string_view folder : source->folders) {
        if (folder.ends_with('/')) folder.remove_suffix(1);
        EXPECT_NE(text.find(folder), std::string::npos) << folder;
      }
    }
  }
}

}  // namespace
}  // namespace quill
