// The state fuzzer: every input is a state file and a user's edits (fuzz_input.h). It
// loads, edits and saves the file in memory, and for one input in a sample (chosen from
// the input's bytes, so that an input always takes the same way) also on disk through the
// real file access and the window's locks, and stops the run on the first input that
// breaks a property below.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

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

using Bytes = std::span<const std::uint8_t>;

void require(bool holds, const std::string& what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what.c_str());
  std::abort();
}

void requireRules(const EditorFields& fields, const char* when) {
  for (const std::string& violation : ruleViolations(fields))
    require(false, violation + " " + when);
}

bool same(Bytes a, Bytes b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Whether two records hold the same in every member, compared member by member, which
// is far cheaper than the lines of describeFields that name a difference.
bool sameFields(const EditorFields& a, const EditorFields& b) {
  bool same = true;
  forEachMemberOf(a, b,
                  [&](std::string_view, std::optional<std::size_t>, const auto& x, const auto& y) {
                    same = same && x == y;
                  });
  return same;
}

void requireSameFields(const EditorFields& a, const EditorFields& b, const std::string& what) {
  if (sameFields(a, b)) return;
  std::string members;
  for (const std::string& name : differingMembers(a, b))
    members += (members.empty() ? "" : ", ") + name;
  require(false, what + (members.empty() ? "" : ": " + members));
}

// What the whole run shares, made once at the first input: the folder of the disk runs'
// file, how many inputs share one disk run, and SIGXFSZ ignored. Not in
// LLVMFuzzerInitialize: libFuzzer installs its own SIGXFSZ handler after calling that.
struct Setup {
  testing::TempDir scratch;
  std::string diskPath = scratch.file("state.zs1").string();
  std::size_t diskOneIn = 64;

  Setup() {
    // A write past the size limit fails with EFBIG rather than ending the process.
    require(std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR, "SIGXFSZ cannot be ignored");
    // QUILL_FUZZ_DISK_ONE_IN=N runs one input in N on disk too; 1 runs every input there.
    if (const char* setting = std::getenv("QUILL_FUZZ_DISK_ONE_IN")) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(setting, &end, 10);
      require(*setting >= '1' && *setting <= '9' && *end == '\0',
              "QUILL_FUZZ_DISK_ONE_IN is not a count from 1 on");
      diskOneIn = n;
    }
  }
};

Setup& setup() {
  static Setup shared;
  return shared;
}

// Whether this input also runs on disk: a hash of all its bytes (the standard library's,
// the same in every run of one build) picks one in diskOneIn, so that a mutation of any
// byte may move an input to the disk, and replaying a kept input takes the same way it
// took in the run that found it.
bool alsoOnDisk(Bytes data) {
  if (setup().diskOneIn == 1) return true;
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  return std::hash<std::string_view>{}(bytes) % setup().diskOneIn == 0;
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
std::optional<std::uint64_t> changedOutsideWritable(Bytes before, Bytes after) {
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

std::size_t lastOpen(const std::vector<FaultyStateFile::Call>& calls) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == FaultyStateFile::Op::Open) last = i;
  }
  return last;
}

