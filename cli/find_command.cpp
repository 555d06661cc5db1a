// find: lists the states in the emulators' folders, or in the folders given, newest
// first, with what tells them apart: format, slot, modification time, level, gold and the
// game's name where the state keeps one. It only reads: every file is opened read-only,
// once, and no lock is taken.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "files/memory_state_file.h"
#include "files/regular_file.h"
#include "files/state_folders.h"
#include "formats/format_table.h"
#include "formats/mesen2_layer.h"
#include "formats/state_codec.h"
#include "formats/zsnes_layout.h"
#include "messages.h"
#include "printable_text.h"
#include "record/process.h"

namespace quill::cli {
namespace {

// How far below a folder find looks: RetroArch sorts its states into a folder per core
// and one per content folder beneath its states folder.
constexpr int kSubfolderDepth = 2;
// A container is read whole to be decoded; no emulator writes one near this size.
constexpr std::uint64_t kLargestContainer = std::uint64_t{64} * 1024 * 1024;

struct Found {
  std::string path;
  const StateSource* source = nullptr;
  StateFormat format;
  std::optional<std::string> slot;
  struct timespec modified {};
  std::string level;
  std::string gold;
  std::optional<std::string> game;
};

// One shell pattern of the format table and the emulator whose states it names.
struct NamePattern {
  std::string pattern;
  const StateSource* source;
};

std::vector<NamePattern> namePatterns() {
  std::vector<NamePattern> patterns;
  for (const StateSource* source : stateSources()) {
    for (const std::string_view pattern : source->patterns)
      patterns.push_back({std::string(pattern), source});
  }
  return patterns;
}

// The slot a state's name gives it: the digits that end its extension (.zs3, .000,
// .state2, .mc4, .bs5) or, for Mesen 2's ROM_N.mss, those before it; the first file of
// ZSNES (.zst) and RetroArch (.state) is slot 0, RetroArch's .state.auto and Mesen 2's
// slot 11 are the auto-saves. None for a name with no slot (snes9x's .frz).
std::optional<std::string> slotOf(const std::string& name, const StateSource& source) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return std::nullopt;
  const std::string extension = name.substr(dot + 1);
  if (extension == "auto") return "auto";
  if (extension == "zst" || extension == "state") return "0";
  const auto digits = extension.find_last_not_of("0123456789");
  if (digits + 1 < extension.size()) {
    std::string number = extension.substr(digits + 1);
    number.erase(0, std::min(number.find_first_not_of('0'), number.size() - 1));
    return number;
  }
  if (extension == "mss") {
    const std::string stem = name.substr(0, dot);
    const auto underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == stem.size() ||
        stem.find_first_not_of("0123456789", underscore + 1) != std::string::npos)
      return std::nullopt;
    const std::string number = stem.substr(underscore + 1);
    // Mesen 2 saves its auto-save into slot 11, after its ten slots.
    constexpr std::string_view kMesen2AutoSlot = "11";
    return number == kMesen2AutoSlot && source.name == "Mesen 2" ? "auto" : number;
  }
  return std::nullopt;
}

// A file name without its folder, Unix's or Windows's.
std::string withoutFolder(std::string name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name;
}

std::uint32_t le32At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return le32(Bytes(bytes), at);
}

// The ROM's name that a snes9x snapshot keeps in its NAM block (the ROM's path as snes9x
// had it, ended by a zero byte); the snapshot's blocks were checked by its decode.
std::optional<std::string> snapshotGame(const DecodedState& decoded, const DecodedLayer& layer) {
  constexpr std::size_t kHeader = 14;       // "#!s9xsnp:NNNN\n"
  constexpr std::size_t kBlockHeader = 11;  // "NAM:NNNNNN:"
  const std::size_t end = layer.start + layer.size;
  std::size_t pos = layer.start + kHeader;
  while (pos + kBlockHeader <= end) {
    std::size_t length = 0;
    for (std::size_t i = 4; i < 10; ++i)
      length = length * 10 + (decoded.payload[pos + i] - std::size_t{'0'});
    const auto name = std::string(decoded.payload.begin() + static_cast<std::ptrdiff_t>(pos),
                                  decoded.payload.begin() + static_cast<std::ptrdiff_t>(pos + 3));
    pos += kBlockHeader;
    if (length > end - pos) return std::nullopt;
    if (name == "NAM") {
      const auto first = decoded.payload.begin() + static_cast<std::ptrdiff_t>(pos);
      std::string rom(first, std::find(first, first + static_cast<std::ptrdiff_t>(length), 0));
      rom = withoutFolder(rom);
      if (rom.empty()) return std::nullopt;
      return rom;
    }
    pos += length;
  }
  return std::nullopt;
}

