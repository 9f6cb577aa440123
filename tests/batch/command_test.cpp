// The vorlak command end to end, run as a child process. Every expected line comes from a direct
// call of the package on the same table (VORLAK, or vorlak_in at the size the command reports).
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "batch/options.hpp"
#include "batch_fixture.hpp"
#include "ground/errors.hpp"
#include "tests/support/fixtures.hpp"

namespace batch_test {
namespace {

constexpr std::int64_t kFixed = exact::WKSIZE;

using support::kFiveBySeven;
using support::kThreeByThree;
using support::kTotal65;
using support::kTwoByThree;
using support::kTwoByTwo;

// The tables worked by hand for the package, each solved by VORLAK.
std::vector<RowTable> worked_tables() {
  return {
      kTwoByThree.table,
      kTwoByThree.table.transposed(),
      kTwoByTwo.table,
      kThreeByThree.table,
      kTotal65.table,                  // the hybrid settles part of it
      {2, 2, {0.6, 0.2, 0.1, 0.3}},    // a total of 1: only 0.6 counts
      {2, 2, {98572, 1, 1, 1}},        // the last total with room for one hash slot
      {3, 4, {989, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},  // a total of 1000
  };
}

// Tables that VORLAK refuses in the fixed arena, by the report they reach.
const RowTable kNegativeCell = {2, 2, {1, -1, 2, 3}};
const RowTable kAllZero = {2, 2, {0, 0, 0.4, 0}};
const RowTable kOneColumn = {3, 1, {1, 2, 3}};
const RowTable kKeyOverflow = {7, 6, {0, 7, 9, 0, 9, 4, 5, 8, 9, 7, 2, 2, 5, 10,
                                      7, 6, 6, 10, 1, 3, 0, 7, 4, 4, 4, 0, 7, 3,
                                      3, 2, 8, 7, 9, 3, 6, 8, 6, 3, 2, 8, 7, 1}};
const RowTable kKeyTableFull = {4, 4, {0, 4, 1, 1, 5, 1, 0, 1, 0, 8, 4, 6, 4, 0, 7, 7}};
const RowTable kBoundCacheFull = {4, 5, {7, 2, 4, 0, 7, 3, 7, 0, 1, 3,
                                         5, 7, 5, 4, 7, 2, 6, 0, 4, 6}};
const RowTable kEntriesFullNewValue = {3, 6, {1, 0, 8, 11, 0, 8, 3, 1, 10,
                                              4, 11, 11, 4, 5, 7, 2, 8, 1}};
// Its retries take long.
const RowTable kEntriesFullNewKey = {3, 8, {2, 12, 2, 2, 7, 12, 5, 2, 6, 8, 5, 7,
                                            12, 0, 3, 10, 3, 0, 0, 5, 11, 1, 13, 10}};
const RowTable kLongestPathFull = {5, 8, {9, 8, 3, 2, 1, 8, 9, 2, 11, 0, 9, 4, 9, 10,
                                          7, 6, 1, 2, 8, 10, 9, 4, 9, 8, 8, 6, 10, 8,
                                          1, 1, 0, 0, 10, 5, 3, 3, 8, 4, 10, 4}};
const RowTable kHugeCell = {2, 2, {1e300, 1, 1, 1}};

struct Refusal {
  ground::Report report;
  RowTable table;
};

// One table per report text that a table can reach in the fixed arena.
std::vector<Refusal> refusals() {
  using ground::Report;
  return {
      {Report::kNegativeCell, kNegativeCell},
      {Report::kAllZero, kAllZero},
      {Report::kTooFewColumns, kOneColumn},
      {Report::kKeyOverflow, kKeyOverflow},
      {Report::kKeyTableFull, kKeyTableFull},
      {Report::kBoundCacheFull, kBoundCacheFull},
      {Report::kEntriesFullNewValue, kEntriesFullNewValue},
      {Report::kEntriesFullNewKey, kEntriesFullNewKey},
      {Report::kLongestPathFull, kLongestPathFull},
      {Report::kOutOfWorkspace, support::kTotalBeyondArena},
      {Report::kOutOfWorkspace, kHugeCell},
  };
}

// Random tables that VORLAK solves; small enough for thousands to run under a sanitizer.
std::vector<RowTable> solved_random_tables(std::uint64_t seed, int count) {
  std::vector<RowTable> tables;
  for (const RowTable& table : random_tables(seed, count, 4, 5, 4)) {
    if (call_vorlak(table).solved) tables.push_back(table);
  }
  return tables;
}

// The lines that VORLAK's results give for these tables, numbered from 1.
std::string vorlak_lines(const std::vector<RowTable>& tables,
                         const Criteria& criteria = support::kConsoleCriteria) {
  std::string lines;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    lines += expected_line(static_cast<std::int64_t>(k + 1), call_vorlak(tables[k], criteria),
                           kFixed);
  }
  return lines;
}

// The retries as the command documents them: the fixed size first, then twice the arena up to
// max_words, while the failure is one of room.
std::string retried_line(std::int64_t number, const RowTable& table, std::int64_t max_words,
                         const Criteria& criteria = support::kConsoleCriteria) {
  std::int64_t words = kFixed;
  Direct result = call_vorlak(table, criteria);
  while (!result.solved && ground::needs_more_room(result.code) && words < max_words) {
    words = std::min(2 * words, max_words);
    result = call_vorlak_in(table, words, criteria);
  }
  return expected_line(number, result, words);
}

TEST(Command, WorkedTablesGiveVorlaksResults) {
  const std::vector<RowTable> tables = worked_tables();
  const std::string want = vorlak_lines(tables);
  const std::vector<std::vector<std::string>> runs = {
      {}, {"--workspace", "200000"}, {"--jobs", "3"}};
  for (const std::vector<std::string>& args : runs) {
    const RunResult run = run_vorlak(args, input_of(tables));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, want);
    EXPECT_EQ(run.err, "");
  }
}

TEST(Command, RandomTablesGiveVorlaksResultsBitForBit) {
  const std::vector<RowTable> tables = solved_random_tables(21, 2500);
  ASSERT_GT(tables.size(), 2000U);
  const RunResult run = run_vorlak({}, input_of(tables));
  EXPECT_EQ(run.status, 0);
  const std::vector<std::string> got = lines_of(run.out);
  const std::vector<std::string> want = lines_of(vorlak_lines(tables));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (got[k] != want[k]) {
      ADD_FAILURE() << tables[k].text() << "got  " << got[k] << "want " << want[k];
    }
  }
}

