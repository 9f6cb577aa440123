// The batch input readers: what they hand to the solver (every cell as read, column by column)
// and what they refuse as malformed, with the line they name.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "batch/csv_reader.hpp"
#include "batch/table_reader.hpp"
#include "solver/text.hpp"
#include "batch_fixture.hpp"

namespace batch_test {
namespace {

// More cells than any table read with this default has, so those tables are kept whole. The shift
// needs the 64-bit operand, since 2^40 does not fit in an int.
constexpr std::int64_t kNoLimit = std::int64_t{1} << 40;

// Builds a fresh source and reader for the text and drains it. An InputError thrown on the way
// passes to the caller, and the tables read before it are lost with the local vector.
std::vector<batch::Table> read_all(const std::string& text, std::int64_t cell_limit = kNoLimit,
                                   std::int64_t tables_before = 0, bool round = false) {
  batch::InputSource in("input.txt", text);
  batch::TableReader reader(in, tables_before, {.cell_limit = cell_limit, .round = round});
  std::vector<batch::Table> tables;
  // One Table object is handed to every call of next, and push_back stores a copy, so a later read
  // cannot change a table already collected.
  for (batch::Table table; reader.next(table);) tables.push_back(table);
  return tables;
}

batch::Table read_csv(const std::string& text, batch::CsvFormat format = {},
                      std::int64_t cell_limit = kNoLimit, bool round = false) {
  batch::InputSource in("t.csv", text);
  return batch::read_csv(in, 7, format, {.cell_limit = cell_limit, .round = round});
}

// The table in CSV; with labels, a header and a row name before each row.
std::string csv_of(const RowTable& table, bool labels) {
  std::string text;
  if (labels) {
    for (std::int32_t j = 0; j < table.ncol; ++j) text += ",c";
    text += "\n";
  }
  for (std::size_t k = 0; k < table.rows.size(); ++k) {
    const bool first = k % static_cast<std::size_t>(table.ncol) == 0;
    if (first && k > 0) text += "\r\n";
    if (first && labels) text += "r,";
    if (!first) text += ",";
    text += support::shortest_digits(table.rows[k]);
  }
  return text + "\n";
}

// The layout of lines carries no meaning: the second table has its two dimensions on different
// lines and its cells spread over three. Row by row the first table is 1 2.5 0 / 3 0 4, which
// column by column gives 1 3 2.5 0 0 4.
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
  // Vector equality takes -0.0 and 0.0 as equal, so only the sign bit shows that the minus
  // survived.
  EXPECT_TRUE(std::signbit(tables[1].cells[3]));  // handed on as written, for the package to judge
  EXPECT_FALSE(tables[0].refused || tables[1].refused);
}

// Beyond the doubles' range a number is the double it rounds to, as IEEE arithmetic has it.
TEST(Reader, NumbersBeyondTheRangeOfDoublesRound) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<batch::Table> tables = read_all("1 4 1e-400 -1e-400 1e400 4.9e-324\n");
  ASSERT_EQ(tables.size(), 1U);
  // 4.9e-324 is the smallest positive double and must not collapse to zero, while 1e-400 lies
  // below it and does.
  EXPECT_EQ(tables[0].cells, (std::vector<double>{0.0, -0.0, inf, 4.9e-324}));
  EXPECT_TRUE(std::signbit(tables[0].cells[1]));
}

TEST(Reader, NotANumberCellIsHandedOn) {
  const std::vector<batch::Table> tables = read_all("1 2 nan 1");
  ASSERT_EQ(tables.size(), 1U);
  // NaN compares unequal even to itself, so comparing the cells with an expected vector could not
  // pass here.
  EXPECT_TRUE(std::isnan(tables[0].cells[0]));
}

TEST(Reader, NumbersContinueAcrossInputs) {
  // With 41 tables counted before this input, its first table is number 42.
  const std::vector<batch::Table> tables = read_all("2 2 1 2 3 4", kNoLimit, 41);
  ASSERT_EQ(tables.size(), 1U);
  EXPECT_EQ(tables[0].number, 42);
}

