// Text of the command's messages and lines: numbers in the shortest digits that read back the
// same, numbers read as the double they round to, and words of the input shown safely.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace solver {

// The shortest digits that read back to the same double ("0.1", "1e-300", "inf", "nan").
std::string shortest(double value);

// The value of a word written as a decimal number (an optional + is accepted before a digit or a
// point, and inf and nan), or nothing. A number beyond the doubles' range is the double it
// rounds to: 1e-400 is 0, 1e400 is infinity.
std::optional<double> parse_number(std::string_view word);

// The word between single quotes, every byte that is not printable ASCII (control bytes, NUL,
// bytes of other encodings) and the backslash written as \xHH, so that a message shows any input
// without acting on the terminal; a word cut at the reader's limit ends in "...".
std::string quoted(std::string_view word, bool cut = false);
// The same escapes without the quotes, for file names.
std::string escaped(std::string_view text);

}  // namespace solver