#ifdef TESSARO_BINARY
// The console prints PRE with six decimals; it must be vorlak's PRE rounded so.
TEST(Command, TessaroPrintsTheSameValueToSixDecimals) {
  std::vector<RowTable> tables = worked_tables();
  for (const RowTable& table : solved_random_tables(22, 300)) tables.push_back(table);
  std::string dialogue;
  for (std::size_t k = 0; k < tables.size(); ++k) {
    dialogue += tables[k].text() + (k + 1 < tables.size() ? "y\n" : "n\n");
  }
  const std::string dir = scratch_directory();
  write_file(dir + "/in", dialogue);
  const std::string command = std::string("'") + TESSARO_BINARY + "' < '" + dir + "/in' > '" +
                              dir + "/out'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream printed(dir + "/out");
  const std::string label = "The Fisher/hybrid probability for this table is: ";
  std::vector<std::string> six_decimals;
  for (std::string line; std::getline(printed, line);) {
    const std::size_t at = line.find(label);
    if (at == std::string::npos) continue;
    std::istringstream field(line.substr(at + label.size()));
    six_decimals.emplace_back();
    field >> six_decimals.back();
  }
  std::filesystem::remove_all(dir);
  const std::vector<std::string> lines = lines_of(run_vorlak({}, input_of(tables)).out);
  ASSERT_EQ(six_decimals.size(), tables.size());
  ASSERT_EQ(lines.size(), tables.size());
  for (std::size_t k = 0; k < tables.size(); ++k) {
    SCOPED_TRACE(tables[k].text());
    const std::string pre = lines[k].substr(lines[k].find('\t') + 1);
    char rounded[32];
    std::snprintf(rounded, sizeof rounded, "%.6f", std::stod(pre));
    EXPECT_EQ(six_decimals[k], rounded);
  }
}
#endif