// Asked for, a table's source is its input's name, escaped as messages show it (a tab would
// split the line's columns), and the line of its number of rows, whatever comes between tables
// and whatever the table's cells hold; not asked for, it stays empty.
TEST(Reader, SourceIsTheNameAndTheLineWhereTheTableStarts) {
  const std::string text =
      "# a comment\n"
      "\n"
      "2 2 1 2\n"
      "3 4   2\n"
      "# between the dimensions\n"
      "  2\n"
      "5 6 7 8\n"
      "\t2 2 1 1 1 1.5\n"
      "3 3 1 2 3 4 5 6 7 8 9\n";
  const auto sources = [&](bool asked) {
    batch::InputSource in("in\tput.txt", text);
    batch::TableReader reader(in, 0, {.cell_limit = 6, .round = false, .source = asked});
    std::vector<std::string> found;
    for (batch::Table table; reader.next(table);) found.push_back(table.source);
    return found;
  };
  EXPECT_EQ(sources(true), (std::vector<std::string>{"in\\x09put.txt:3", "in\\x09put.txt:4",
                                                     "in\\x09put.txt:8", "in\\x09put.txt:9"}));
  EXPECT_EQ(sources(false), std::vector<std::string>(4));
}

TEST(Reader, EmptyAndCommentOnlyInputsHoldNoTable) {
  EXPECT_TRUE(read_all("").empty());
  // The last line would be a complete 2x2 table without its comment sign.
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
      {"hexadecimal", "1 2 0x10 1\n", "input.txt:1:", "not a number: '0x10'"},
      {"control bytes shown escaped", "1 2 1\x1b[31m 1\n",
       "input.txt:1:", "not a number: '1\\x1b[31m'"},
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
      // ADD_FAILURE records the failure without leaving the loop, so the remaining cases still
      // run.
      ADD_FAILURE() << "no InputError";
    } catch (const batch::InputError& error) {
      const std::string what = error.what();
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(what.rfind(c.where, 0), 0U) << what;
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
    }
  }
}

// A word is read whole, however many leading zeros it has, up to kMaxWordBytes; a longer one is
// refused with its line and cell, not cut and read as the number its start writes.
TEST(Reader, LongWordsAreReadWholeOrRefused) {
  for (const std::size_t zeros : {4095UL, 4096UL, 4097UL, 1000000UL, batch::kMaxWordBytes - 1}) {
    SCOPED_TRACE(zeros);
    const std::string padded = std::string(zeros, '0');
    const std::vector<batch::Table> tables = read_all(padded + "2 2\n1 " + padded + "7\n1 1\n");
    ASSERT_EQ(tables.size(), 1U);
    EXPECT_EQ(tables[0].NROW, 2);
    EXPECT_EQ(tables[0].cells, (std::vector<double>{1, 1, 7, 1}));
    EXPECT_EQ(tables[0].fault, "");
  }
  struct Case {
    const char* name;
    std::string input;
    const char* message;  // start of what()
  };
  const std::string over(batch::kMaxWordBytes + 1, '0');
  const Case cases[] = {
      {"junk after 4096 zeros", "2 2\n1 2\n3 " + std::string(4096, '0') + "junk\n",
       "input.txt:3: table 1: row 2, column 2: not a number: '0000"},
      {"a cell beyond the limit", "2 2\n1 2\n3 " + over + "\n",
       "input.txt:3: table 1: row 2, column 2: a word longer than 1048576 bytes: '0000"},
      {"rows beyond the limit", "\n" + over + "2 2 1 2 3 4\n",
       "input.txt:2: table 1: the number of rows is longer than 1048576 bytes: '0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_all(c.input);
      ADD_FAILURE() << "no InputError";
    } catch (const batch::InputError& error) {
      const std::string what = error.what();
      EXPECT_EQ(what.rfind(c.message, 0), 0U) << what.substr(0, 200);
      EXPECT_LE(what.size(), 200 + solver::kShownBytes);
    }
  }
}

