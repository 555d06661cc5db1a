/*
 * Reads a number from text in two stages: TextValue drops the blanks and picks the radix from the
 * prefix, then radixValue or decimalValue takes the leading digits. decimalValue cuts the text
 * into sign, whole part, fraction and exponent, and puts them together again in a form that
 * from_chars accepts. roundHalfEven works on its own.
 */
#include "record/text_value.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace quill {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int digitValue(char c, int radix) {
  int value = -1;
  if (isDigit(c)) {
    value = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  }
  // A digit too large for the radix counts as no digit, so "&O18" stops at the 8 and gives 1.
  return value < radix ? value : -1;
}

// The plain unsigned value of the leading digits, of any length and without wrapping.
double radixValue(std::string_view digits, int radix) {
  double value = 0;
  for (char c : digits) {
    const int digit = digitValue(c, radix);
    if (digit < 0) break;
    value = value * radix + digit;
  }
  return value;
}

double decimalValue(std::string_view s) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    negative = s[pos] == '-';
    ++pos;
  }
  const std::size_t intStart = pos;
  while (pos < s.size() && isDigit(s[pos]))
    ++pos;
  const std::string_view intDigits = s.substr(intStart, pos - intStart);
  std::string_view fracDigits;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t fracStart = ++pos;
    while (pos < s.size() && isDigit(s[pos]))
      ++pos;
    fracDigits = s.substr(fracStart, pos - fracStart);
  }
  // A sign or a point without digits, such as "-.", is no number.
  if (intDigits.empty() && fracDigits.empty()) return 0;

  // The exponent counts only when a digit follows the letter and its optional sign.
  long long exponent = 0;
  bool exponentNegative = false;
  std::string_view exponentDigits;
  if (pos < s.size() && (s[pos] == 'E' || s[pos] == 'e' || s[pos] == 'D' || s[pos] == 'd')) {
    std::size_t p = pos + 1;
    bool minus = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) minus = s[p++] == '-';
    const std::size_t expStart = p;
    while (p < s.size() && isDigit(s[p]))
      ++p;
    if (p > expStart) {
      exponentNegative = minus;
      exponentDigits = s.substr(expStart, p - expStart);
      for (char c : exponentDigits) {
        // The cap keeps a long run of digits from overflowing; this count serves only the range
        // check below, as from_chars gets the digits themselves.
        exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000LL);
      }
      if (exponentNegative) exponent = -exponent;
    }
  }

  // from_chars is locale-independent, unlike strtod, which a Qt application's locale
  // would otherwise turn to a decimal comma.
  std::string number;
  number.reserve(intDigits.size() + fracDigits.size() + exponentDigits.size() + 4);
  // ".5D3" becomes "0.5e3". The sign stays out and is applied at the return, since from_chars
  // accepts no leading plus.
  number.append(intDigits.empty() ? std::string_view("0") : intDigits);
  if (!fracDigits.empty()) number.append(".").append(fracDigits);
  if (!exponentDigits.empty()) number.append(exponentNegative ? "e-" : "e").append(exponentDigits);

  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  (void)end;
  // from_chars leaves value untouched here and does not tell which end was passed, so the power of
  // ten of the first significant digit decides.
  if (error == std::errc::result_out_of_range) {
    // Out of range: too large becomes infinity, too small becomes zero.
    const std::size_t firstSignificant = intDigits.find_first_not_of('0');
    long long magnitude = 0;
    if (firstSignificant != std::string_view::npos) {
      // "12e400" gives 2 - 0 - 1 + 400 = 401, so infinity.
      magnitude = static_cast<long long>(intDigits.size() - firstSignificant) - 1 + exponent;
    } else {
      const std::size_t zeros = fracDigits.find_first_not_of('0');
      if (zeros == std::string_view::npos) return 0;
      // "0.001e-400" has two zeros after the point: -400 - 2 - 1 = -403, so zero.
      magnitude = exponent - static_cast<long long>(zeros) - 1;
    }
    value = magnitude >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -value : value;
}

}  // namespace

double TextValue(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    // Blanks go wherever they stand, so "1 000" reads as 1000.
    if (c != ' ' && c != '\t' && c != '\n') s.push_back(c);
  }
  if (s.size() >= 2 && s[0] == '&') {
    // "&HFF" gives 255; an "&" before another letter falls through to decimalValue and reads as 0.
    if (s[1] == 'H' || s[1] == 'h') return radixValue(std::string_view(s).substr(2), 16);
    if (s[1] == 'O' || s[1] == 'o') return radixValue(std::string_view(s).substr(2), 8);
  }
  return decimalValue(s);
}

double roundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction < 0.5) return below;
  if (fraction > 0.5) return below + 1;
  // 2.5 goes to 2 and 3.5 to 4. For -2.5 the floor is -3, which is odd, so the result is -2.
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

}  // namespace quill
