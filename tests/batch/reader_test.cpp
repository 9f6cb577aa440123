// The batch input reader: what it hands to the package (every cell as written, column by column)
// and what it refuses as malformed, with the line it names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "batch/solver.hpp"
#include "batch/table_reader.hpp"
#include "batch_fixture.hpp"

namespace batch_test {
namespace {

constexpr std::int64_t kNoLimit = std::int64_t{1} << 40;

std::vector<batch::Table> read_all(const std::string& text, std::int64_t cell_limit = kNoLimit,
                                   std::int64_t tables_before = 0) {
  std::istringstream in(text);
  batch::TableReader reader(in, "input.txt", tables_before, cell_limit);
  std::vector<batch::Table> tables;
  for (batch::Table table; reader.next(table);) tables.push_back(table);
  return tables;
}

TEST(Reader, CellsGoColumnByColumnAsWritten) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<batch::Table> tables = read_all(
      "# two tables, then one more on a single line\n"
      "2 3\n"
      "  1 2.5 0\r\n"
      "\t3 0 +4\n"
      "\n"
      "   # an indented comment\n"
      "2\n2 -0.3 1e3\ninf\n-0\n");
  ASSERT_EQ(tables.size(), 2U);
  EXPECT_EQ(tables[0].number, 1);
  EXPECT_EQ(tables[0].NROW, 2);
  EXPECT_EQ(tables[0].NCOL, 3);
  EXPECT_EQ(tables[0].cells, (std::vector<double>{1, 3, 2.5, 0, 0, 4}));
  EXPECT_EQ(tables[1].number, 2);
  EXPECT_EQ(tables[1].cells, (std::vector<double>{-0.3, inf, 1e3, -0.0}));
  EXPECT_TRUE(std::signbit(tables[1].cells[3]));  // handed on as written, for the package to judge
  EXPECT_FALSE(tables[0].refused || tables[1].refused);
}

TEST(Reader, NotANumberCellIsHandedOn) {
  const std::vector<batch::Table> tables = read_all("1 2 nan 1");
  ASSERT_EQ(tables.size(), 1U);
  EXPECT_TRUE(std::isnan(tables[0].cells[0]));
}

TEST(Reader, NumbersContinueAcrossInputs) {
  const std::vector<batch::Table> tables = read_all("2 2 1 2 3 4", kNoLimit, 41);
  ASSERT_EQ(tables.size(), 1U);
  EXPECT_EQ(tables[0].number, 42);
}

TEST(Reader, EmptyAndCommentOnlyInputsHoldNoTable) {
  EXPECT_TRUE(read_all("").empty());
  EXPECT_TRUE(read_all("# nothing\n\n  \n#2 2 1 2 3 4\n").empty());
}

TEST(Reader, MalformedInputNamesItsLine) {
  struct Case {
    const char* name;
    const char* input;
    const char* where;  // prefix of what()
    const char* says;   // part of what()
  };
  const Case cases[] = {
      {"letter in a cell", "2 2\n1 2\n3 x\n", "input.txt:3: table 1", "row 2, column 2"},
      {"comment sign after data", "2 2 1 2 3 4 # trailing\n", "input.txt:1: table 2",
       "number of rows"},
      {"comma between cells", "2 2\n1,2 3 4\n", "input.txt:2:", "not a number: '1,2'"},
      {"two signs", "1 2 +-1 1\n", "input.txt:1:", "not a number"},
      {"beyond a double", "1 2 1e400 1\n", "input.txt:1:", "not a number"},
      {"cut short", "2 2 1 2 3 4\n2 2\n1 2\n3\n\n", "input.txt:4: table 2",
       "ends after 3 of its 4 cells"},
      {"no columns", "2 2 1 2 3 4\n\n3\n", "input.txt:3: table 2", "before the number of columns"},
      {"zero rows", "0 2\n", "input.txt:1:", "number of rows is not a whole number"},
      {"negative columns", "2 -2\n", "input.txt:1:", "number of columns is not a whole number"},
      {"fractional rows", "2.5 2\n", "input.txt:1:", "'2.5'"},
      {"rows beyond 32 bits", "3e9 2\n", "input.txt:1:", "from 1 to 2147483647"},
      {"word for rows", "two 2\n", "input.txt:1:", "'two'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_all(c.input);
      ADD_FAILURE() << "no InputError";
    } catch (const batch::InputError& error) {
      const std::string what = error.what();
      EXPECT_EQ(what.rfind(c.where, 0), 0U) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

TEST(Reader, WholeNumbersInAnyNotationAreDimensions) {
  const std::vector<batch::Table> tables = read_all("2.0 2e0 1 2 3 4");
  ASSERT_EQ(tables.size(), 1U);
  EXPECT_EQ(tables[0].NROW, 2);
  EXPECT_EQ(tables[0].NCOL, 2);
}

// A table with more cells than any arena of the run could lay out is streamed past and given
// the report VORLAK's checks reach first; the reference is VORLAK itself on the same table.
TEST(Reader, TablesBeyondTheArenaGetVorlaksReport) {
  const std::int64_t limit = batch::limit_cells(exact::WKSIZE);
  struct Case {
    const char* name;
    std::int32_t nrow, ncol;
    double fill, first, last;
  };
  const Case cases[] = {
      {"all zero", 250, 250, 0.0, 0.4, 0.0},
      {"negative last", 250, 250, 1.0, 1.0, -1.0},
      {"negative first, zeros after", 250, 250, 0.0, -2.0, 0.0},
      {"not a number", 250, 250, 0.0, 0.0, std::numeric_limits<double>::quiet_NaN()},
      {"one row", 1, static_cast<std::int32_t>(limit + 1), 1.0, 1.0, 1.0},
      {"two rows", 2, static_cast<std::int32_t>(limit / 2 + 1), 0.0, 3.0, 0.0},
      {"square just past the limit", 224, 224, 1.0, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RowTable table{c.nrow, c.ncol, {}};
    table.rows.assign(static_cast<std::size_t>(c.nrow * c.ncol), c.fill);
    table.rows.front() = c.first;
    table.rows.back() = c.last;
    ASSERT_GT(std::int64_t{c.nrow} * c.ncol, limit);
    const std::vector<batch::Table> read = read_all(table.text(), limit);
    ASSERT_EQ(read.size(), 1U);
    ASSERT_TRUE(read[0].refused.has_value());
    EXPECT_TRUE(read[0].cells.empty());
    const Direct direct = call_vorlak(table);
    ASSERT_FALSE(direct.solved);
    EXPECT_EQ(ground::report_text(*read[0].refused).code, direct.code);
    EXPECT_EQ(ground::report_text(*read[0].refused).message, direct.message);
  }
}

}  // namespace
}  // namespace batch_test
