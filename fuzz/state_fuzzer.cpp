// The state fuzzer: every input is a state file and a user's edits (fuzz_input.h). It
// loads, edits and saves the file, once in memory and once on disk through the real file
// access and the window's locks, and stops the run on the first input that breaks a
// property below.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "faulty_state_file.h"
#include "field_snapshot.h"
#include "files/container_state_file.h"
#include "files/memory_state_file.h"
#include "files/posix_state_file.h"
#include "files/state_lock.h"
#include "fixtures.h"
#include "fuzz_input.h"
#include "record/process.h"

namespace quill::fuzzing {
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

// The file as the writes that took effect leave it, each whole, in the order they were
// made: a write that did not get in (refused, or named by its close) left its bytes as
// they were, and one that did changed all of them.
std::vector<std::uint8_t> afterEffectiveWrites(std::vector<std::uint8_t> bytes,
                                               const std::vector<FaultyStateFile::Call>& calls) {
  for (const FaultyStateFile::Call& call : calls) {
    if (call.op != FaultyStateFile::Op::Write || !call.tookEffect) continue;
    require(call.offset + call.width <= bytes.size(), "a write outside the file took effect");
    for (unsigned i = 0; i < call.width; ++i)
      bytes[call.offset + i] = static_cast<std::uint8_t>(call.value >> (8U * i));
  }
  return bytes;
}

// Runs a command as the window does: the load under a shared lock, the save (with its
// reload) under an exclusive one. In memory there is no file to lock.
template <class Routine>
bool underLock(Backing backing, const std::string& path, StateLock::Mode mode, Routine&& routine) {
  if (backing == Backing::Memory) {
    routine();
    return true;
  }
  return withStateLock(path, mode, std::chrono::milliseconds{0}, routine).outcome !=
         StateLock::Outcome::TimedOut;
}

// Whether the disk run loads and saves through the state file that compares the file
// with what its load read, with another program's save in between.
bool comparesWithLoad(const FuzzInput& input) {
  const auto head = std::span(input.file).first(std::min(input.file.size(), kMagicBytes));
  return input.changedBetween && input.loadFirst && !input.file.empty() &&
         !isContainer(formatByMagic(head));
}

Result loadEditSave(Backing backing, const FuzzInput& input) {
  std::string path = "state.zs1";
  std::unique_ptr<StateFile> inner;
  const MemoryStateFile* memory = nullptr;
  if (backing == Backing::Posix) {
    path = scratch().file(path).string();
    testing::writeFile(path, input.file);
    // The window's own state file serves a load and the save after it, and compares the
    // two; a file that claims a container is replaced whole by it, which the in-place
    // properties below do not describe, so that one keeps to the in-place file.
    if (comparesWithLoad(input)) {
      // Any bytes, as the in-place file takes them: a file without the ZSNES header too.
      auto compared = std::make_unique<ContainerStateFile>();
      compared->writeUnrecognised(true);
      inner = std::move(compared);
    } else {
      inner = std::make_unique<PosixStateFile>();
    }
  } else {
    auto owned = std::make_unique<MemoryStateFile>(path, input.file, input.readOnly);
    memory = owned.get();
    inner = std::move(owned);
  }
  const auto bytesNow = [&] { return memory != nullptr ? memory->bytes() : readWhole(path); };

  FaultyStateFile file(*inner);
  if (input.failCall) file.failCall(*input.failCall);
  const bool limited = backing == Backing::Posix && input.writeLimit.has_value();
  if (limited) {
    const auto& writable = testing::writableOffsets();
    file.limitWritesAtClose(writable[*input.writeLimit % writable.size()]);
  }
  testing::RecordingPointer pointer;
  const Platform platform{&file, &pointer};

  // Another program's lock keeps both commands out: they are skipped whole.
  StateLock other;
  const bool locked = backing == Backing::Posix && input.locked;
  if (locked) {
    require(other.acquire(path, StateLock::Mode::Exclusive).outcome == StateLock::Outcome::Held,
            "the other program's lock could not be taken");
  }

  Result result;
  if (input.loadFirst) {
    const bool loaded = underLock(backing, path, StateLock::Mode::Shared,
                                  [&] { Process::LoadState(result.fields, path, platform); });
    require(loaded != locked,
            locked ? "a load ran on a locked file" : "an unlocked load was skipped");
    require(bytesNow() == input.file, "LoadState changed the file");
    requireRules(result.fields, "after the load");
  }
  input.applyTo(result.fields);
  const EditorFields edited = result.fields;
  std::optional<std::vector<std::uint8_t>> theirs;
  if (backing == Backing::Posix && comparesWithLoad(input) && !locked) {
    // Another program saves into the file in place: one byte of the hero's block (or the
    // first block, of a shorter file) changes.
    theirs = input.file;
    (*theirs)[theirs->size() > 4713 ? 4713 : 0] ^= 0x5A;
    testing::writeFile(path, *theirs);
  }
  const bool ran = underLock(backing, path, StateLock::Mode::Exclusive,
                             [&] { Process::SaveState(result.fields, path, platform); });
  require(ran != locked, locked ? "a save ran on a locked file" : "an unlocked save was skipped");
  result.bytes = bytesNow();
  if (locked) {
    require(result.bytes == input.file, "a skipped command changed the file");
    require(file.calls().empty() && pointer.busyCalls == 0, "a skipped command touched the file");
    require(differingMembers(result.fields, edited).empty(), "a skipped save changed the fields");
    return result;
  }
  if (theirs) {
    // Only a load that opened the file knows what it read; without one the save goes on.
    const auto& calls = file.calls();
    if (!calls.empty() && calls.front().op == FaultyStateFile::Op::Open &&
        calls.front().tookEffect) {
      require(result.bytes == *theirs, "a save wrote over what another program saved");
      for (const auto& call : calls)
        require(call.op != FaultyStateFile::Op::Write || !call.tookEffect,
                "a write of a save after another program's save took effect");
    }
    return result;
  }
  require(result.bytes == afterEffectiveWrites(input.file, file.calls()),
          "a value was torn, or a write that reported no failure did not land");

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
}  // namespace quill::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::fuzzing;
  // A write past the size limit fails with EFBIG rather than ending the process.
  static const bool sizeLimitIsAnError = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
  require(sizeLimitIsAnError, "SIGXFSZ cannot be ignored");
  const FuzzInput input = FuzzInput::decode({data, size});
  const Result inMemory = loadEditSave(Backing::Memory, input);
  // The system's permission checks decide what may only be read on disk, so the disk
  // run is left out for a file that the input makes read-only. A size limit or another
  // program's lock makes the disk run end differently on purpose; its own checks hold.
  if (!input.readOnly) {
    const Result onDisk = loadEditSave(Backing::Posix, input);
    if (input.locked || input.writeLimit || comparesWithLoad(input)) return 0;
    require(onDisk.bytes == inMemory.bytes,
            "the file on disk and the file in memory ended differently");
    require(describeFields(onDisk.fields) == describeFields(inMemory.fields),
            "the file on disk and the file in memory loaded differently");
  }
  return 0;
}