// The ROM's file name in a Mesen 2 state's header, which its decode kept whole: "MSS",
// the emulator's and the file format's versions, an old SHA-1 up to format 3, the
// console, the frame (size, width, height, scale, its stream's size and the stream), and
// then the name's size and the name.
std::optional<std::string> mesen2Game(const DecodedState& decoded) {
  const Mesen2Packing* packing = mesen2Packing(decoded);
  if (packing == nullptr) return std::nullopt;
  const std::vector<std::uint8_t>& header = packing->prefix;
  std::size_t pos = 3 + 4;
  const auto u32 = [&]() -> std::optional<std::uint32_t> {
    if (header.size() < 4 || pos > header.size() - 4) return std::nullopt;
    pos += 4;
    return le32At(header, pos - 4);
  };
  const auto format = u32();
  constexpr std::uint32_t kLastWithHash = 3;
  constexpr std::size_t kHashSize = 40;
  if (!format) return std::nullopt;
  if (*format <= kLastWithHash) pos += kHashSize;
  std::optional<std::uint32_t> stream;
  for (int field = 0; field < 6; ++field)  // the console, then the frame's five sizes
    stream = u32();
  if (!stream || *stream > header.size() - pos) return std::nullopt;
  pos += *stream;
  const auto size = u32();
  if (!size || *size > header.size() - pos) return std::nullopt;
  std::string rom =
      withoutFolder(std::string(header.begin() + static_cast<std::ptrdiff_t>(pos),
                                header.begin() + static_cast<std::ptrdiff_t>(pos + *size)));
  if (rom.empty()) return std::nullopt;
  return rom;
}

// The game's name where the state keeps one: a snes9x snapshot (also inside RetroArch's
// RASTATE) and a Mesen 2 state do; the others keep none.
std::optional<std::string> gameOf(const DecodedState& decoded) {
  for (const DecodedLayer& layer : decoded.layers) {
    if (layer.layer != nullptr && layer.layer->name() == "snes9x")
      return snapshotGame(decoded, layer);
  }
  return mesen2Game(decoded);
}

// A ZSNES state read where the steps ask, moved by shift onto the file (a state of the
// fork's layouts holds its WRAM further on), through the descriptor opened read-only, a
// block at a time: a load reads a few hundred bytes at two places, not the whole file.
class DescriptorStateFile final : public StateFile {
 public:
  DescriptorStateFile(std::string path, int fd, std::uint64_t size, std::uint64_t shift)
      : m_path(std::move(path)), m_fd(fd), m_size(size), m_shift(shift) {}

  Status open(const std::string& path) override {
    if (path != m_path) return Status::failure("no other file is read here");
    m_open = true;
    return {};
  }
  Status read(std::uint64_t offset, unsigned width, std::uint32_t& value) override {
    const std::uint64_t moved = offset + m_shift;
    if (moved < offset) return checkAccess(m_open, 0, offset, width);
    offset = moved;
    if (Status access = checkAccess(m_open, m_size, offset, width); !access) return access;
    value = 0;
    for (unsigned i = 0; i < width; ++i) {
      const std::uint64_t at = offset + i;
      if (!m_block || at / kBlock != *m_block) {
        if (Status filled = fill(at / kBlock); !filled) return filled;
      }
      value |= std::uint32_t{m_bytes[at % kBlock]} << (8U * i);
    }
    return {};
  }
  Status write(std::uint64_t, unsigned, std::uint32_t) override { return readOnlyRefusal(m_path); }
  Status close() override {
    m_open = false;
    return {};
  }