// Whether the file is the old bytes with the writes that took effect applied, each
// whole, in the order they were made: a write that did not get in (refused, or named by
// its close) left its bytes as they were, and one that did changed all of them. The
// expected bytes are built in a buffer that every input reuses.
bool matchesEffectiveWrites(Bytes before, Bytes after,
                            const std::vector<FaultyStateFile::Call>& calls) {
  static std::vector<std::uint8_t> expected;
  expected.assign(before.begin(), before.end());
  for (const FaultyStateFile::Call& call : calls) {
    if (call.op != FaultyStateFile::Op::Write || !call.tookEffect) continue;
    require(call.offset + call.width <= expected.size(), "a write outside the file took effect");
    for (unsigned i = 0; i < call.width; ++i)
      expected[call.offset + i] = static_cast<std::uint8_t>(call.value >> (8U * i));
  }
  return same(expected, after);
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
bool comparesWithLoad(const FuzzInput& input, Bytes given) {
  const auto head = given.first(std::min(given.size(), kMagicBytes));
  return input.changedBetween && input.loadFirst && !given.empty() &&
         !isContainer(formatByMagic(head));
}

// One load, edit and save: the file it ends with (held by the memory-backed file, or
// read back from the disk) and the fields.
struct Result {
  std::unique_ptr<MemoryStateFile> memory;
  std::vector<std::uint8_t> readBack;
  EditorFields fields;

  Bytes bytes() const { return memory ? Bytes(memory->bytes()) : Bytes(readBack); }
};

// The edits come from input, the file's bytes from given (input's own file is not used).
Result loadEditSave(Backing backing, const FuzzInput& input, Bytes given) {
  Result result;
  std::string path = "state.zs1";
  std::unique_ptr<StateFile> onDisk;
  StateFile* inner = nullptr;
  if (backing == Backing::Posix) {
    path = setup().diskPath;
    testing::writeFile(path, {given.begin(), given.end()});
    // The window's own state file serves a load and the save after it, and compares the
    // two; a file that claims a container is replaced whole by it, which the in-place
    // properties below do not describe, so that one keeps to the in-place file.
    if (comparesWithLoad(input, given)) {
      // Any bytes, as the in-place file takes them: a file without the ZSNES header too.
      auto compared = std::make_unique<ContainerStateFile>();
      compared->writeUnrecognised(true);
      onDisk = std::move(compared);
    } else {
      onDisk = std::make_unique<PosixStateFile>();
    }
    inner = onDisk.get();
  } else {
    result.memory = std::make_unique<MemoryStateFile>(
        path, std::vector<std::uint8_t>(given.begin(), given.end()), input.readOnly);
    inner = result.memory.get();
  }
  const auto readBackNow = [&] {
    if (backing == Backing::Posix) result.readBack = readWhole(path);
  };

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

  if (input.loadFirst) {
    const bool loaded = underLock(backing, path, StateLock::Mode::Shared,
                                  [&] { Process::LoadState(result.fields, path, platform); });
    require(loaded != locked,
            locked ? "a load ran on a locked file" : "an unlocked load was skipped");
    readBackNow();
    require(same(result.bytes(), given), "LoadState changed the file");
    requireRules(result.fields, "after the load");
  }
  input.applyTo(result.fields);
  std::optional<EditorFields> edited;
  if (locked) edited = result.fields;
  std::optional<std::vector<std::uint8_t>> theirs;
  if (backing == Backing::Posix && comparesWithLoad(input, given) && !locked) {
    // Another program saves into the file in place: one byte of the hero's block (or the
    // first block, of a shorter file) changes.
    theirs.emplace(given.begin(), given.end());
    (*theirs)[theirs->size() > 4713 ? 4713 : 0] ^= 0x5A;
    testing::writeFile(path, *theirs);
  }
  const bool ran = underLock(backing, path, StateLock::Mode::Exclusive,
                             [&] { Process::SaveState(result.fields, path, platform); });
  require(ran != locked, locked ? "a save ran on a locked file" : "an unlocked save was skipped");
  readBackNow();
  const Bytes bytes = result.bytes();
  if (locked) {
    require(same(bytes, given), "a skipped command changed the file");
    require(file.calls().empty() && pointer.busyCalls == 0, "a skipped command touched the file");
    requireSameFields(result.fields, *edited, "a skipped save changed the fields");
    return result;
  }
  if (theirs) {
    // Only a load that opened the file knows what it read; without one the save goes on.
    const auto& calls = file.calls();
    if (!calls.empty() && calls.front().op == FaultyStateFile::Op::Open &&
        calls.front().tookEffect) {
      require(same(bytes, *theirs), "a save wrote over what another program saved");
      for (const auto& call : calls)
        require(call.op != FaultyStateFile::Op::Write || !call.tookEffect,
                "a write of a save after another program's save took effect");
    }
    return result;
  }
  require(matchesEffectiveWrites(given, bytes, file.calls()),
          "a value was torn, or a write that reported no failure did not land");

  require(bytes.size() == given.size(), "SaveState changed the file's length");
  if (const auto changed = changedOutsideWritable(given, bytes)) {
    require(false, "SaveState changed byte " + std::to_string(*changed) + ", which no save names");
  }
  if (input.readOnly) require(same(bytes, given), "SaveState changed a file that may only be read");
  requireRules(result.fields, "after the save's reload");
  require(!pointer.busy && pointer.busyCalls == pointer.defaultCalls, "the pointer was left busy");

  // Unless a failure hit the reload itself, the fields show exactly what the file holds.
  // In memory the file that the save left serves this load too (every open of the save
  // closed, which is checked); from the disk a copy in memory serves it.
  if (!input.failCall || *input.failCall < lastOpen(file.calls())) {
    std::optional<MemoryStateFile> copy;
    MemoryStateFile* saved = result.memory.get();
    if (saved != nullptr) {
      require(!saved->isOpen(), "the save left the file open");
    } else {
      saved = &copy.emplace("state.zs1", result.readBack);
    }
    EditorFields shown = result.fields;
    Process::LoadState(shown, "state.zs1", Platform{saved});
    requireSameFields(result.fields, shown, "the reload does not show what the file holds");
  }
  return result;
}

}  // namespace
}  // namespace quill::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::fuzzing;
  (void)setup();
  const FuzzInput input = FuzzInput::decodeEdits({data, size});
  const Bytes given = FuzzInput::fileIn({data, size});
  const Result inMemory = loadEditSave(Backing::Memory, input, given);
  // The system's permission checks decide what may only be read on disk, so the disk
  // run is left out for a file that the input makes read-only. A size limit or another
  // program's lock makes the disk run end differently on purpose; its own checks hold.
  if (!input.readOnly && alsoOnDisk({data, size})) {
    const Result onDisk = loadEditSave(Backing::Posix, input, given);
    if (input.locked || input.writeLimit || comparesWithLoad(input, given)) return 0;
    require(same(onDisk.bytes(), inMemory.bytes()),
            "the file on disk and the file in memory ended differently");
    require(describeFields(onDisk.fields) == describeFields(inMemory.fields),
            "the file on disk and the file in memory loaded differently");
  }
  return 0;
}
