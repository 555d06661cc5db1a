#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace quill::cli {

// What live show and live set take.
struct LiveOptions {
  bool set = false;  // live set rather than live show
  std::vector<std::string> assignments;
  std::string from;
  bool json = false;
  bool dryRun = false;
  std::uint16_t port = 55355;
  double timeoutSeconds = 3.0;
};

// Adds the command live, with its commands show and set, to app; the command returned
// has parsed when the command line named it, and runLive then carries it out.
CLI::App* addLiveCommand(CLI::App& app, LiveOptions& options);

// Gives live's commands, added by addLiveCommand, the footers of their help; only a help
// prints them.
void addLiveFooters(CLI::App& live);

// live show: the fields of the game that RetroArch runs on this machine, read over its
// network commands. live set: the same fields edited by the save's steps and written into
// the running game, only the bytes that change, while it is paused. Returns the exit
// status; every failure is one line on standard error.
int runLive(const LiveOptions& options);

}  // namespace quill::cli
