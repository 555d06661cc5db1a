#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"

namespace quill::cli {

// How much of a state read from standard input is kept: more than any saved state takes.
// The rest is read to its end and passed over, so input of any length is taken while the
// memory it costs stays bounded.
inline constexpr std::size_t kKeptInput = std::size_t{16} << 20;

// Reads descriptor fd to its end into bytes, keeping the first kKeptInput bytes.
Status readStandardInput(int fd, std::vector<std::uint8_t>& bytes);

// Reads descriptor fd to its end into text, unless it holds more than kKeptInput bytes:
// then it stops reading there and fails, so that endless input ends the command instead
// of filling the memory. The cause says why, without naming the input.
Status readWithinLimit(int fd, std::string& text);

}  // namespace quill::cli
