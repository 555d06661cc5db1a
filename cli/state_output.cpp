/*
 * Prints to standard output what a show or a set ends with, as one JSON object or as text tables.
 * printSetOutcome hands a --json run to printState, so both give the same JSON shape; otherwise it
 * prints its own table of differences and a summary sentence. In text form both end a dry run with
 * printChanges, which lists the pending byte changes and may add a note on disk space. The state's
 * format decides, through placeOf, whether those changes are labelled as WRAM addresses or as file
 * offsets.
 */
#include "state_output.h"

#include <sys/stat.h>

#include <iostream>

#include "field_output.h"
#include "formats/zsnes_layout.h"
#include "json_input.h"
#include "messages.h"

namespace quill::cli {
namespace {

// Whether the file at path has fewer blocks than its length needs: holes, which a write
// must fill with new blocks.
bool hasHoles(const std::string& path) {
  struct stat info {};
  constexpr off_t kBlockUnit = 512;  // the unit of st_blocks, whatever the file system's
  // A file of 8192 bytes with 8 blocks gives 4096 < 8192, so it has holes; with 16 blocks it has
  // none. When stat fails the answer is false and the caller leaves out its note.
  return ::stat(path.c_str(), &info) == 0 && info.st_blocks * kBlockUnit < info.st_size;
}

ChangePlace placeOf(StateFormat format) {
  return isContainer(format) ? ChangePlace::WramAddress : ChangePlace::FileOffset;
}

void printJson(const Options& options, StateFormat format, const std::string& member,
               const EditorFields& fields, const std::vector<PreviewStateFile::Change>* changes) {
  nlohmann::ordered_json object = {{kFormatKey, formatName(format)}};
  if (!member.empty()) object[kMemberKey] = member;
  // The ordered object keeps the order of insertion, so format and member stay ahead of the
  // fields, and the changes follow last.
  object.update(fieldsJson(fields));
  // An empty list of changes still gets its key in a dry run; only a null pointer leaves it out
  // there.
  if (options.dryRun && changes != nullptr)
    object[kChangesKey] = changesJson(*changes, placeOf(format));
  // A text set from the command line may hold bytes that are not UTF-8.
  std::cout << object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void printChanges(StateFormat format, const std::string& path,
                  const std::vector<PreviewStateFile::Change>& changes) {
  const ChangePlace place = placeOf(format);
  const bool wram = place == ChangePlace::WramAddress;
  std::cout << "\nThe save would change " << changes.size()
            << (changes.size() == 1 ? " byte" : " bytes") << (wram ? " of WRAM" : "")
            << (wram ? " (address, old value, new value):\n" : " (offset, old value, new value):\n")
            << changesTable(changes, place);
  // Overwriting bytes a file has needs no space, so the note is there only where the
  // save needs some: a container's new copy, or a file with holes.
  if (wram && !isZsnesForkFormat(format)) {
    std::cout << "\nFree disk space is not checked: the save writes a whole new copy of "
                 "the state\nbeside it and fails on a full disk, leaving the state as it "
                 "was.\n";
  } else if (hasHoles(path)) {
    // hasHoles judges the whole file and not the changed bytes, hence the "where" in this text. A
    // container of a ZSNES fork format can get here too, although its changes are listed by WRAM
    // address.
    std::cout << "\nFree disk space is not checked: where these bytes lie in holes of this "
                 "sparse file,\nthe save needs new blocks there and fails on a full disk.\n";
  }
}

}  // namespace

void printState(const Options& options, StateFormat format, const std::string& member,
                const EditorFields& fields, const std::string& path,
                const std::vector<PreviewStateFile::Change>* changes) {
  if (options.json) {
    printJson(options, format, member, fields, changes);
    return;
  }
  std::cout << tableRow("format", formatName(format));
  if (!member.empty()) std::cout << tableRow("member", member);
  std::cout << fieldsTable(fields, nameStyle(options));
  if (options.dryRun && changes != nullptr) printChanges(format, path, *changes);
}

void printSetOutcome(const Options& options, const SetOutcome& outcome, const std::string& path,
                     const std::vector<PreviewStateFile::Change>& changes) {
  if (options.json) {
    // The pointer is never null here, so options.dryRun alone decides whether the changes are
    // printed.
    printState(options, outcome.format, outcome.member, outcome.fields, path, &changes);
    return;
  }
  const nlohmann::ordered_json changed = differencesJson(outcome.loaded, outcome.fields);
  std::cout << differencesTable(changed, nameStyle(options));
  // The count comes from the same value that filled the table, so the two agree: 0 gives "No
  // field", 1 gives "1 field" and 3 gives "3 fields".
  const std::size_t count = changed.size();
  std::string summary = count == 0 ? std::string("No field") : std::to_string(count) + " field";
  if (count > 1) summary += "s";
  summary += options.dryRun ? " would change in " : " changed in ";
  summary += quotedPath(outcome.target) + " (" + std::string(formatName(outcome.format));
  if (!outcome.member.empty()) summary += ", member " + outcome.member;
  summary += ")";
  if (outcome.failedSteps > 0) {
    summary += "; " + std::to_string(outcome.failedSteps) +
               (outcome.failedSteps == 1 ? " step" : " steps") + " failed, as said above";
  }
  // At most one of these endings is added: a dry run rules out the other two, and a state left
  // untouched takes precedence over a backup.
  if (options.dryRun) {
    summary += "; nothing was written";
  } else if (outcome.untouched) {
    summary += "; " + quotedPath(*outcome.untouched) + " was left as it was";
  } else if (outcome.backup) {
    summary += "; " + quotedPath(*outcome.backup) + " holds the state as it was";
  }
  std::cout << summary << ".\n";
  if (options.dryRun) printChanges(outcome.format, path, changes);
}

}  // namespace quill::cli