// Whether a cell is a whole number is a matter of its digits, not of the double they round to;
// only a number below the doubles' range is the double it rounds to (0).
TEST(Reader, DigitsBeyondTheDoublesPrecisionMakeAFractionalCell) {
  struct Case {
    std::string word;
    double cell;
    const char* fault;  // without --round
  };
  const Case cases[] = {
      {"3." + std::string(5000, '0') + "1", 3.0,
       "row 1, column 2: 3.00000000000000000000000000000000000000... is not a whole number"},
      {"3.0000000000000001", 3.0, "row 1, column 2: 3.0000000000000001 is not a whole number"},
      {"4503599627370496.5", 4503599627370496.0,
       "row 1, column 2: 4503599627370496.5 is not a whole number"},
      {"250e-1", 25.0, ""},
      {"3.000e3", 3000.0, ""},
      {"0.12e2", 12.0, ""},
      {"1e-400", 0.0, ""},
      {"+7." + std::string(5000, '0'), 7.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word.substr(0, 30));
    const std::string input = "2 2 1 " + c.word + " 1 1";
    const batch::Table strict = read_all(input).at(0);
    EXPECT_EQ(strict.cells, (std::vector<double>{1, 1, c.cell, 1}));
    EXPECT_EQ(strict.fault, c.fault);
    EXPECT_EQ(read_all(input, kNoLimit, 0, true).at(0).fault, "");
  }
  // The first cell that is no count decides: before it, a cell below zero is the package's, and
  // a fractional double the solver's own.
  EXPECT_EQ(read_all("2 2 -1 3.0000000000000001 1 1").at(0).fault, "");
  EXPECT_EQ(read_all("2 2 0.5 3.0000000000000001 1 1").at(0).fault, "");
  try {
    read_all("2.0000000000000001 2 1 2 3 4");
    ADD_FAILURE() << "no InputError";
  } catch (const batch::InputError& error) {
    EXPECT_NE(std::string(error.what()).find("number of rows is not a whole number"),
              std::string::npos);
  }
}

// Dimensions are judged by value, not by spelling: 2.0 and 2e0 both give 2, while 2.5 is refused
// above.
TEST(Reader, WholeNumbersInAnyNotationAreDimensions) {
  const std::vector<batch::Table> tables = read_all("2.0 2e0 1 2 3 4");
  ASSERT_EQ(tables.size(), 1U);
  EXPECT_EQ(tables[0].NROW, 2);
  EXPECT_EQ(tables[0].NCOL, 2);
}

// A table with more cells than any arena of the run could lay out is streamed past and given
// the report the package's checks reach first; the reference is VORLAK itself on the same table.
TEST(Reader, TablesBeyondTheArenaGetVorlaksReport) {
  const std::int64_t limit = exact::max_cells(exact::WKSIZE);
  struct Case {
    const char* name;
    std::int32_t nrow, ncol;
    double fill, first, last;
  };
  const Case cases[] = {
      {"all zero", 250, 250, 0.0, 0.0, 0.0},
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
    EXPECT_EQ(exact::report_text(*read[0].refused).code, direct.code);
    EXPECT_EQ(exact::report_text(*read[0].refused).message, direct.message);
    // The same table in CSV, plain and with labels, streams past the same way.
    for (const bool labels : {false, true}) {
      const batch::Table csv = read_csv(csv_of(table, labels), {}, limit);
      ASSERT_TRUE(csv.refused.has_value());
      EXPECT_TRUE(csv.cells.empty());
      EXPECT_EQ(csv.NROW, c.nrow);
      EXPECT_EQ(csv.NCOL, c.ncol);
      EXPECT_EQ(exact::report_text(*csv.refused).code, direct.code);
      EXPECT_EQ(exact::report_text(*csv.refused).message, direct.message);
    }
  }
}

// Of a table not kept, the first fractional cell before any negative one is the table's fault,
// unless rounding is asked for.
TEST(Reader, FractionalCellsOfATableNotKeptAreItsFault) {
  RowTable table{250, 250, std::vector<double>(250 * 250, 1.0)};
  table.rows[300] = 2.5;
  table.rows[400] = -1.0;
  const std::int64_t limit = exact::max_cells(exact::WKSIZE);
  const batch::Table strict = read_all(table.text(), limit).at(0);
  EXPECT_EQ(strict.fault, "row 2, column 51: 2.5 is not a whole number");
  const batch::Table rounded = read_all(table.text(), limit, 0, true).at(0);
  EXPECT_EQ(rounded.fault, "");
  ASSERT_TRUE(rounded.refused.has_value());
  EXPECT_EQ(exact::report_text(*rounded.refused).code, 2);
}