 private:
  static constexpr std::uint64_t kBlock = 4096;

  Status fill(std::uint64_t block) {
    m_block.reset();
    const std::uint64_t start = block * kBlock;
    const std::size_t wanted = static_cast<std::size_t>(std::min(kBlock, m_size - start));
    std::size_t got = 0;
    while (got < wanted) {
      const ssize_t read =
          ::pread(m_fd, m_bytes.data() + got, wanted - got, static_cast<off_t>(start + got));
      if (read < 0 && errno == EINTR) continue;
      if (read < 0) return Status::failure(std::strerror(errno));
      if (read == 0) return Status::failure("the file ends early", FailureKind::OutOfRange);
      got += static_cast<std::size_t>(read);
    }
    m_block = block;
    return {};
  }

  std::string m_path;
  int m_fd;
  std::uint64_t m_size;
  std::uint64_t m_shift;
  bool m_open = false;
  std::array<std::uint8_t, kBlock> m_bytes{};
  std::optional<std::uint64_t> m_block;
};

// Reads count bytes at offset; false on a read error, leaving errno.
bool readAt(int fd, std::uint64_t offset, std::size_t count, std::vector<std::uint8_t>& bytes) {
  bytes.resize(count);
  std::size_t got = 0;
  while (got < count) {
    const ssize_t read =
        ::pread(fd, bytes.data() + got, count - got, static_cast<off_t>(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return false;
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  bytes.resize(got);
  return true;
}

class Finder {
 public:
  explicit Finder(bool verbose) : m_patterns(namePatterns()), m_verbose(verbose) {}

  // Looks in a folder and in its subfolders down to kSubfolderDepth; false, after its
  // line, when the folder cannot be read.
  bool look(const std::string& folder, int depth = 0) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return cannot("read the folder", folder);
    struct stat info {};
    // A folder reached twice (a link, or one default folder inside another) is read once.
    if (::fstat(fd, &info) == 0 && !m_seen.insert({info.st_dev, info.st_ino}).second) {
      ::close(fd);
      return true;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return cannot("read the folder", folder);
    }
    std::vector<std::string> subfolders;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = folder;
      if (!path.ends_with('/')) path += '/';
      path += name;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat entryInfo {};
        if (::fstatat(::dirfd(dir), entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) == 0)
          type = S_ISDIR(entryInfo.st_mode) ? DT_DIR : DT_REG;
      }
      // A link to a folder is not followed: it could lead back up.
      if (type == DT_DIR) {
        if (depth < kSubfolderDepth) subfolders.push_back(path);
        continue;
      }
      // Only a name that an emulator gives its states is opened.
      for (const NamePattern& pattern : m_patterns) {
        if (::fnmatch(pattern.pattern.c_str(), entry->d_name, 0) == 0) {
          m_candidates.push_back({path, name, pattern.source});
          break;
        }
      }
      errno = 0;
    }
    const bool listed = errno == 0;
    ::closedir(dir);
    if (!listed) cannot("read the whole folder", folder);
    std::sort(subfolders.begin(), subfolders.end());
    for (const std::string& subfolder : subfolders)
      look(subfolder, depth + 1);
    return listed;
  }

  // Examines the files found so far, several at a time: a container is decoded whole,
  // which takes a processor. What each says is written in the order they were found.
  void examineAll() {
    std::vector<Examined> results(m_candidates.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      for (std::size_t i = next++; i < m_candidates.size(); i = next++)
        results[i] = examine(m_candidates[i]);
    };
    const std::size_t threads =
        std::min<std::size_t>({kMostThreads, std::max(1U, std::thread::hardware_concurrency()),
                               m_candidates.size() / kFilesPerThread + 1});
    std::vector<std::thread> helpers;
    for (std::size_t i = 1; i < threads; ++i)
      helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers)
      helper.join();
    for (Examined& result : results) {
      if (!result.message.empty()) writeMessage(std::cerr, result.message);
      m_failed = m_failed || result.failed;
      if (result.state) m_found.push_back(std::move(*result.state));
    }
    m_candidates.clear();
  }

  std::vector<Found>& found() { return m_found; }
  bool anyFailed() const { return m_failed; }

 private:
  // A file whose name an emulator gives its states, to be opened.
  struct Candidate {
    std::string path;
    std::string name;
    const StateSource* source;
  };
  // What the look at one candidate found: a state, or what is said about the file.
  struct Examined {
    std::optional<Found> state;
    std::string message;
    bool failed = false;
  };

  // At most this many threads decode, and each takes at least this many files.
  static constexpr std::size_t kMostThreads = 4;
  static constexpr std::size_t kFilesPerThread = 16;

  bool cannot(const std::string& what, const std::string& path) {
    writeMessage(std::cerr,
                 "cannot " + what + " " + quotedPath(path) + ": " + std::strerror(errno));
    m_failed = true;
    return false;
  }

  // Runs on the decoding threads, so the cause is put into a buffer of its own.
  static Examined failed(const std::string& what, const std::string& path) {
    std::array<char, 256> buffer{};
    const char* cause = ::strerror_r(errno, buffer.data(), buffer.size());
    return {std::nullopt, "cannot " + what + " " + quotedPath(path) + ": " + cause, true};
  }
  static Examined passedOver(std::string message) { return {std::nullopt, std::move(message)}; }

  // Opens one file that an emulator's name pattern takes, once and for reading only, and
  // notes it when it is a state.
  Examined examine(const Candidate& candidate) const {
    const std::string& path = candidate.path;
    const StateSource& source = *candidate.source;
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return failed("open", path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failed("read", path);
    // A folder, a FIFO or a device under a state's name is none.
    if (!S_ISREG(info.st_mode)) return {};
    // As many first bytes as tell the kind of a file of this size and a ZSNES state's
    // layout.
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::vector<std::uint8_t> head;
    if (!readAt(fd.get(), 0, std::max(kindHeadBytes(size), kZsnesLayoutHead), head))
      return failed("read", path);
    Found state;
    state.path = path;
    state.source = &source;
    state.modified = info.st_mtim;
    state.slot = slotOf(candidate.name, source);
    state.format = formatByMagic(head, size);
    EditorFields fields;
    if (state.format == StateFormat::Raw) {
      // Another program's file under a state's name (a split archive's .000).
      if (!m_verbose) return {};
      return passedOver(quotedPath(path) + ": not recognised as a state; not listed");
    }
    if (state.format == StateFormat::Zsnes) {
      const ZsnesLayout layout = zsnesLayout(head, size);
      state.format = zsnesFormat(layout);
      DescriptorStateFile file(path, fd.get(), size, zsnesOffsetShift(layout));
      Process::LoadState(fields, path, Platform{&file});
    } else {
      if (size > kLargestContainer) {
        return passedOver(quotedPath(path) + ": " + std::to_string(size) +
                          " bytes is more than any state; not listed");
      }
      std::vector<std::uint8_t> bytes;
      if (!readAt(fd.get(), 0, static_cast<std::size_t>(size), bytes)) return failed("read", path);
      DecodedState decoded;
      if (const Status status = decodeState(std::move(bytes), decoded); !status) {
        return passedOver(quotedPath(path) + " looks like " + claimedAs(decoded.format) +
                          " but does not decode (" + printable(status.cause()) + "); not listed");
      }
      state.format = decoded.format;
      state.game = gameOf(decoded);
      // An archive of several states (a .bsz) is listed by the quick slot that show and
      // set read in it, which its name does not give.
      constexpr std::string_view kQuickSlot = "Quick/Slot ";
      constexpr std::string_view kStateEnd = ".bst";
      if (!state.slot && decoded.member.starts_with(kQuickSlot) &&
          decoded.member.ends_with(kStateEnd)) {
        state.slot = decoded.member.substr(
            kQuickSlot.size(), decoded.member.size() - kQuickSlot.size() - kStateEnd.size());
      }
      // The steps read a container's WRAM where a ZSNES state holds it.
      MemoryStateFile file(path, wramInZsnesLayout(decoded), true);
      Process::LoadState(fields, path, Platform{&file});
    }
    state.level = fields.txtLevel.text();
    state.gold = fields.txtGold.text();
    return {std::move(state), {}};
  }

  std::vector<Candidate> m_candidates;
  std::vector<NamePattern> m_patterns;
  bool m_verbose;
  std::set<std::pair<dev_t, ino_t>> m_seen;
  std::vector<Found> m_found;
  bool m_failed = false;
};

