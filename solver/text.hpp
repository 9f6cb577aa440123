// Text of the command's messages and lines: numbers in the shortest digits that read back the
// same, numbers read as the double they round to, and words of the input shown safely.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace solver {

// A message shows this many bytes of a word at most, then "...".
inline constexpr std::size_t kShownBytes = 4096;

// The shortest digits that read back to the same double ("0.1", "1e-300", "inf", "nan").
std::string shortest(double value);

// The value of a word written as a decimal number (an optional + is accepted before a digit or a
// point, and inf and nan), or nothing. A number beyond the doubles' range is the double it
// rounds to: 1e-400 is 0, 1e400 is infinity.
std::optional<double> parse_number(std::string_view word);

// Whether the decimal number a word writes (one that parse_number reads) is a whole number: 3.0
// and 250e-1 are; 3.0000000000000001 is not, though the double it reads as is 3.
bool denotes_whole_number(std::string_view word);

// The word between single quotes, every byte that is not printable ASCII (control bytes, NUL,
// bytes of other encodings) and the backslash written as \xHH, so that a message shows any input
// without acting on the terminal; a word cut by the reader, or beyond kShownBytes, ends in "...".
std::string quoted(std::string_view word, bool cut = false);
// The same escapes without the quotes, for file names.
std::string escaped(std::string_view text);

}  // namespace solver
