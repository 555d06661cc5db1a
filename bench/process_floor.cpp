// The floor of a whole `quillmere-state show FILE` or `set FILE level=N` process on a
// ZSNES state: a C++ program (so that it pays libstdc++'s start as the companion does)
// that makes the same safe system calls and nothing else: the race-free open (O_PATH,
// fstat, the open through /proc, fstat), both locks with the look that the path still
// names the file, the lock's descriptor taken for the load (dup, fstat, stat), the reads
// of the blocks the load needs, and for set the block read again to compare it with the
// load, one pwrite, fdatasync and the reload's reads; then forty lines of fields printed
// through std::cout. It shares no code with the program; its safe calls are the other
// floors' (floor_io.h).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <string>

#include "floor_io.h"

namespace {

int fail(const char* what) {
  std::cerr << "process floor: " << what << ": " << std::strerror(errno) << '\n';
  return 1;
}

// The blocks a load reads: the first bytes, the hero's 4 KiB block and the inventory's.
bool readBlocks(int fd, std::array<std::uint8_t, 4096>& hero,
                std::array<std::uint8_t, 4096>& inventory) {
  std::array<std::uint8_t, 23> head{};
  return ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
         ::pread(fd, hero.data(), hero.size(), 4096) == static_cast<ssize_t>(hero.size()) &&
         ::pread(fd, inventory.data(), inventory.size(), 98304) ==
             static_cast<ssize_t>(inventory.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string command = argv[1];
  const std::string path = argv[2];
  const bool set = command == "set";
  struct stat info {};
  const int fd = floor_open_state(path.c_str(), set ? O_RDWR : O_RDONLY, &info);
  if (fd < 0) return fail("open");
  if (floor_lock_state(path.c_str(), fd, &info, set ? 1 : 0) != 0) return fail("lock");
  const int load = floor_take_locked(path.c_str(), fd);
  if (load < 0) return fail("dup");
  std::array<std::uint8_t, 4096> hero{};
  std::array<std::uint8_t, 4096> inventory{};
  if (!readBlocks(load, hero, inventory)) return fail("pread");
  ::close(load);
  if (set) {
    const int save = floor_take_locked(path.c_str(), fd);
    if (save < 0) return fail("dup");
    std::array<std::uint8_t, 4096> again{};
    if (::pread(save, again.data(), again.size(), 4096) != static_cast<ssize_t>(again.size()) ||
        again != hero)
      return fail("compare");
    const std::uint8_t level = static_cast<std::uint8_t>(hero[4713 - 4096] ^ 1U);
    if (::pwrite(save, &level, 1, 4713) != 1 || ::fdatasync(save) != 0) return fail("pwrite");
    if (!readBlocks(save, hero, inventory)) return fail("pread");
    ::close(save);
  }
  ::close(fd);
  for (unsigned i = 0; i < 40; ++i)
    std::cout << "field-" << i << '\t' << static_cast<unsigned>(hero[i]) << '\n';
  return 0;
}
