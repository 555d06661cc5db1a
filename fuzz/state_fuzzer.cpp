// The state fuzzer: every input is a state file and a user's edits (fuzz_input.h). It
// loads, edits and saves the file, once in memory and once on disk through the real file
// access, and stops the run on the first input that breaks a property below.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "faulty_state_file.h"
#include "field_snapshot.h"
#include "fixtures.h"
#include "fuzz_input.h"
#include "memory_state_file.h"
#include "posix_state_file.h"
#include "process.h"

namespace quill::evidence {
namespace {

using testing::describeFields;
using testing::differingMembers;
using testing::FaultyStateFile;
using testing::ruleViolations;

void require(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  std::abort();
}

void requireRules(const EditorFields& fields, const char* when) {
  for (const std::string& violation : ruleViolations(fields))
    require(false, violation + " " + when);
}

// One folder for the files on disk, for the whole run.
const testing::TempDir& scratch() {
  static const testing::TempDir dir;
  return dir;
}

enum class Backing { Memory, Posix };

// The whole file in one read: the stream iterators of the test fixtures cost more than
// the load and save they check.
std::vector<std::uint8_t> readWhole(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  require(file != nullptr, "cannot read back " + path);
  std::uint8_t chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  return bytes;
}

// The first byte outside the offsets a save may write at which the two runs differ, if
// any. The stretches between those offsets are compared whole, as memory, which keeps the
// instrumented code out of a loop over every byte.
std::optional<std::uint64_t> changedOutsideWritable(const std::vector<std::uint8_t>& before,
                                                    const std::vector<std::uint8_t>& after) {
  const auto differsIn = [&](std::uint64_t from, std::uint64_t to) -> std::optional<std::uint64_t> {
    to = std::min<std::uint64_t>(to, before.size());
    if (from >= to || std::memcmp(before.data() + from, after.data() + from, to - from) == 0)
      return std::nullopt;
    for (std::uint64_t at = from;; ++at) {
      if (before[at] != after[at]) return at;
    }
  };
  std::uint64_t from = 0;
  for (std::uint64_t writable : testing::writableOffsets()) {
    if (auto changed = differsIn(from, writable)) return changed;
    from = writable + 1;
  }
  return differsIn(from, before.size());
}

struct Result {
  std::vector<std::uint8_t> bytes;
  EditorFields fields;
};

std::size_t lastOpen(const std::vector<FaultyStateFile::Call>& calls) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == FaultyStateFile::Op::Open) last = i;
  }
  return last;
}

Result loadEditSave(Backing backing, const FuzzInput& input) {
  std::string path = "state.zs1";
  std::unique_ptr<StateFile> inner;
  const MemoryStateFile* memory = nullptr;
  if (backing == Backing::Posix) {
    path = scratch().file(path).string();
    testing::writeFile(path, input.file);
    inner = std::make_unique<PosixStateFile>();
  } else {
    auto owned = std::make_unique<MemoryStateFile>(path, input.file, input.readOnly);
    memory = owned.get();
    inner = std::move(owned);
  }
  const auto bytesNow = [&] { return memory != nullptr ? memory->bytes() : readWhole(path); };

  FaultyStateFile file(*inner);
  if (input.failCall) file.failCall(*input.failCall);
  testing::RecordingPointer pointer;
  const Platform platform{&file, &pointer};

  Result result;
  if (input.loadFirst) {
    Process::LoadState(result.fields, path, platform);
    require(bytesNow() == input.file, "LoadState changed the file");
    requireRules(result.fields, "after the load");
  }
  input.applyTo(result.fields);
  Process::SaveState(result.fields, path, platform);
  result.bytes = bytesNow();

  require(result.bytes.size() == input.file.size(), "SaveState changed the file's length");
  if (const auto changed = changedOutsideWritable(input.file, result.bytes)) {
    require(false, "SaveState changed byte " + std::to_string(*changed) + ", which no save names");
  }
  if (input.readOnly)
    require(result.bytes == input.file, "SaveState changed a file that may only be read");
  requireRules(result.fields, "after the save's reload");
  require(!pointer.busy && pointer.busyCalls == pointer.defaultCalls, "the pointer was left busy");

  // Unless a failure hit the reload itself, the fields show exactly what the file holds.
  if (!input.failCall || *input.failCall < lastOpen(file.calls())) {
    MemoryStateFile saved("state.zs1", result.bytes);
    EditorFields shown = result.fields;
    Process::LoadState(shown, "state.zs1", Platform{&saved});
    require(differingMembers(result.fields, shown).empty(),
            "the reload does not show what the file holds");
  }
  return result;
}

}  // namespace
}  // namespace quill::evidence

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::evidence;
  const FuzzInput input = FuzzInput::decode({data, size});
  const Result inMemory = loadEditSave(Backing::Memory, input);
  // The system's permission checks decide what may only be read on disk, so the disk
  // run is left out for a file that the input makes read-only.
  if (!input.readOnly) {
    const Result onDisk = loadEditSave(Backing::Posix, input);
    require(onDisk.bytes == inMemory.bytes,
            "the file on disk and the file in memory ended differently");
    require(describeFields(onDisk.fields) == describeFields(inMemory.fields),
            "the file on disk and the file in memory loaded differently");
  }
  return 0;
}
