/*
 * Turns arbitrary bytes into text that a message can show on one line. printable walks its input
 * once, asks sequenceLength about a byte of 0x80 or more to tell well-formed UTF-8 from stray
 * bytes, and writes the hexadecimal escapes through appendHex. shortened stands apart: it cuts by
 * characters and escapes nothing.
 */
#include "printable_text.h"

#include <cstdint>

namespace quill::cli {
namespace {

// Writes exactly two digits, from the low eight bits of value: 0x1b after \x gives \x1b.
void appendHex(std::string& out, const char* prefix, unsigned value) {
  constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  out += kDigits[(value >> 4U) & 0xFU];
  out += kDigits[value & 0xFU];
}

// The length of the well-formed UTF-8 sequence of two or more bytes at the start of
// text, or 0.
std::size_t sequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  // These bounds hold for the second byte alone; later bytes are held to 0x80 to 0xBF below.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off by the end of text is not read past it.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    if (byte >= 0x80) {
      const std::size_t length = sequenceLength(text.substr(at));
      if (length == 0) {
        appendHex(out, "\\x", byte);
        // One byte only, so the next is judged afresh: E2 41 gives \xe2 and then A.
        ++at;
      } else if (length == 2 && byte == 0xC2 && static_cast<std::uint8_t>(text[at + 1]) < 0xA0) {
        appendHex(out, "\\u00", static_cast<std::uint8_t>(text[at + 1]));  // U+0080 to U+009F
        at += 2;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          appendHex(out, "\\x", byte);
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++at;
  }
  return out;
}

std::string shortened(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Each byte but a UTF-8 continuation byte starts a character.
    if ((static_cast<std::uint8_t>(text[at]) & 0xC0U) == 0x80U) continue;
    // Tested before counting, so the cut falls where the 81st character starts, and a text of
    // exactly 80 comes back unchanged.
    if (characters == kEchoedCharacters) return std::string(text.substr(0, at)) + "...";
    ++characters;
  }
  return std::string(text);
}

}  // namespace quill::cli
