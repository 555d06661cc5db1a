// A small libretro host of our own that proves the editor's bsnes states in the real core
// (Debian's bsnes-mercury cores, and bsnes v115's): it loads the core, runs the test
// cartridge, saves a state with retro_serialize, bare and in a RASTATE as RetroArch wraps
// it, has `quillmere-state set` edit each file, loads the edited state with
// retro_unserialize, runs a frame and reads the running game's WRAM. The edit must be
// there, the cartridge's computed bytes must follow it, and no byte outside WRAM may have
// changed. A core that shares its WRAM (retro_get_memory_data) is read there; bsnes v115's
// shares nothing, so its WRAM is read from a state it saves again, where the cartridge's
// own records show that it lies.
//
// Usage: mercury_host CORE_SO ROM SRAM_BYTES WRAM_AFTER_SRAM QUILLMERE_STATE WORK_DIR
// CORE_SO may be $NAME, the path in the environment variable NAME. WRAM_AFTER_SRAM is where
// WRAM starts in the core's state without its battery RAM. The unedited states are kept in
// WORK_DIR as saved.*.
// Exit status 0 passed, 77 the core is not installed, 1 failed.
#include <dlfcn.h>
#include <libretro.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host_files.h"

namespace {

using host::Bytes;
using host::readFile;
using host::writeFile;

constexpr std::size_t kWramSize = 128 * 1024;
// What the cartridge computes from WRAM each frame (tests/emulator/make_rom.py).
constexpr std::size_t kGold = 0x694;
constexpr std::size_t kGoldCopy = 0x1001;
constexpr std::size_t kLevel = 0x656;
constexpr std::size_t kLevelPlusOne = 0x1000;
// The records the cartridge copies from its ROM into WRAM (make_rom.py): where each lies
// in the ROM, where in WRAM, and its length.
struct CopiedRecord {
  std::size_t rom, wram, size;
};
constexpr CopiedRecord kCopiedRecords[] = {{0x200, 0x656, 0x1FB}, {0x3FB, 0x18000, 168}};

std::map<std::string, std::string> g_variables;
std::string g_systemDir;

int fail(const std::string& why) {
  std::fprintf(stderr, "FAIL: %s\n", why.c_str());
  return 1;
}

void logLine(enum retro_log_level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

// The core asks for its options' values in retro_init and crashes on a null one, so each
// option answers with its default: the first value its declaration lists.
bool environment(unsigned command, void* data) {
  switch (command) {
    case RETRO_ENVIRONMENT_SET_VARIABLES:
      for (auto* variable = static_cast<const retro_variable*>(data); variable->key != nullptr;
           ++variable) {
        std::string values = variable->value;
        const auto start = values.find("; ");
        values = start == std::string::npos ? std::string() : values.substr(start + 2);
        g_variables[variable->key] = values.substr(0, values.find('|'));
      }
      return true;
    case RETRO_ENVIRONMENT_GET_VARIABLE: {
      auto* variable = static_cast<retro_variable*>(data);
      const auto found = g_variables.find(variable->key);
      variable->value = found == g_variables.end() ? nullptr : found->second.c_str();
      return found != g_variables.end();
    }
    case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
    case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
      *static_cast<const char**>(data) = g_systemDir.c_str();
      return true;
    case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
      return true;
    case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
      static_cast<retro_log_callback*>(data)->log = logLine;
      return true;
    default:
      return false;
  }
}

void videoRefresh(const void*, unsigned, unsigned, std::size_t) {}
void audioSample(std::int16_t, std::int16_t) {}
std::size_t audioBatch(const std::int16_t*, std::size_t frames) {
  return frames;
}
void inputPoll() {}
std::int16_t inputState(unsigned, unsigned, unsigned, unsigned) {
  return 0;
}

struct Core {
  void* handle = nullptr;
  template <typename F>
  F symbol(const char* name) {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
};

void putLe32(Bytes& out, std::size_t value) {
  for (unsigned i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8U * i)));
}

// RetroArch's RASTATE around a core's state: its MEM block, padded to 8 bytes, and END.
Bytes rastateAround(const Bytes& state) {
  Bytes out{'R', 'A', 'S', 'T', 'A', 'T', 'E', 1, 'M', 'E', 'M', ' '};
  putLe32(out, state.size());
  out.insert(out.end(), state.begin(), state.end());
  out.resize((out.size() + 7) & ~std::size_t{7}, 0);
  for (const char c : std::string("END "))
    out.push_back(static_cast<unsigned char>(c));
  putLe32(out, 0);
  return out;
}

constexpr std::size_t kMemAt = 16;

// What the core shares of its WRAM; null when it shares nothing.
const unsigned char* sharedWram(void* (*memoryData)(unsigned),
                                std::size_t (*memorySize)(unsigned)) {
  if (memorySize(RETRO_MEMORY_SYSTEM_RAM) != kWramSize) return nullptr;
  return static_cast<const unsigned char*>(memoryData(RETRO_MEMORY_SYSTEM_RAM));
}

// Which of the cartridge's records a WRAM does not hold where the cartridge copies it; none
// when it holds them all.
std::string missingRecord(const unsigned char* wram, const Bytes& rom) {
  for (const CopiedRecord& record : kCopiedRecords) {
    if (std::memcmp(wram + record.wram, rom.data() + record.rom, record.size) != 0)
      return "the record copied to WRAM " + std::to_string(record.wram);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr,
                 "usage: %s CORE_SO ROM SRAM_BYTES WRAM_AFTER_SRAM QUILLMERE_STATE WORK_DIR\n",
                 argv[0]);
    return 2;
  }
  std::string corePath = argv[1];
  if (corePath.starts_with('$')) {
    const char* value = std::getenv(corePath.c_str() + 1);
    if (value == nullptr || *value == '\0') {
      std::printf("SKIP: %s is not set (the path of the core to run this test on)\n",
                  corePath.c_str() + 1);
      return 77;
    }
    corePath = value;
  }
  const std::size_t sram = std::stoul(argv[3]);
  const std::size_t wramAt = std::stoul(argv[4]) + sram;
  const std::string cli = argv[5];
  const std::filesystem::path work = argv[6];
  if (!std::filesystem::exists(corePath)) {
    std::printf("SKIP: the core %s is not installed\n", corePath.c_str());
    return 77;
  }
  std::filesystem::create_directories(work);
  g_systemDir = work.string();
  Core core{dlopen(corePath.c_str(), RTLD_NOW | RTLD_LOCAL)};
  if (core.handle == nullptr) return fail(std::string("dlopen: ") + dlerror());

