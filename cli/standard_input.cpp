#include "standard_input.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace quill::cli {

Status readStandardInput(int fd, std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, std::size_t{64} * 1024> buffer{};
  // Room for all that is kept, taken at once: the pages are only used as the input fills
  // them, and the bytes are never copied into a larger buffer on the way.
  bytes.reserve(kKeptInput);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0)
      return Status::failure(std::string("cannot read standard input: ") + std::strerror(errno));
    if (got == 0) return {};
    const auto count = static_cast<std::size_t>(got);
    const std::size_t kept = std::min(count, kKeptInput - bytes.size());
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(kept));
  }
}

Status readWithinLimit(int fd, std::string& text) {
  std::array<char, std::size_t{64} * 1024> buffer{};
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Status::failure(std::string("cannot read it: ") + std::strerror(errno));
    if (got == 0) return {};
    const auto count = static_cast<std::size_t>(got);
    if (count > kKeptInput - text.size()) {
      return Status::failure("it is longer than " + std::to_string(kKeptInput >> 20) +
                             " MiB, more than any JSON object of the fields takes");
    }
    text.append(buffer.data(), count);
  }
}

}  // namespace quill::cli
