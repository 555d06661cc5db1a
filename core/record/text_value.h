#pragma once

#include <string_view>

namespace quill {

// The numeric value of a text, read from its leading number: blanks, tabs and line feeds
// are ignored; "&H" and "&O" introduce hexadecimal and octal digits; otherwise a decimal
// number with an optional sign, fraction and exponent (E or D). Reading stops at the
// first character that cannot continue the number; a text without one reads as 0.
double TextValue(std::string_view text);

// Rounds to the nearest whole number, an exact half going to the even neighbour.
double roundHalfEven(double value);

}  // namespace quill
