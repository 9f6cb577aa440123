// The adapter's writes through libf2c, captured from standard output in-process. These pin the
// places where the run-time's own conversion differs from the layout we need (the dropped zero of
// F8.6) or where our item list decides the layout (the report's 80-column split).
#include "dialogue/console_io.hpp"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What the writes put on standard output (unit 6 is the C library's stdout).
std::string captured(const std::function<void()>& writes) {
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(sink), STDOUT_FILENO);
  writes();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(sink);
  for (int c = std::getc(sink); c != EOF; c = std::getc(sink)) text.push_back(static_cast<char>(c));
  std::fclose(sink);
  return text;
}

// The run-time writes " .050000" for F8.6; values that round to zero must lose their sign too.
TEST(ConsoleIo, ResultKeepsTheLeadingZero) {
  const struct {
    double value;
    const char* field;
  } cases[] = {
      {0.05, "0.050000"},      {1.0, "1.000000"},       {0.000123, "0.000123"},
      {2.0 / 15, "0.133333"},  {0.0, "0.000000"},       {-0.0, "0.000000"},
      {-1e-9, "0.000000"},     {0.9999996, "1.000000"}, {0.9999994, "0.999999"},
      {1.0000001, "1.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(captured([&] { dialogue::write_result("p: ", c.value); }),
              std::string("\np: ") + c.field + "\n");
  }
}

// Six columns, a whole number with its point, twelve fields to a line, each line opened by a blank.
TEST(ConsoleIo, RowEchoFieldsAndReversion) {
  const struct {
    const char* name;
    std::vector<double> values;
    const char* text;
  } cases[] = {
      {"field forms",
       {0.4, 0.0, -0.0, 12345.0, 3.0, 99.6},
       "     0.    0.    0.12345.    3.  100.\n"},
      {"twelve values: one line", std::vector<double>(12, 7.0),
       "     7.    7.    7.    7.    7.    7.    7.    7.    7.    7.    7.    7.\n"},
      {"thirteen values: a second line with its blank", std::vector<double>(13, 7.0),
       "     7.    7.    7.    7.    7.    7.    7.    7.    7.    7.    7.    7.\n     7.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(captured([&] { dialogue::write_row(c.values); }), c.text);
  }
}

// The message moves to a second line once the first would reach column 80; it is never cut.
TEST(ConsoleIo, ErrorReportLayout) {
  const struct {
    std::int32_t code;
    const char* message;
    const char* text;
  } cases[] = {
      {1, "NROW must be less than or equal to LDTABL.",
       " VORLAK ERROR:  1 NROW must be less than or equal to LDTABL.\n"},
      {3,
       "All elements of TABLE are zero.  PRT and PRE are set to missing values (NaN, not a "
       "number).",
       " VORLAK ERROR:  3 \n All elements of TABLE are zero.  PRT and PRE are set to missing "
       "values (NaN, not a number).\n"},
      // 19 + 61 reaches column 80 with a two-digit code; 18 + 61 with one digit does not.
      {30, "Stack length exceeded in v3rlak.  This problem should not occur.",
       " VORLAK ERROR:  30 \n Stack length exceeded in v3rlak.  This problem should not occur.\n"},
      {9, "0123456789012345678901234567890123456789012345678901234567890",
       " VORLAK ERROR:  9 0123456789012345678901234567890123456789012345678901234567890\n"},
      {10, "0123456789012345678901234567890123456789012345678901234567890",
       " VORLAK ERROR:  10 \n 0123456789012345678901234567890123456789012345678901234567890\n"},
      {40, "Out of workspace.", " VORLAK ERROR:  40 Out of workspace.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(captured([&] { dialogue::write_error_report("VORLAK ERROR: ", c.code, c.message); }),
              c.text);
  }
}

}  // namespace
