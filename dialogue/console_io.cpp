// Every call into libf2c's I/O lives in this file. The run-time's prototypes come from before
// const: it never writes through a format, a text item of an output list or a STOP text, so
// handing it our constant text is safe. It reads a format up to its NUL, so formats are string
// literals; every other text goes with its length.
#include "dialogue/console_io.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

extern "C" {

// The control blocks of libf2c's external and internal sequential I/O, as its public header lays
// them out for 32-bit `integer`.
struct cilist {
  std::int32_t cierr;  // nonzero: return an error instead of ending the program
  std::int32_t ciunit;
  std::int32_t ciend;  // nonzero: return at end of file instead of ending the program
  char* cifmt;         // a format, or null for list-directed I/O
  std::int32_t cirec;
};
struct icilist {
  std::int32_t icierr;
  char* iciunit;  // the record buffer
  std::int32_t iciend;
  char* icifmt;
  std::int32_t icirlen;  // record length
  std::int32_t icirnum;  // number of records
};

int s_wsle(cilist* control);
int e_wsle();
int s_rsle(cilist* control);
int e_rsle();
int do_lio(std::int32_t* type, std::int32_t* count, char* item, std::int32_t length);
int s_wsfe(cilist* control);
int e_wsfe();
int s_wsfi(icilist* control);
int e_wsfi();
int do_fio(std::int32_t* count, char* item, std::int32_t length);
[[noreturn]] int s_stop(char* text, std::int32_t length);

}  // extern "C"

namespace dialogue {
namespace {

constexpr std::int32_t kInputUnit = 5;   // connected to standard input by the run-time's entry
constexpr std::int32_t kOutputUnit = 6;  // connected to standard output

// Type codes of list-directed items.
constexpr std::int32_t kIntegerType = 3;    // 32-bit integer
constexpr std::int32_t kDoubleType = 5;     // double precision real
constexpr std::int32_t kCharacterType = 9;  // character string of a given length

// The trailing $ keeps the record open and makes the run-time flush the unit.
constexpr char kPromptFormat[] = "(/,A,$)";
constexpr char kHeadingFormat[] = "(/,A)";
// Reversion to the outer parenthesis starts each further line of twelve with its blank.
constexpr char kRowFormat[] = "(1X,12F6.0)";
constexpr char kResultFormat[] = "(/,A,A)";
constexpr char kProbabilityFormat[] = "(F8.6)";

// Columns of the probability field.
constexpr std::int32_t kProbabilityWidth = 8;

char* text_item(std::string_view text) { return const_cast<char*>(text.data()); }
template <class T>
char* value_item(T& value) {
  return reinterpret_cast<char*>(&value);
}
std::int32_t length(std::string_view text) { return static_cast<std::int32_t>(text.size()); }

cilist list_directed(std::int32_t unit) { return {0, unit, 0, nullptr, 0}; }
cilist formatted(std::int32_t unit, std::string_view format) {
  return {0, unit, 0, text_item(format), 0};
}

void put_list_text(std::string_view text) {
  std::int32_t type = kCharacterType;
  std::int32_t one = 1;
  do_lio(&type, &one, text_item(text), length(text));
}

void put_list_integer(std::int32_t value) {
  std::int32_t type = kIntegerType;
  std::int32_t one = 1;
  do_lio(&type, &one, value_item(value), sizeof value);
}

void put_formatted_text(std::string_view text) {
  std::int32_t one = 1;
  do_fio(&one, text_item(text), length(text));
}

void put_formatted_double(double value) {
  std::int32_t one = 1;
  do_fio(&one, value_item(value), sizeof value);
}

// The run-time leaves out the zero before the decimal point of a value below one (and writes no
// sign for a value that rounds to zero); the result keeps the zero.
void restore_leading_zero(std::span<char> field) {
  const auto point = std::ranges::find(field, '.');
  if (point != field.begin() && point != field.end() && *(point - 1) == ' ') *(point - 1) = '0';
}

// The probability converted by the run-time itself, through an internal write.
std::array<char, kProbabilityWidth> probability_field(double value) {
  std::array<char, kProbabilityWidth> field{};
  icilist control{0, field.data(), 0, text_item(kProbabilityFormat), kProbabilityWidth, 1};
  s_wsfi(&control);
  put_formatted_double(value);
  e_wsfi();
  restore_leading_zero(field);
  return field;
}

}  // namespace

void write_list_line(std::string_view text) {
  cilist control = list_directed(kOutputUnit);
  s_wsle(&control);
  if (!text.empty()) put_list_text(text);
  e_wsle();
}

void write_prompt(std::string_view text) {
  cilist control = formatted(kOutputUnit, kPromptFormat);
  s_wsfe(&control);
  put_formatted_text(text);
  e_wsfe();
}

void write_heading(std::string_view text) {
  cilist control = formatted(kOutputUnit, kHeadingFormat);
  s_wsfe(&control);
  put_formatted_text(text);
  e_wsfe();
}

void write_row(std::span<const double> values) {
  cilist control = formatted(kOutputUnit, kRowFormat);
  s_wsfe(&control);
  for (double value : values) put_formatted_double(value);
  e_wsfe();
}

void write_result(std::string_view label, double value) {
  const auto field = probability_field(value);
  cilist control = formatted(kOutputUnit, kResultFormat);
  s_wsfe(&control);
  put_formatted_text(label);
  put_formatted_text({field.data(), field.size()});
  e_wsfe();
}

void write_error_report(std::string_view prefix, std::int32_t code, std::string_view message) {
  cilist control = list_directed(kOutputUnit);
  s_wsle(&control);
  put_list_text(prefix);
  put_list_integer(code);
  put_list_text(" ");
  put_list_text(message);
  e_wsle();
}

void stop() { s_stop(text_item(""), 0); }

void read_integers(std::int32_t& first, std::int32_t& second) {
  cilist control = list_directed(kInputUnit);
  std::int32_t type = kIntegerType;
  std::int32_t one = 1;
  s_rsle(&control);
  do_lio(&type, &one, value_item(first), sizeof first);
  do_lio(&type, &one, value_item(second), sizeof second);
  e_rsle();
}

void read_reals(std::span<double* const> items) {
  cilist control = list_directed(kInputUnit);
  std::int32_t type = kDoubleType;
  std::int32_t one = 1;
  s_rsle(&control);
  for (double* cell : items) do_lio(&type, &one, value_item(*cell), sizeof *cell);
  e_rsle();
}

void read_character(char& reply) {
  cilist control = list_directed(kInputUnit);
  std::int32_t type = kCharacterType;
  std::int32_t one = 1;
  s_rsle(&control);
  do_lio(&type, &one, &reply, sizeof reply);
  e_rsle();
}

}  // namespace dialogue
