// A small libretro host of our own that proves the editor's bsnes-mercury states in the
// real core: it loads a Debian bsnes-mercury core, runs the test cartridge, saves a state
// with retro_serialize, bare and in a RASTATE as RetroArch wraps it, has
// `quillmere-state set` edit each file, loads the edited state with retro_unserialize,
// runs a frame and reads WRAM through retro_get_memory_data. The edit must be there, the
// cartridge's computed bytes must follow it, and no byte outside WRAM may have changed.
//
// Usage: mercury_host CORE_SO ROM SRAM_BYTES QUILLMERE_STATE WORK_DIR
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
constexpr std::size_t kWramAfterSram = 10915;
// What the cartridge computes from WRAM each frame (tests/emulator/make_rom.py).
constexpr std::size_t kGold = 0x694;
constexpr std::size_t kGoldCopy = 0x1001;
constexpr std::size_t kLevel = 0x656;
constexpr std::size_t kLevelPlusOne = 0x1000;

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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s CORE_SO ROM SRAM_BYTES QUILLMERE_STATE WORK_DIR\n", argv[0]);
    return 2;
  }
  const std::string corePath = argv[1];
  const std::size_t sram = std::stoul(argv[3]);
  const std::string cli = argv[4];
  const std::filesystem::path work = argv[5];
  if (!std::filesystem::exists(corePath)) {
    std::printf("SKIP: %s is not installed (apt-get install the libretro-bsnes-mercury core)\n",
                corePath.c_str());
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
  if (memorySize(RETRO_MEMORY_SYSTEM_RAM) != kWramSize) return fail("WRAM is not 128 KiB");
  if (memorySize(RETRO_MEMORY_SAVE_RAM) != sram)
    return fail("the cartridge has " + std::to_string(memorySize(RETRO_MEMORY_SAVE_RAM)) +
                " bytes of battery RAM, not " + std::to_string(sram));

  for (int frame = 0; frame < 60; ++frame)
    run();
  Bytes state(serializeSize());
  if (!serialize(state.data(), state.size())) return fail("retro_serialize failed");
  const auto* wram = static_cast<const unsigned char*>(memoryData(RETRO_MEMORY_SYSTEM_RAM));
  if (std::memcmp(state.data() + kWramAfterSram + sram, wram, kWramSize) != 0)
    return fail("the state does not hold WRAM at " + std::to_string(kWramAfterSram + sram));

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
    writeFile(file, container.file);
    const std::string command = "'" + cli + "' set '" + file.string() +
                                "' txtGold=" + std::to_string(gold) + " txtLevel=42";
    if (std::system(command.c_str()) != 0) return fail(command + " failed");
    const Bytes edited = readFile(file);
    if (edited.size() != container.file.size()) return fail("the edit changed the file's size");
    const std::size_t wramAt = container.stateAt + kWramAfterSram + sram;
    for (std::size_t i = 0; i < edited.size(); ++i) {
      if (edited[i] != container.file[i] && (i < wramAt || i >= wramAt + kWramSize))
        return fail(std::string(container.name) + ": byte " + std::to_string(i) +
                    " outside WRAM changed");
    }
    const Bytes loaded(
        edited.begin() + static_cast<std::ptrdiff_t>(container.stateAt),
        edited.begin() + static_cast<std::ptrdiff_t>(container.stateAt + state.size()));
    if (!unserialize(loaded.data(), loaded.size())) return fail("retro_unserialize failed");
    run();
    const auto* now = static_cast<const unsigned char*>(memoryData(RETRO_MEMORY_SYSTEM_RAM));
    const unsigned char* editedWram = loaded.data() + kWramAfterSram + sram;
    if (std::memcmp(now + kGold, editedWram + kGold, 4) != 0 || now[kLevel] != editedWram[kLevel])
      return fail(std::string(container.name) + ": the core's WRAM does not hold the edit");
    if (std::memcmp(now + kGoldCopy, now + kGold, 4) != 0 ||
        now[kLevelPlusOne] != static_cast<unsigned char>(now[kLevel] + 1))
      return fail(std::string(container.name) + ": the cartridge's bytes do not follow the edit");
    if (std::memcmp(editedWram + kGold, state.data() + kWramAfterSram + sram + kGold, 4) == 0)
      return fail(std::string(container.name) + ": the edit changed no gold byte");
    std::printf("%s: gold bytes %02x %02x %02x %02x, level %u, followed after a frame\n",
                container.name, now[kGold], now[kGold + 1], now[kGold + 2], now[kGold + 3],
                now[kLevel]);
  }
  core.symbol<void (*)()>("retro_unload_game")();
  core.symbol<void (*)()>("retro_deinit")();
  return 0;
}