  core.symbol<void (*)(retro_environment_t)>("retro_set_environment")(environment);
  core.symbol<void (*)(retro_video_refresh_t)>("retro_set_video_refresh")(videoRefresh);
  core.symbol<void (*)(retro_audio_sample_t)>("retro_set_audio_sample")(audioSample);
  core.symbol<void (*)(retro_audio_sample_batch_t)>("retro_set_audio_sample_batch")(audioBatch);
  core.symbol<void (*)(retro_input_poll_t)>("retro_set_input_poll")(inputPoll);
  core.symbol<void (*)(retro_input_state_t)>("retro_set_input_state")(inputState);
  core.symbol<void (*)()>("retro_init")();

  const Bytes rom = readFile(argv[2]);
  const retro_game_info game{argv[2], rom.data(), rom.size(), nullptr};
  if (!core.symbol<bool (*)(const retro_game_info*)>("retro_load_game")(&game))
    return fail("the core does not load the cartridge");
  const auto run = core.symbol<void (*)()>("retro_run");
  const auto serializeSize = core.symbol<std::size_t (*)()>("retro_serialize_size");
  const auto serialize = core.symbol<bool (*)(void*, std::size_t)>("retro_serialize");
  const auto unserialize = core.symbol<bool (*)(const void*, std::size_t)>("retro_unserialize");
  const auto memoryData = core.symbol<void* (*)(unsigned)>("retro_get_memory_data");
  const auto memorySize = core.symbol<std::size_t (*)(unsigned)>("retro_get_memory_size");
  const bool shares = sharedWram(memoryData, memorySize) != nullptr;
  if (!shares && memorySize(RETRO_MEMORY_SYSTEM_RAM) != 0) return fail("WRAM is not 128 KiB");
  if (shares && memorySize(RETRO_MEMORY_SAVE_RAM) != sram)
    return fail("the cartridge has " + std::to_string(memorySize(RETRO_MEMORY_SAVE_RAM)) +
                " bytes of battery RAM, not " + std::to_string(sram));
  const auto saveState = [&](Bytes& state) {
    state.assign(serializeSize(), 0);
    return serialize(state.data(), state.size()) && state.size() >= wramAt + kWramSize;
  };
  // The running game's WRAM, as the core shares it or as a state saved now holds it.
  Bytes live;
  const auto liveWram = [&]() -> const unsigned char* {
    if (shares) return sharedWram(memoryData, memorySize);
    Bytes now;
    if (!saveState(now)) return nullptr;
    live.assign(now.begin() + static_cast<std::ptrdiff_t>(wramAt),
                now.begin() + static_cast<std::ptrdiff_t>(wramAt + kWramSize));
    return live.data();
  };