// With the fixed arena also a table too large for it to lay out, whose cells vorlak does not
// keep: the report is still the package's.
TEST(Command, FixedArenaRefusalsAreVorlaksReports) {
  std::vector<RowTable> tables;
  for (const Refusal& refusal : refusals()) {
    SCOPED_TRACE(refusal.table.text());
    const Direct direct = call_vorlak(refusal.table);
    EXPECT_EQ(direct.code, ground::report_text(refusal.report).code);
    EXPECT_EQ(direct.message, ground::report_text(refusal.report).message);
    tables.push_back(refusal.table);
  }
  for (const double fill : {0.0, 1.0}) {
    tables.push_back({250, 250, std::vector<double>(250 * 250, fill)});
  }
  tables.back().rows[1000] = -1.0;
  tables.push_back({250, 250, std::vector<double>(250 * 250, 2.0)});
  std::set<std::int32_t> codes;
  std::set<std::string> reports;
  for (const RowTable& table : tables) {
    const Direct direct = call_vorlak(table);
    ASSERT_FALSE(direct.solved) << table.text();
    codes.insert(direct.code);
    reports.insert(direct.message);
  }
  // Every code that a table reaches in the fixed arena, with both texts of codes 6 and 7.
  ASSERT_EQ(codes, (std::set<std::int32_t>{2, 3, 4, 5, 6, 7, 30, 40}));
  ASSERT_EQ(reports.size(), 10U);
  const RunResult run = run_vorlak({"--workspace", "200000"}, input_of(tables));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, vorlak_lines(tables));
  EXPECT_EQ(run.err, "");
}

// A table that ends in code 6, 7 or 40 is computed again with twice the arena; the line names
// the size that gave the result, and that result is the package's own at that size.
TEST(Command, RoomFailuresAreRetriedWithTwiceTheArena) {
  const std::vector<RowTable> tables = {kKeyTableFull, kBoundCacheFull, kEntriesFullNewValue,
                                        support::kTotalBeyondArena, kHugeCell, kNegativeCell,
                                        kFiveBySeven};
  struct Case {
    std::vector<std::string> args;
    std::int64_t max_words;
  };
  const Case cases[] = {
      {{}, batch::kDefaultMaxWords},
      {{"--max-workspace", "300000"}, 300000},  // 200000, then 300000
      {{"--max-workspace=200000"}, kFixed},     // no retry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_words);
    std::string want;
    for (std::size_t k = 0; k < tables.size(); ++k) {
      want += retried_line(static_cast<std::int64_t>(k + 1), tables[k], c.max_words);
    }
    const RunResult run = run_vorlak(c.args, input_of(tables));
    EXPECT_EQ(run.status, 1);  // code 2 and the huge total are no matter of room
    EXPECT_EQ(run.out, want);
  }
}

TEST(Command, SevenColumnTableNeedsTwiceTheFixedArena) {
  const RunResult run = run_vorlak({"--exact"}, kFiveBySeven.text());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            retried_line(1, kFiveBySeven, batch::kDefaultMaxWords, support::kExactCriteria));
  // "1 <PRE> <PRT> <words>": the published p-value, from an arena of twice the fixed one.
  double pre = 0.0;
  long long words = 0;
  ASSERT_EQ(std::sscanf(run.out.c_str(), "1\t%lf\t%*f\t%lld", &pre, &words), 2);
  EXPECT_NEAR(pre, support::kFiveBySevenPvalue, support::kFiveBySevenTolerance);
  EXPECT_EQ(words, 2 * kFixed);
}

// A sort of 3071 equal column totals: the arena is too small up to 2^25 words (code 40), and
// the first size that holds the layout ends in code 20, which no retry can cure.
TEST(Command, RetriesStopAtAFailureThatIsNotOfRoom) {
  RowTable table{2, 3071, {}};
  table.rows.assign(2 * 3071, 0.0);
  std::fill(table.rows.begin(), table.rows.begin() + 3071, 1.0);
  const RunResult run = run_vorlak({}, table.text());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, retried_line(1, table, batch::kDefaultMaxWords));
  EXPECT_NE(run.out.find("\terror\t20\t"), std::string::npos);
}