TEST(CsvReader, LabelsAreFoundWhereNoNumberIs) {
  struct Case {
    const char* name;
    std::string csv;
    batch::CsvFormat labels;
    std::int32_t nrow, ncol;
    std::vector<double> cells;  // column by column; empty: the fault below
  };
  const Case cases[] = {
      {"numbers only", "1,2\n3,4\n", {}, 2, 2, {1, 3, 2, 4}},
      {"header", "a,b\n1,2\n3,4\n", {}, 2, 2, {1, 3, 2, 4}},
      {"row names", "x,1,2\ny,3,4\n", {}, 2, 2, {1, 3, 2, 4}},
      {"both, empty corner", ",a,b\nx,1,2\ny,3,4\n", {}, 2, 2, {1, 3, 2, 4}},
      {"a number in the first row makes it data", "a,1\n2,3\n", {}, 2, 2, {}},
      {"forced header",
       "1,2\n3,4\n",
       {.header = true, .row_names = false, .delimiter = {}},
       1,
       2,
       {3, 4}},
      {"forced row names",
       "1,2\n3,4\n",
       {.header = false, .row_names = true, .delimiter = {}},
       2,
       1,
       {2, 4}},
      {"quotes, commas and line ends in labels",
       "\"a, \"\"b\"\"\",\"c\nd\"\r\n1,2\r\n",
       {},
       1,
       2,
       {1, 2}},
      {"byte-order mark and blank lines", "\xEF\xBB\xBF\n1,2\n\n3,4\n\n", {}, 2, 2, {1, 3, 2, 4}},
      {"one column", "1\n2\n3\n", {}, 3, 1, {1, 2, 3}},
      {"three rows of four",
       "1,2,3,4\n5,6,7,8\n9,10,11,12\n",
       {},
       3,
       4,
       {1, 5, 9, 2, 6, 10, 3, 7, 11, 4, 8, 12}},
      {"four rows of three, named",
       "a,1,2,3\nb,4,5,6\nc,7,8,9\nd,10,11,12\n",
       {},
       4,
       3,
       {1, 4, 7, 10, 2, 5, 8, 11, 3, 6, 9, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const batch::Table table = read_csv(c.csv, c.labels);
    EXPECT_EQ(table.number, 7);
    EXPECT_EQ(table.NROW, c.nrow);
    EXPECT_EQ(table.NCOL, c.ncol);
    if (c.cells.empty()) {
      EXPECT_EQ(table.fault, "row 1, column 1: not a number: 'a'");
    } else {
      EXPECT_EQ(table.fault, "");
      EXPECT_EQ(table.cells, c.cells);
    }
  }
}

// The first field that is no number where a cell is gives the fault; a first column of labels
// turns out cells when a number comes there below, and its first label is the fault.
TEST(CsvReader, TheFirstFieldThatIsNoNumberIsTheFault) {
  struct Case {
    const char* name;
    std::string csv;
    std::int32_t nrow, ncol;
    const char* fault;
  };
  const Case cases[] = {
      {"labels, then a number", "x,1\n y ,2\n3,4\n", 3, 2, "row 1, column 1: not a number: 'x'"},
      {"a label in the second row", "1,2\n y ,3\n", 2, 2, "row 2, column 1: not a number: ' y '"},
      {"a cell after row names", "x,1,2\ny,3,z\n", 2, 2, "row 2, column 2: not a number: 'z'"},
      {"a cell before a number in the first field", "x,1,q\ny,3,4\n5,6,7\n", 3, 3,
       "row 1, column 1: not a number: 'x'"},
      {"no number before a fractional cell", "1.5,2\n2,w\n", 2, 2,
       "row 2, column 2: not a number: 'w'"},
      {"digits of a fraction", "1,3.0000000000000001\n2,2\n", 2, 2,
       "row 1, column 2: 3.0000000000000001 is not a whole number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const batch::Table table = read_csv(c.csv);
    EXPECT_EQ(table.NROW, c.nrow);
    EXPECT_EQ(table.NCOL, c.ncol);
    EXPECT_EQ(table.fault, c.fault);
  }
}

// The cells are kept up to the reader's limit, counted without the row names; beyond it the
// table is checked as it streams by, as the text reader does.
TEST(CsvReader, TablesBeyondTheLimitAreNotKept) {
  const batch::Table named = read_csv("a,1,2,3\nb,4,5,6\n", {}, 6);
  EXPECT_FALSE(named.refused.has_value());
  EXPECT_EQ(named.cells, (std::vector<double>{1, 4, 2, 5, 3, 6}));
  const batch::Table plain = read_csv("1,2,3\n4,5,6\n7,8,9\n", {}, 6);
  ASSERT_TRUE(plain.refused.has_value());
  EXPECT_EQ(exact::report_text(*plain.refused).code, 40);
  EXPECT_TRUE(plain.cells.empty());
  EXPECT_EQ(read_csv("1,2,3\n4,5,x\n7,8,9\n", {}, 6).fault, "row 2, column 3: not a number: 'x'");
  EXPECT_EQ(exact::report_text(*read_csv("1,2,3\n4,-5,0.5\n7,8,9\n", {}, 6).refused).code, 2);
  EXPECT_EQ(read_csv("1,2,3\n4,5,0.5\n7,-8,9\n", {}, 6).fault,
            "row 2, column 3: 0.5 is not a whole number");
}

// A CSV file's source is the line of its first record, the header's if it has one, after the
// empty lines and the byte-order mark before it.
TEST(CsvReader, SourceIsTheLineOfTheFirstRecord) {
  const auto source = [](const std::string& csv, bool asked) {
    batch::InputSource in("t.csv", csv);
    return batch::read_csv(in, 7, {}, {.cell_limit = kNoLimit, .round = false, .source = asked})
        .source;
  };
  EXPECT_EQ(source("1,2\n3,4\n", true), "t.csv:1");
  EXPECT_EQ(source("\xEF\xBB\xBF\r\n\n,a,b\nr,1,2\ns,3,x\n", true), "t.csv:3");
  EXPECT_EQ(source("1,2\n3,4\n", false), "");
}

// A field of up to kMaxWordBytes is read whole, whatever its leading zeros; a longer one is
// malformed, named by its line, record and field.
TEST(CsvReader, LongFieldsAreReadWholeOrRefused) {
  for (const std::size_t zeros : {4095UL, 4096UL, 4097UL, 1000000UL}) {
    SCOPED_TRACE(zeros);
    const std::string padded = std::string(zeros, '0');
    const batch::Table table = read_csv("h" + padded + ",b\n1,\"" + padded + "7\"\n");
    EXPECT_EQ(table.cells, (std::vector<double>{1, 7}));
    const std::string fault = read_csv("1,2\n3," + padded + "junk\n").fault;
    EXPECT_EQ(fault.rfind("row 2, column 2: not a number: '00000", 0), 0U) << fault.substr(0, 50);
  }
  const std::string over(batch::kMaxWordBytes + 1, '7');
  for (const std::string& csv : {"1,2\n\n3," + over + "\n", "1,2\n\n3,\"" + over + "\"\n"}) {
    try {
      read_csv(csv);
      ADD_FAILURE() << "no InputError";
    } catch (const batch::InputError& error) {
      const std::string what = error.what();
      EXPECT_EQ(what.rfind("t.csv:3: record 2, field 2 is longer than 1048576 bytes: '777", 0), 0U)
          << what.substr(0, 100);
    }
  }
}

// The delimiter is the one of comma, tab and semicolon that the first line that is not empty
// holds most often outside quotes, comma on a tie; one that is given is used as it is.
TEST(CsvReader, TheDelimiterIsTheFirstLinesOrTheOneGiven) {
  struct Case {
    const char* name;
    std::string csv;
    std::optional<char> delimiter;
    std::int32_t nrow, ncol;
  };
  const Case cases[] = {
      {"tabs", "a b\tc, d\te\n1\t2\t3\n", {}, 1, 3},
      {"semicolons", "1;2;3\r\n4;5;6\r\n", {}, 2, 3},
      {"semicolons after empty lines and a mark", "\xEF\xBB\xBF\n\r\n1;2\n3;4\n", {}, 2, 2},
      {"semicolons in quotes", "\"a;b;c\",d\n1,2\n", {}, 1, 2},
      {"commas padded with tabs", "1,\t2\n3,\t4\n", {}, 2, 2},
      {"a quoted line end", "\"x\ny,z,w\";v;u\n1;2;3\n", {}, 1, 3},
      {"none", "1\n2\n", {}, 2, 1},
      {"given", "1|2;3\n4|5;6\n", '|', 2, 2},
      {"given over the first line's", "1;2,3\n4;5,6\n", ';', 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const batch::Table table =
        read_csv(c.csv, {.header = false, .row_names = false, .delimiter = c.delimiter});
    EXPECT_EQ(table.NROW, c.nrow);
    EXPECT_EQ(table.NCOL, c.ncol);
  }
  // Past a tie of the first line, its delimiter holds for the records below: a semicolon there
  // is a byte of its field.
  EXPECT_EQ(read_csv("1,2;3\n4,5;6\n").fault, "row 1, column 2: not a number: '2;3'");
}

TEST(CsvReader, RaggedAndEmptyInputsAreMalformed) {
  struct Case {
    const char* name;
    std::string csv;
    const char* message;  // start of what()
  };
  const Case cases[] = {
      {"ragged", "1,2\n3\n", "t.csv:2: record 2 has 1 fields where the first has 2"},
      {"ragged after CR LF ends", "1,2\r\n\r\n3,4\r\n5\r\n",
       "t.csv:4: record 3 has 1 fields where the first has 2"},
      {"ragged after a quoted line end", "\"a\nb\",c\n1,2,3\n", "t.csv:3: record 2 has 3 fields"},
      {"empty", "", "t.csv: no table: the input holds no record"},
      {"blank lines only", "\n\r\n\n", "t.csv: no table: the input holds no record"},
      {"header only", "a,b\n", "t.csv: no table: no record of cells below the header"},
      {"text after a quote", "\"1\"2,3\n", "t.csv:1: text after a closing quote"},
      {"open quote", "1,\"2\n\n", "t.csv:1: the input ends inside a quoted field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      read_csv(c.csv);
      ADD_FAILURE() << "no InputError";
    } catch (const batch::InputError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0U) << error.what();
    }
  }
}

TEST(Text, WordsAreShownWithoutBytesThatActOnATerminal) {
  EXPECT_EQ(solver::quoted("3x"), "'3x'");
  EXPECT_EQ(solver::quoted(std::string("a\0b\x1b[2J\\\t\xc3\xa4", 11)),
            "'a\\x00b\\x1b[2J\\x5c\\x09\\xc3\\xa4'");
  EXPECT_EQ(solver::quoted("1234", true), "'1234...'");
  const std::string long_word(solver::kShownBytes + 1, 'x');
  EXPECT_EQ(solver::quoted(long_word), "'" + long_word.substr(1) + "...'");
}

TEST(Text, WholeNumbersAreKnownByTheirDigits) {
  struct Case {
    const char* word;
    bool whole;
  };
  const Case cases[] = {
      {"3", true},
      {"-3.0", true},
      {"+4.", true},
      {".0", true},
      {"250e-1", true},
      {"2.5e1", true},
      {"30.0", true},
      {"0e-99", true},
      {"1E+3", true},
      {"1e99999999999999999999", true},
      {"3.10", false},
      {"310e-3", false},
      {"3.0000000000000001", false},
      {"1e-400", false},
      {"0.5", false},
      {"25e-1", false},
      {"1e-99999999999999999999", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    ASSERT_TRUE(solver::parse_number(c.word).has_value());
    EXPECT_EQ(solver::denotes_whole_number(c.word), c.whole);
  }
}

}  // namespace
}  // namespace batch_test
