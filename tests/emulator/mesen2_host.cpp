// A small host of our own that proves the editor's Mesen 2 states in the real emulator
// core (MesenCore.so, named by its path): it loads the core headless, runs the test
// cartridge, saves a state into slot 1 where Mesen 2 keeps it (SaveStates/ROM_1.mss in
// its home folder), has `quillmere-state set` edit it, loads the edited state back, lets
// the core run a few frames and reads the running game's WRAM through the core's memory
// access. The same is done with the state's body stored without compression (the other
// form Mesen 2 reads), in slot 2. The edit must be there, the cartridge's computed bytes
// must follow it, and no byte outside WRAM may have changed: the header, the frame
// picture, the ROM's name and every record of the body but WRAM's value.
//
// Usage: mesen2_host CORE_SO ROM SRAM_BYTES QUILLMERE_STATE WORK_DIR [KEEP_DIR]
// An empty CORE_SO takes the core from the environment variable QUILL_MESEN2_CORE.
// KEEP_DIR, when given, receives a copy of the state as the core wrote it.
// Exit status 0 passed, 77 the core is not named or not there, 1 failed.
#include <dlfcn.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"

namespace {

using host::Bytes;
using host::readFile;
using host::writeFile;

constexpr std::size_t kWramSize = 128 * 1024;
// The core's memory kinds, as its MemoryType enumeration numbers them.
constexpr int kSnesWorkRam = 15;
constexpr int kSnesSaveRam = 16;
constexpr std::uint8_t kSnesCpu = 0;
constexpr std::string_view kWramKey = "memoryManager.workRam";
// What the cartridge computes from WRAM (tests/emulator/make_rom.py).
constexpr std::size_t kGold = 0x694;
constexpr std::size_t kGoldCopy = 0x1001;
constexpr std::size_t kLevel = 0x656;
constexpr std::size_t kLevelPlusOne = 0x1000;

// The core's timing report, laid out as the core returns it.
struct TimingInfo {
  double fps;
  std::uint64_t masterClock;
  std::uint32_t masterClockRate;
  std::uint32_t frameCount;
  std::uint32_t scanlineCount;
  std::int32_t firstScanline;
  std::uint32_t cycleCount;
};

struct Core {
  void* handle = nullptr;
  template <typename F>
  F symbol(const char* name) {
    void* found = dlsym(handle, name);
    if (found == nullptr) {
      std::fprintf(stderr, "FAIL: the core exports no %s\n", name);
      std::exit(1);
    }
    return reinterpret_cast<F>(found);
  }
};

// The core's threads and its static emulator outlive main, and tear down badly at exit:
// the host leaves without running them down.
[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

int fail(const std::string& why) {
  std::fprintf(stderr, "FAIL: %s\n", why.c_str());
  leave(1);
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8U |
         std::uint32_t{bytes[at + 2]} << 16U | std::uint32_t{bytes[at + 3]} << 24U;
}

// A state taken apart just far enough for the checks: every byte before the body's flag,
// the flag, and the body's records as bytes.
struct State {
  Bytes prefix;
  unsigned char flag = 0;
  Bytes body;
  std::size_t wramAt = 0;  // in body
};

std::optional<State> parse(const Bytes& file) {
  if (file.size() < 19 || std::memcmp(file.data(), "MSS", 3) != 0) return std::nullopt;
  // Past a field of a length and that many bytes, when they lie inside the file.
  const auto skipSized = [&](std::size_t& at) {
    if (file.size() - at < 4 || file.size() - at - 4 < le32(file, at)) return false;
    at += 4 + std::size_t{le32(file, at)};
    return true;
  };
  std::size_t pos = 3 + 4 + 4;
  if (le32(file, 7) <= 3) pos += 40;
  pos += 4;   // console type
  pos += 16;  // frame buffer size, width, height, scale
  if (pos > file.size() || !skipSized(pos) || !skipSized(pos)) return std::nullopt;  // frame, name
  if (pos >= file.size() || (file[pos] == 1 && file.size() - pos < 9)) return std::nullopt;
  State state;
  state.prefix.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(pos));
  state.flag = file[pos];
  if (state.flag == 1) {
    uLongf size = le32(file, pos + 1);
    state.body.resize(size);
    if (le32(file, pos + 5) > file.size() - pos - 9 ||
        uncompress(state.body.data(), &size, file.data() + pos + 9, le32(file, pos + 5)) != Z_OK ||
        size != state.body.size())
      return std::nullopt;
  } else {
    state.body.assign(file.begin() + static_cast<std::ptrdiff_t>(pos + 1), file.end());
  }
  for (std::size_t at = 0; at < state.body.size();) {
    const auto end = static_cast<std::size_t>(
        std::find(state.body.begin() + static_cast<std::ptrdiff_t>(at), state.body.end(), 0) -
        state.body.begin());
    if (state.body.size() - end < 5) return std::nullopt;
    const std::string key(state.body.begin() + static_cast<std::ptrdiff_t>(at),
                          state.body.begin() + static_cast<std::ptrdiff_t>(end));
    const std::size_t size = le32(state.body, end + 1);
    if (size > state.body.size() - end - 5) return std::nullopt;
    if (key == kWramKey && size == kWramSize) state.wramAt = end + 5;
    at = end + 5 + size;
  }
  if (state.wramAt == 0) return std::nullopt;
  return state;
}

// The same state with its body stored as it is, which Mesen 2 reads as well.
Bytes storedForm(const State& state) {
  Bytes out = state.prefix;
  out.push_back(0);
  out.insert(out.end(), state.body.begin(), state.body.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s CORE_SO ROM SRAM_BYTES QUILLMERE_STATE WORK_DIR [KEEP_DIR]\n",
                 argv[0]);
    return 2;
  }
  const char* fromEnvironment = std::getenv("QUILL_MESEN2_CORE");
  const std::string corePath = *argv[1] != 0                ? argv[1]
                               : fromEnvironment != nullptr ? fromEnvironment
                                                            : "";
  const std::filesystem::path romPath = argv[2];
  const std::size_t sram = std::stoul(argv[3]);
  const std::string cli = argv[4];
  const std::filesystem::path work = std::filesystem::absolute(argv[5]);
  if (corePath.empty()) {
    std::printf("SKIP: no Mesen 2 core: set QUILL_MESEN2_CORE to the path of a MesenCore.so\n");
    return 77;
  }
  if (!std::filesystem::exists(corePath)) {
    std::printf("SKIP: no Mesen 2 core at %s (QUILL_MESEN2_CORE)\n", corePath.c_str());
    return 77;
  }
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work);

  Core core{dlopen(corePath.c_str(), RTLD_NOW | RTLD_LOCAL)};
  if (core.handle == nullptr) return fail(std::string("dlopen: ") + dlerror());
  const auto initDll = core.symbol<void (*)()>("InitDll");
  const auto initializeEmu =
      core.symbol<void (*)(const char*, void*, void*, bool, bool, bool, bool)>("InitializeEmu");
  const auto loadRom = core.symbol<bool (*)(const char*, const char*)>("LoadRom");
  const auto saveState = core.symbol<void (*)(std::uint32_t)>("SaveState");
  const auto loadState = core.symbol<void (*)(std::uint32_t)>("LoadState");
  const auto initializeDebugger = core.symbol<void (*)()>("InitializeDebugger");
  const auto memoryValues =
      core.symbol<void (*)(int, std::uint32_t, std::uint32_t, std::uint8_t*)>("GetMemoryValues");
  const auto memorySize = core.symbol<std::uint32_t (*)(int)>("GetGameMemorySize");
  const auto timing = core.symbol<TimingInfo (*)(std::uint8_t)>("GetTimingInfo");
  const auto version = core.symbol<std::uint32_t (*)()>("GetMesenVersion");

  initDll();
  initializeEmu(work.c_str(), nullptr, nullptr, false, true, true, true);
  if (!loadRom(romPath.c_str(), nullptr)) return fail("the core does not load the cartridge");
  initializeDebugger();
  const std::uint32_t v = version();
  std::printf("Mesen %u.%u.%u\n", v >> 16U, (v >> 8U) & 0xFFU, v & 0xFFU);
  if (memorySize(kSnesWorkRam) != kWramSize) return fail("WRAM is not 128 KiB");
  if (memorySize(kSnesSaveRam) != sram)
    return fail("the cartridge has " + std::to_string(memorySize(kSnesSaveRam)) +
                " bytes of battery RAM, not " + std::to_string(sram));

  // The core runs in a thread of its own at the console's frame rate.
  const auto runFrames = [&](std::uint32_t frames) {
    const std::uint32_t from = timing(kSnesCpu).frameCount;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (timing(kSnesCpu).frameCount - from < frames) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  };
  const auto liveWram = [&] {
    Bytes wram(kWramSize);
    memoryValues(kSnesWorkRam, 0, kWramSize - 1, wram.data());
    return wram;
  };
  if (!runFrames(30)) return fail("the core runs no frames");

  const std::filesystem::path states = work / "SaveStates";
  const std::string stem = romPath.stem().string();
  saveState(1);
  const std::filesystem::path slot1 = states / (stem + "_1.mss");
  const Bytes written = readFile(slot1);
  if (written.empty()) return fail("the core wrote no state to " + slot1.string());
  if (argc == 7) {
    std::filesystem::create_directories(argv[6]);
    writeFile(std::filesystem::path(argv[6]) / slot1.filename(), written);
  }
  const std::optional<State> saved = parse(written);
  if (!saved) return fail("the state the core wrote does not take apart");
  const Bytes wramThen = liveWram();
  if (std::memcmp(saved->body.data() + saved->wramAt, wramThen.data(), kWramSize) != 0)
    return fail("the state's " + std::string(kWramKey) + " record is not the running WRAM");
  std::printf("saved %s: %zu bytes, body flag %u, %zu bytes of records, WRAM at %zu\n",
              slot1.filename().c_str(), written.size(), saved->flag, saved->body.size(),
              saved->wramAt);

  struct Form {
    const char* name;
    std::uint32_t slot;
    Bytes file;
  };
  const Form forms[] = {{"as the core wrote it", 1, written}, {"stored", 2, storedForm(*saved)}};
  const std::uint32_t gold = 54321;
  const unsigned level = 42;
  for (const Form& form : forms) {
    const std::filesystem::path file = states / (stem + "_" + std::to_string(form.slot) + ".mss");
    writeFile(file, form.file);
    const std::string show =
        "'" + cli + "' show '" + file.string() + "' | grep -qx 'format[[:space:]]mesen2'";
    if (std::system(show.c_str()) != 0)
      return fail(std::string(form.name) + ": show does not say mesen2");
    const std::string command = "'" + cli + "' set '" + file.string() +
                                "' txtGold=" + std::to_string(gold) +
                                " txtLevel=" + std::to_string(level);
    if (std::system(command.c_str()) != 0) return fail(command + " failed");
    const Bytes edited = readFile(file);
    const std::optional<State> now = parse(edited);
    if (!now) return fail(std::string(form.name) + ": the edited state does not take apart");
    if (now->prefix != saved->prefix || now->flag != form.file[saved->prefix.size()])
      return fail(std::string(form.name) + ": the header, frame or ROM name changed");
    if (now->body.size() != saved->body.size() || now->wramAt != saved->wramAt)
      return fail(std::string(form.name) + ": the records moved");
    for (std::size_t i = 0; i < now->body.size(); ++i) {
      if (now->body[i] != saved->body[i] && (i < now->wramAt || i >= now->wramAt + kWramSize))
        return fail(std::string(form.name) + ": body byte " + std::to_string(i) +
                    " outside WRAM changed");
    }
    const unsigned char* editedWram = now->body.data() + now->wramAt;
    if (std::memcmp(editedWram + kGold, saved->body.data() + saved->wramAt + kGold, 4) == 0)
      return fail(std::string(form.name) + ": the edit changed no gold byte");

    loadState(form.slot);
    if (!runFrames(5)) return fail("the core runs no frames after the load");
    const Bytes live = liveWram();
    if (std::memcmp(live.data() + kGold, editedWram + kGold, 4) != 0 ||
        live[kLevel] != editedWram[kLevel])
      return fail(std::string(form.name) + ": the core's WRAM does not hold the edit");
    if (std::memcmp(live.data() + kGoldCopy, live.data() + kGold, 4) != 0 ||
        live[kLevelPlusOne] != static_cast<unsigned char>(live[kLevel] + 1))
      return fail(std::string(form.name) + ": the cartridge's bytes do not follow the edit");
    std::printf("%s (slot %u): gold bytes %02x %02x %02x %02x, level %u, followed after 5 frames\n",
                form.name, form.slot, live[kGold], live[kGold + 1], live[kGold + 2],
                live[kGold + 3], live[kLevel]);
  }
  leave(0);
}
