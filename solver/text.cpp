#include "solver/text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace solver {

std::string shortest(double value) {
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  return {digits, result.ptr};
}

std::optional<double> parse_number(std::string_view word) {
  // from_chars takes no plus sign; one is accepted before a digit or a point only, so "+-1" stays
  // refused.
  const bool plus = word.size() > 1 && word.front() == '+';
  if (plus && (word[1] == '.' || (word[1] >= '0' && word[1] <= '9'))) word.remove_prefix(1);
  double value = 0.0;
  const char* end = word.data() + word.size();
  const auto [ptr, ec] = std::from_chars(word.data(), end, value);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // The syntax is a decimal number's (from_chars read all of it), which strtod reads alike,
    // rounding to zero or infinity as IEEE arithmetic does; it needs a terminated copy.
    const std::string copy(word);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc{}) return std::nullopt;
  return value;
}

namespace {

// An exponent beyond this is kept at it: a word of at most kMaxWordBytes digits cannot tell the
// difference.
constexpr std::int64_t kExponentBound = std::int64_t{1} << 40;

std::int64_t exponent_of(std::string_view digits) {
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  std::int64_t value = 0;
  for (const char c : digits) value = std::min(kExponentBound, value * 10 + (c - '0'));
  return negative ? -value : value;
}

}  // namespace

// The word is DIGITS[.FRACTION][e EXPONENT]: its value is the digits of DIGITS and FRACTION
// together times 10^(EXPONENT - length of FRACTION), a whole number when the exponent is at
// least minus the digits' trailing zeros. One pass, as every cell is read so.
bool denotes_whole_number(std::string_view word) {
  std::size_t k = !word.empty() && (word.front() == '+' || word.front() == '-') ? 1 : 0;
  std::int64_t fraction_digits = 0;
  std::int64_t trailing_zeros = 0;
  bool fraction = false;
  bool nonzero = false;
  for (; k < word.size(); ++k) {
    const char c = word[k];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    fraction_digits += fraction ? 1 : 0;
    trailing_zeros = c == '0' ? trailing_zeros + 1 : 0;
    nonzero = nonzero || c != '0';
  }
  if (!nonzero) return true;  // zero
  const std::int64_t exponent = k < word.size() ? exponent_of(word.substr(k + 1)) : 0;
  return exponent - fraction_digits + trailing_zeros >= 0;
}

std::string escaped(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xf]);
    }
  }
  return out;
}

std::string quoted(std::string_view word, bool cut) {
  if (word.size() > kShownBytes) {
    word = word.substr(0, kShownBytes);
    cut = true;
  }
  return "'" + escaped(word) + (cut ? "...'" : "'");
}

}  // namespace solver