  for (int frame = 0; frame < 60; ++frame)
    run();
  Bytes state;
  if (!saveState(state)) return fail("retro_serialize failed or saved too few bytes");
  const unsigned char* wram = liveWram();
  if (wram == nullptr) return fail("the core's WRAM cannot be read");
  if (const std::string missing = missingRecord(state.data() + wramAt, rom); !missing.empty())
    return fail("the state does not hold WRAM at " + std::to_string(wramAt) + ": " + missing);
  if (std::memcmp(state.data() + wramAt, wram, kWramSize) != 0)
    return fail("the state's WRAM at " + std::to_string(wramAt) + " is not the core's");

  struct Container {
    const char* name;
    Bytes file;
    std::size_t stateAt;  // where the core's state lies in the file
  };
  const Container containers[] = {{"state.bsnes", state, 0},
                                  {"state.retroarch", rastateAround(state), kMemAt}};
  const std::uint32_t gold = 54321;
  for (const Container& container : containers) {
    const std::filesystem::path file = work / container.name;
    writeFile(work / ("saved." + file.extension().string().substr(1)), container.file);
    writeFile(file, container.file);
    const std::string command = "'" + cli + "' set '" + file.string() +
                                "' txtGold=" + std::to_string(gold) + " txtLevel=42";
    if (std::system(command.c_str()) != 0) return fail(command + " failed");
    const Bytes edited = readFile(file);
    if (edited.size() != container.file.size()) return fail("the edit changed the file's size");
    const std::size_t fileWramAt = container.stateAt + wramAt;
    for (std::size_t i = 0; i < edited.size(); ++i) {
      if (edited[i] != container.file[i] && (i < fileWramAt || i >= fileWramAt + kWramSize))
        return fail(std::string(container.name) + ": byte " + std::to_string(i) +
                    " outside WRAM changed");
    }
    const Bytes loaded(
        edited.begin() + static_cast<std::ptrdiff_t>(container.stateAt),
        edited.begin() + static_cast<std::ptrdiff_t>(container.stateAt + state.size()));
    if (!unserialize(loaded.data(), loaded.size())) return fail("retro_unserialize failed");
    run();
    const unsigned char* now = liveWram();
    if (now == nullptr) return fail("the core's WRAM cannot be read after the load");
    const unsigned char* editedWram = loaded.data() + wramAt;
    if (std::memcmp(now + kGold, editedWram + kGold, 4) != 0 || now[kLevel] != editedWram[kLevel])
      return fail(std::string(container.name) + ": the core's WRAM does not hold the edit");
    if (std::memcmp(now + kGoldCopy, now + kGold, 4) != 0 ||
        now[kLevelPlusOne] != static_cast<unsigned char>(now[kLevel] + 1))
      return fail(std::string(container.name) + ": the cartridge's bytes do not follow the edit");
    if (std::memcmp(editedWram + kGold, state.data() + wramAt + kGold, 4) == 0)
      return fail(std::string(container.name) + ": the edit changed no gold byte");
    std::printf("%s: gold bytes %02x %02x %02x %02x, level %u, followed after a frame\n",
                container.name, now[kGold], now[kGold + 1], now[kGold + 2], now[kGold + 3],
                now[kLevel]);
  }
  core.symbol<void (*)()>("retro_unload_game")();
  core.symbol<void (*)()>("retro_deinit")();
  return 0;
}