TEST(Command, CriteriaReachThePackage) {
  const std::vector<RowTable> tables = worked_tables();
  struct Case {
    std::vector<std::string> args;
    Criteria criteria;
  };
  const Case cases[] = {
      {{"--exact"}, support::kExactCriteria},
      {{"--hybrid", "5,200,1"}, {5.0, 200.0, 1.0}},
      {{"--hybrid=2.5,50,0.5"}, {2.5, 50.0, 0.5}},
      {{"--hybrid", "2.5,50,0.5", "--exact"}, {0.0, 50.0, 0.5}},  // the later wins
      {{"--exact", "--hybrid", "5,80,1"}, support::kConsoleCriteria},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult run = run_vorlak(c.args, input_of(tables));
    EXPECT_EQ(run.out, vorlak_lines(tables, c.criteria));
  }
  // The hybrid does change this table's value, so the cases above can tell the criteria apart.
  EXPECT_NE(call_vorlak(kTotal65.table).PRE,
            call_vorlak(kTotal65.table, support::kExactCriteria).PRE);
}

TEST(Command, MalformedInputEndsTheRunAfterTheTablesBeforeIt) {
  const std::string two_tables = "2 2 1 2 3 4\n2 3\n1 2 0\n3 0 4\n";
  struct Case {
    const char* name;
    std::string input;
    const char* where;  // start of the diagnostic
  };
  const Case cases[] = {
      {"not a number", two_tables + "2 2\n1 2\n3 four\n", "vorlak: -:7: table 3"},
      {"missing cell", two_tables + "2 2\n1 2\n3\n", "vorlak: -:7: table 3"},
      {"missing dimension", two_tables + "2\n", "vorlak: -:5: table 3"},
      {"fractional dimension", two_tables + "2 1.5\n", "vorlak: -:5: table 3"},
      {"zero dimension", two_tables + "\n0 2 1 2\n", "vorlak: -:6: table 3"},
  };
  const std::vector<std::string> want =
      lines_of(vorlak_lines({kTwoByTwo.table, kTwoByThree.table}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_vorlak({"--jobs", "4"}, c.input);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(lines_of(run.out), want);
    EXPECT_EQ(run.err.rfind(c.where, 0), 0U) << run.err;
    EXPECT_EQ(lines_of(run.err).size(), 1U);
  }
}

TEST(Command, FilesAreReadInTurnAndNamedInDiagnostics) {
  const std::string dir = scratch_directory();
  const RowTable& in_a = kTwoByThree.table;
  const RowTable& also_in_a = kThreeByThree.table;
  const RowTable& in_b = kTwoByTwo.table;  // three lines
  const RowTable& on_standard_input = kTotal65.table;
  write_file(dir + "/a.txt", input_of({in_a, also_in_a}));
  write_file(dir + "/b.txt", "# second file\n" + in_b.text() + "2 2 1 2\n");
  // Standard input as "-" between the files; the numbers run on over all three.
  const RunResult run =
      run_vorlak({dir + "/a.txt", "-", dir + "/b.txt"}, on_standard_input.text());
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, vorlak_lines({in_a, also_in_a, on_standard_input, in_b}));
  EXPECT_EQ(run.err,
            "vorlak: " + dir + "/b.txt:5: table 5: the input ends after 2 of its 4 cells\n");

  const RunResult missing = run_vorlak({dir + "/a.txt", dir + "/none.txt"}, "");
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, vorlak_lines({in_a, also_in_a}));
  EXPECT_EQ(missing.err.rfind("vorlak: " + dir + "/none.txt: cannot open", 0), 0U);
  std::filesystem::remove_all(dir);
}

TEST(Command, ExitStatusSaysWhetherEveryTableGaveAPValue) {
  const std::string solved = "2 2 1 2 3 4\n";
  const std::string refused = "2 2 1 -2 3 4\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
  };
  const Case cases[] = {
      {"all solved", {}, solved + solved, 0},
      {"no table", {}, "# nothing\n", 0},
      {"one refused", {}, solved + refused + solved, 1},
      {"refused, then malformed", {}, refused + "x", 2},
      {"unknown option", {"--fast"}, solved, 2},
      {"jobs out of range", {"--jobs", "0"}, solved, 2},
      {"retries below the fixed arena", {"--max-workspace", "100000"}, solved, 2},
      {"arena beyond 2^28", {"--workspace", "268435457"}, solved, 2},
      {"criteria short of one", {"--hybrid", "5,80"}, solved, 2},
      {"help", {"--help"}, solved, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_vorlak(c.args, c.input).status, c.status);
  }
}

struct HelpOption {
  std::string name;
  std::string value;  // its placeholder, or empty
  std::string text;
};

