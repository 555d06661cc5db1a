// The core's files include one another in layers: no file reaches itself again through
// its includes, so the load and save routines sit above the records and the records
// above the conversions they share. A module is a header with its source file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Graph = std::map<std::string, std::set<std::string>>;

// The name that a line's quoted include of a header names, without its folder and ".h";
// empty for any other line.
std::string includedHeader(std::string_view line) {
  const auto hash = line.find_first_not_of(" \t");
  if (hash == std::string_view::npos || line[hash] != '#') return {};
  line.remove_prefix(hash + 1);
  line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
  if (!line.starts_with("include")) return {};
  const auto open = line.find('"');
  const auto close = open == std::string_view::npos ? open : line.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  std::string_view name = line.substr(open + 1, close - open - 1);
  name.remove_prefix(name.find('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
  return name.ends_with(".h") ? std::string(name.substr(0, name.size() - 2)) : std::string();
}

// Each module of a folder of the source tree and the modules of that folder that its
// header or source includes.
Graph includesIn(const char* folder) {
  const std::filesystem::path core = std::filesystem::path(QUILL_SOURCE_DIR) / folder;
  // The core's headers by module, in whichever of its folders they lie.
  std::set<std::string> headers;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core)) {
    if (entry.path().extension() == ".h") headers.insert(entry.path().stem().string());
  }
  Graph graph;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(core)) {
    const auto extension = entry.path().extension();
    if (extension != ".h" && extension != ".cpp") continue;
    const std::string module = entry.path().stem().string();
    graph[module];
    std::ifstream file(entry.path());
    for (std::string line; std::getline(file, line);) {
      const std::string included = includedHeader(line);
      if (!included.empty() && included != module && headers.contains(included))
        graph[module].insert(included);
    }
  }
  return graph;
}

Graph coreIncludes() {
  return includesIn("core");
}

// A path of includes that leads from module back to it, empty when there is none.
std::vector<std::string> cycleThrough(const Graph& graph, const std::string& module) {
  std::vector<std::string> path{module};
  std::set<std::string> seen;
  const auto walk = [&](const auto& self, const std::string& from) -> bool {
    for (const std::string& next : graph.at(from)) {
      path.push_back(next);
      if (next == module) return true;
      if (seen.insert(next).second && self(self, next)) return true;
      path.pop_back();
    }
    return false;
  };
  return walk(walk, module) ? path : std::vector<std::string>{};
}

void expectNoCycle(const Graph& graph) {
  for (const auto& [module, includes] : graph) {
    const std::vector<std::string> cycle = cycleThrough(graph, module);
    std::string shown;
    for (const std::string& step : cycle)
      shown += (shown.empty() ? "" : " -> ") + step;
    EXPECT_TRUE(cycle.empty()) << shown;
  }
}

TEST(IncludeLayersTest, NoCoreModuleIncludesItselfBack) {
  const Graph graph = coreIncludes();
  ASSERT_TRUE(graph.count("process") && graph.count("hero_record") && graph.count("step_runner"));
  expectNoCycle(graph);
}

// The companion's modules include one another without a circle either.
TEST(IncludeLayersTest, NoCompanionModuleIncludesItselfBack) {
  const Graph graph = includesIn("cli");
  ASSERT_TRUE(graph.count("assignment") && graph.count("field_names"));
  expectNoCycle(graph);
}

// The conversions that the hero record and the routines share live in a file of their
// own, which includes neither.
TEST(IncludeLayersTest, TheWordConversionsStandApart) {
  const Graph graph = coreIncludes();
  for (const char* above : {"process", "hero_record", "inventory_record", "step_runner"})
    EXPECT_FALSE(graph.at("word_conversions").count(above)) << above;
  EXPECT_FALSE(graph.at("hero_record").count("process"));
  EXPECT_FALSE(graph.at("step_runner").count("process"));
}

}  // namespace