bool newer(const Found& a, const Found& b) {
  if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
  if (a.modified.tv_nsec != b.modified.tv_nsec) return a.modified.tv_nsec > b.modified.tv_nsec;
  return a.path < b.path;
}

// The modification time in the reader's own time zone, to the second.
std::string localTime(const struct timespec& time) {
  struct tm parts {};
  std::array<char, 32> text{};
  if (::localtime_r(&time.tv_sec, &parts) == nullptr) return std::to_string(time.tv_sec);
  return {text.data(), std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &parts)};
}

// The same in UTC, as ISO 8601 writes it.
std::string utcTime(const struct timespec& time) {
  struct tm parts {};
  std::array<char, 32> text{};
  if (::gmtime_r(&time.tv_sec, &parts) == nullptr) return std::to_string(time.tv_sec);
  return {text.data(), std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%SZ", &parts)};
}

nlohmann::ordered_json optionalJson(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// The folders that the format table names, as they are on this machine: those that exist.
std::vector<std::string> emulatorFolders() {
  std::vector<std::string> folders;
  for (const StateSource* source : stateSources()) {
    for (const std::string_view folder : source->folders) {
      const auto expanded = expandedFolder(folder);
      struct stat info {};
      if (expanded && ::stat(expanded->c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
          std::find(folders.begin(), folders.end(), *expanded) == folders.end())
        folders.push_back(*expanded);
    }
  }
  return folders;
}

}  // namespace

int runFind(const Options& options) {
  const bool given = !options.folders.empty();
  const std::vector<std::string> folders = given ? options.folders : emulatorFolders();
  Finder finder(options.verbose);
  for (const std::string& folder : folders) {
    if (folder.empty()) return usageError("FOLDER must not be empty");
  }
  for (const std::string& folder : folders)
    finder.look(folder);
  finder.examineAll();
  std::vector<Found>& found = finder.found();
  std::sort(found.begin(), found.end(), newer);

  if (options.json) {
    auto array = nlohmann::ordered_json::array();
    for (const Found& state : found) {
      array.push_back({{"path", state.path},
                       {"format", formatName(state.format)},
                       {"emulator", state.source->name},
                       {"slot", optionalJson(state.slot)},
                       {"modified", utcTime(state.modified)},
                       {"level", state.level},
                       {"gold", state.gold},
                       {"game", optionalJson(state.game)}});
    }
    // A path may hold bytes that are not UTF-8.
    std::cout << array.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
              << '\n';
  } else {
    for (const Found& state : found) {
      std::cout << localTime(state.modified) << '\t' << formatName(state.format) << '\t'
                << (state.slot ? "slot " + *state.slot : std::string()) << '\t' << "level "
                << printable(state.level) << '\t' << "gold " << printable(state.gold) << '\t'
                << printable(state.game.value_or("")) << '\t' << printable(state.path) << '\n';
    }
  }
  if (found.empty()) {
    std::string where;
    for (const std::string& folder : folders)
      where += (where.empty() ? "" : ", ") + quotedPath(folder);
    writeMessage(std::cerr, folders.empty() ? std::string("no emulator's state folder exists here; "
                                                          "name the folders to look in")
                                            : "no state found in " + where);
  }
  return finishOutput(finder.anyFailed() ? kExitFailedStep : 0);
}

}  // namespace quill::cli
