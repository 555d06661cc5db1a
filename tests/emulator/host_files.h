// Whole-file reads and writes for the emulator hosts (mercury_host.cpp, mesen2_host.cpp).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace host {

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened reads as empty, just like one of length zero.
inline Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Old contents are dropped, and the stream closes on return, so another program can then read the
// file.
inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace host
