#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "field_names.h"
#include "files/state_lock.h"

namespace quill::cli {

inline constexpr int kExitFailedStep = 1;
inline constexpr int kExitUsage = 2;

// The file name that stands for standard input.
inline constexpr std::string_view kStandardInput = "-";

// What list takes beside the four lists: the fields under their two names.
inline constexpr std::string_view kFieldsList = "fields";

// What the command line asked for, as the parser fills it.
struct Options {
  std::string file;
  std::optional<std::string>
      slot;  // the member of a state archive: a quick slot's number or a name
  std::vector<std::string> assignments;
  std::string from;
  std::string list;
  bool json = false;
  bool dryRun = false;
  bool allFields = false;
  bool raw = false;
  bool strict = false;
  std::optional<std::string> backup;  // the suffix of the backup's name
  std::string output;
  bool force = false;
  std::string second;  // the other state of diff
  bool verbose = false;
  bool members = false;
  std::string names;                 // the names of the tables; empty: as nameStyle says
  std::vector<std::string> folders;  // the folders that find looks in
  double waitSeconds = std::chrono::duration<double>(StateLock::kDefaultWait).count();
};

// The commands, each in a file of its own; each returns the exit status.
int runShow(const Options& options);
int runSet(const Options& options);
int runDiff(const Options& options);
int runList(const Options& options);
int runFind(const Options& options);

// The names a table prints: those --names asks for; without it both names where a person
// reads the output (standard output is a terminal), and the control names, which set
// takes, where a program reads it.
NameStyle nameStyle(const Options& options);

// Writes the message with the hint to --help and returns the usage error's status.
int usageError(std::string_view message);

// Ends a command's output: output that could not all be written (a full disk) fails the
// command. A reader that closed its pipe ends the program by SIGPIPE, as it ends other
// tools, after any save has finished.
int finishOutput(int status);

// How long --wait says to wait for a lock that another program holds.
std::chrono::milliseconds lockWait(const Options& options);

// Whether another program kept the file locked for the whole wait; then that is said.
bool lockTimedOut(const StateLock::Result& locked);

// The line that says a file is no state of a known kind and where its fields were read.
std::string notRecognisedNote();

}  // namespace quill::cli