// "  --name VALUE   text" or "  --name   text"; the text goes on over lines indented further.
std::vector<HelpOption> help_options(const std::string& help) {
  std::vector<HelpOption> options;
  for (const std::string& line : lines_of(help)) {
    if (line.starts_with("  --")) {
      std::istringstream words(line);
      HelpOption option;
      std::string next;
      words >> option.name >> next;
      const bool placeholder = std::all_of(next.begin(), next.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || c == ',';
      });
      (placeholder ? option.value : option.text) = next;
      std::string rest;
      std::getline(words, rest);
      option.text += rest;
      options.push_back(option);
    } else if (line.starts_with("      ") && !options.empty()) {
      options.back().text += line;
    }
  }
  return options;
}

// Each option that --help lists is one the command takes, with the value its help names, and
// states its default; every option the command takes is listed.
TEST(Command, HelpListsEveryOptionWithItsDefault) {
  const RunResult run = run_vorlak({"--help"}, "");
  const std::map<std::string, std::string> sample = {{"N", "2"}, {"WORDS", "300000"},
                                                     {"E,P,M", "5,80,1"}};
  std::set<std::string> listed;
  for (const HelpOption& option : help_options(run.out)) {
    SCOPED_TRACE(option.name);
    listed.insert(option.name);
    std::vector<std::string_view> args = {option.name};
    if (!option.value.empty()) args.push_back(sample.at(option.value));
    EXPECT_NO_THROW(batch::parse_options(args, 4));
    if (option.name != "--help" && option.name != "--exact") {
      EXPECT_NE(option.text.find("default"), std::string::npos) << option.text;
    }
  }
  EXPECT_EQ(listed, (std::set<std::string>{"--jobs", "--workspace", "--max-workspace", "--exact",
                                           "--hybrid", "--help"}));
}

// The output may not depend on the number of threads; the tables mix quick and slow ones,
// refusals and retries, so that the threads finish out of order.
TEST(Command, OutputIsTheSameForOneAndEightJobs) {
  std::vector<RowTable> tables = random_tables(23, 3000, 4, 5, 4);
  const std::vector<Refusal> refused = refusals();
  for (std::size_t k = 0; k < refused.size(); ++k) {
    if (refused[k].table == kEntriesFullNewKey) continue;  // its retries take long
    tables.insert(tables.begin() + static_cast<std::ptrdiff_t>(200 * k + 7), refused[k].table);
  }
  const std::string input = input_of(tables);
  const RunResult one = run_vorlak({"--jobs", "1"}, input);
  const RunResult eight = run_vorlak({"--jobs", "8"}, input);
  EXPECT_EQ(one.status, 1);
  EXPECT_EQ(eight.status, one.status);
  EXPECT_EQ(lines_of(one.out).size(), tables.size());
  EXPECT_TRUE(one.out == eight.out);  // no diff printed: thousands of lines
  EXPECT_EQ(eight.err, "");
}

// A child with pipes on both ends, to see the output while the input is still open.
class PipedVorlak {
 public:
  PipedVorlak() {
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      execl(VORLAK_BINARY, VORLAK_BINARY, "--jobs", "2", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_child_ = in[1];
    from_child_ = out[0];
  }
  ~PipedVorlak() {
    if (to_child_ >= 0) close(to_child_);
    close(from_child_);
  }
  void send(const std::string& text) {
    ASSERT_EQ(write(to_child_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // One line, or "" when none comes within a minute (a hang guard, not a measure).
  std::string receive_line() {
    std::string line;
    char c = 0;
    pollfd ready{from_child_, POLLIN, 0};
    while (poll(&ready, 1, 60000) == 1 && read(from_child_, &c, 1) == 1) {
      line += c;
      if (c == '\n') return line;
    }
    return "";
  }
  int close_and_wait() {
    close(to_child_);
    to_child_ = -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
};

TEST(Command, LinesComeOutWhileTheInputIsStillOpen) {
  signal(SIGPIPE, SIG_IGN);
  const RowTable& first = kTwoByThree.table;
  const RowTable& second = kTwoByTwo.table;
  const std::vector<std::string> want = lines_of(vorlak_lines({first, second}));
  PipedVorlak vorlak;
  vorlak.send(first.text());
  EXPECT_EQ(vorlak.receive_line(), want[0]);
  vorlak.send(second.text());
  EXPECT_EQ(vorlak.receive_line(), want[1]);
  EXPECT_EQ(vorlak.close_and_wait(), 0);
}

}  // namespace
}  // namespace batch_test
