#include "solver/text.hpp"

#include <charconv>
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
  return "'" + escaped(word) + (cut ? "...'" : "'");
}

}  // namespace solver
