// The solver in-process: notes made from the result's data, settings out of range, and
// solve_many, which must give what one Solver gives table by table, for any number of threads,
// any memory budget, and stop when cancelled.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "solver/solver.hpp"
#include "tests/support/tables.hpp"

namespace solver_test {
namespace {

using support::random_tables;
using support::RowTable;

// Every field of a result that the command's line shows, as text, for comparisons.
std::string line_of(const solver::Result& r) {
  // Workspace and simulation counts are part of the line, so two runs that agree on p but reached
  // it through another arena size or another number of draws still compare as different.
  return std::to_string(r.table) + ' ' + support::shortest_digits(r.p_value) + ' ' +
         std::string(solver::method_name(r.method)) + ' ' + support::shortest_digits(r.p_table) +
         ' ' + support::shortest_digits(r.ci_low) + ' ' + support::shortest_digits(r.ci_high) +
         ' ' + std::to_string(r.workspace) + ' ' + std::to_string(r.simulations) + ' ' +
         solver::note(r);
}

// The cells are stored column by column: rows (1, 2) and (3, 4) become 1, 3, 2, 4.
solver::Table table_of(const RowTable& rows, std::int64_t number) {
  return {.number = number,
          .NROW = rows.nrow,
          .NCOL = rows.ncol,
          .cells = rows.columns(),
          .checks = {},
          .refused = {},
          .fault = {},
          .source = {}};
}

// The note is made from the result's data alone, once, for the command and the module alike.
TEST(Solve, NotesAreMadeFromWhyAndTheTryEnd) {
  using solver::TryEnd;
  using solver::Why;
  // Each end holds its kind, a report and the words of the arena tried. The report counts only for
  // kReport: work and time carry kOutOfWorkspace, yet the cases built on them expect code 0 and no
  // code in the text.
  const TryEnd code6{TryEnd::Kind::kReport, exact::Report::kKeyTableFull, 4194304};
  const TryEnd code5{TryEnd::Kind::kReport, exact::Report::kKeyOverflow, 200000};
  const TryEnd work{TryEnd::Kind::kWorkBound, exact::Report::kOutOfWorkspace, 200000};
  const TryEnd time{TryEnd::Kind::kTimeLimit, exact::Report::kOutOfWorkspace, 800000};
  // The code is what report_code must return beside the note, with 0 where no report applies.
  struct Case {
    solver::Result result;
    std::string note;
    std::int32_t code;
  };
  // Each case starts from a default Result and sets only the fields its note depends on. The
  // parameter is auto because every lambda passed in has its own type.
  const auto with = [](auto change) {
    solver::Result r;
    change(r);
    return r;
  };
  // The order matters: the message checks after the loop pick cases 1 and 5 by index.
  const Case cases[] = {
      {with([](solver::Result&) {}), "", 0},
      {with([](solver::Result& r) {
         r.why = Why::kReport;
         r.report = exact::Report::kTooFewColumns;
       }),
       "code 4: NCOL must be greater than 1.0.", 4},
      {with([](solver::Result& r) {
         r.why = Why::kInputFault;
         r.detail = "row 1, column 2: not a number: 'x'";
       }),
       "row 1, column 2: not a number: 'x'", 0},
      {with([](solver::Result& r) {
         // Row and column are printed as stored, without a shift, so they must already count from
         // 1.
         r.why = Why::kFractionalCell;
         r.cell_row = 2;
         r.cell_col = 1;
         r.cell_value = 3.5;
       }),
       "row 2, column 1: 3.5 is not a whole number", 0},
      {with([&](solver::Result& r) {
         // When the ended try is the whole outcome, the report's full text is shown and its words
         // are not. The Monte Carlo cases below, with the same code6, give the short form "code 6
         // at 4194304 words" instead.
         r.why = Why::kTryEnded;
         r.try_end = code6;
       }),
       "code 6: LDKEY is too small for this problem.  It is not possible to estimate the value of "
       "LDKEY required, but twice the current value may be sufficient.",
       6},
      {with([&](solver::Result& r) {
         r.why = Why::kTryEnded;
         r.try_end = work;
       }),
       "work bound at 200000 words", 0},
      {with([](solver::Result& r) { r.why = Why::kBeyondMonteCarlo; }),
       "total beyond Monte Carlo (above 2^24)", 0},
      {with([&](solver::Result& r) {
         // Two reasons are joined by a semicolon: first how the exact try ended, then why no
         // simulation replaced it.
         r.why = Why::kNoDraws;
         r.try_end = time;
       }),
       "time limit at 800000 words; no block of draws within the work bound", 0},
      {with([&](solver::Result& r) {
         // A result was obtained here, yet report_code still gives 5, the code of the try that
         // came before the sum.
         r.hypergeometric_sum = true;
         r.try_end = code5;
       }),
       "hypergeometric sum after code 5", 5},
      {with([&](solver::Result& r) {
         // 16384 draws out of 1000000 asked for give the "B cut" part. The 10 extreme draws are
         // just enough to keep the "p below" part away, which appears at 9 in the next case.
         r.method = solver::Method::kMonteCarlo;
         r.try_end = code6;
         r.simulations_asked = 1000000;
         r.simulations = 16384;
         r.extreme = 10;
       }),
       "code 6 at 4194304 words; B cut from 1000000 by the work bound", 6},
      {with([&](solver::Result& r) {
         r.method = solver::Method::kMonteCarlo;
         r.try_end = code6;
         r.simulations = 1000000;
         r.extreme = 9;
         r.ci_high = 2.1e-5;
       }),
       "code 6 at 4194304 words; p below 2.1e-05: 9 of 1000000 draws as extreme", 6},
      {with([](solver::Result& r) {
         // Without an ended try the note begins directly with the bound, which is ci_high and not
         // the p-value.
         r.method = solver::Method::kMonteCarlo;
         r.simulations = 1000;
         r.extreme = 0;
         r.ci_high = 0.0053;
       }),
       "p below 0.0053: 0 of 1000 draws as extreme", 0},
      {with([](solver::Result& r) {
         // The limit is strict: 9.9e-6 gets the warning, while exactly 1e-5 in the next case gets
         // none.
         r.method = solver::Method::kHybrid;
         r.p_value = 9.9e-6;
       }),
       "hybrid p below 1e-5: within its chi-square tolerance, no measure of the exact p", 0},
      {with([](solver::Result& r) {
         r.method = solver::Method::kHybrid;
         r.p_value = 1e-5;
       }),
       "", 0},
      {with([](solver::Result& r) {
         r.method = solver::Method::kExact;
         r.hypergeometric_sum = true;
       }),
       "hypergeometric sum", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(solver::note(c.result), c.note);
    // The note is streamed because the loop has no trace, so it is what identifies the failing
    // case.
    EXPECT_EQ(solver::report_code(c.result), c.code) << c.note;
  }
  // The message is the note without its "code 4: " prefix. Where the note has no such prefix, as
  // for the work bound, the two are the same.
  EXPECT_EQ(solver::message(cases[1].result), "NCOL must be greater than 1.0.");
  EXPECT_EQ(solver::message(cases[5].result), "work bound at 200000 words");
}

TEST(Solve, ByteSizesAreReadWithTheirSuffixes) {
  EXPECT_EQ(solver::parse_bytes("1"), 1);
  EXPECT_EQ(solver::parse_bytes("512M"), std::int64_t{512} << 20);
  EXPECT_EQ(solver::parse_bytes("1G"), std::int64_t{1} << 30);
  // Suffixes are powers of 1024: 1048576K is 2^20 * 2^10 = 2^30, the same as 1G.
  EXPECT_EQ(solver::parse_bytes("1048576K"), std::int64_t{1} << 30);
  EXPECT_EQ(solver::parse_bytes("1125899906842624"), std::int64_t{1} << 50);
  // The last two lie just past the upper bound of 2^50: one byte more, and (2^20 + 1) * 2^30,
  // which shows that the bound applies after the suffix is multiplied in.
  for (const char* bad : {"", "0", "-1", "1T", "K", "1.5G", " 1", "1125899906842625", "1048577G"}) {
    EXPECT_EQ(solver::parse_bytes(bad), std::nullopt) << bad;
  }
}

TEST(Solve, SettingsOutOfRangeAreRefused) {
  // Each entry spoils one field of otherwise default settings. As the defaults are accepted
  // further down, a throw can only come from that field. NaN has its own entry because it compares
  // false with everything, so a plain "below zero" test would let it through.
  const std::vector<std::function<void(solver::Settings&)>> faults = {
      [](solver::Settings& s) { s.workspace = 0; },
      [](solver::Settings& s) { s.workspace = exact::kMaxArenaWords + 1; },
      [](solver::Settings& s) { s.max_workspace = exact::WKSIZE - 1; },
      [](solver::Settings& s) { s.max_work = 0; },
      [](solver::Settings& s) { s.max_work = solver::kMaxWorkUnits + 1; },
      [](solver::Settings& s) { s.max_seconds = -1.0; },
      [](solver::Settings& s) { s.max_seconds = std::nan(""); },
      [](solver::Settings& s) { s.max_memory = 0; },
      [](solver::Settings& s) { s.max_memory = solver::kMaxMemoryBytes + 1; },
      [](solver::Settings& s) { s.simulations = 0; },
      [](solver::Settings& s) { s.simulations = solver::kMaxSimulations + 1; },
      [](solver::Settings& s) { s.criteria.PCTLIM = INFINITY; },
  };
  for (std::size_t k = 0; k < faults.size(); ++k) {
    SCOPED_TRACE(k);
    solver::Settings settings;
    faults[k](settings);
    EXPECT_THROW(solver::check_settings(settings), std::invalid_argument);
    // The constructor has to refuse the same settings, so a Solver cannot be made by skipping
    // check_settings.
    EXPECT_THROW(solver::Solver{settings}, std::invalid_argument);
  }
  EXPECT_NO_THROW(solver::check_settings(solver::Settings{}));
  // The upper bounds are inclusive: these values pass, while one more unit of work, byte of memory
  // or simulation is refused above.
  solver::Settings largest;
  largest.max_work = solver::kMaxWorkUnits;
  largest.max_seconds = solver::kMaxSeconds;
  largest.max_memory = solver::kMaxMemoryBytes;
  largest.simulations = solver::kMaxSimulations;
  EXPECT_NO_THROW(solver::check_settings(largest));
}

// Tables for every path of the solver: exact at the fixed arena and after retries, hybrid,
// refusals, the 2 x 2 sum, Monte Carlo after code 6.
std::vector<solver::Table> mixed_tables() {
  std::vector<RowTable> rows = random_tables(31, 100, 4, 5, 6);
  // These four go last in a fixed order, since a later check finds the large 2 x 2 table as the
  // third from the end. After it come a fractional cell and a single column, which both end as
  // errors.
  rows.push_back({5, 7, {1, 2, 2, 1, 1, 0, 1, 2, 0, 0, 2, 3, 0, 0, 0, 1, 1, 1,
                         2, 7, 3, 1, 1, 2, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0}});
  rows.push_back({2, 2, {50000, 50000, 50000, 50001}});
  rows.push_back({2, 2, {1, 2.5, 3, 4}});
  rows.push_back({3, 1, {1, 2, 3}});
  std::vector<solver::Table> tables;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    tables.push_back(table_of(rows[k], static_cast<std::int64_t>(k + 1)));
  }
  return tables;
}

// The reference for solve_many: one Solver is reused for all the tables in their order, so nothing
// it keeps from one table may change the next one's line.
std::vector<std::string> lines_by_one_solver(const std::vector<solver::Table>& tables,
                                             const solver::Settings& settings) {
  solver::Solver solver(settings);
  std::vector<std::string> lines;
  for (const solver::Table& table : tables) lines.push_back(line_of(solver.solve(table)));
  return lines;
}

TEST(Solve, ManyTablesOnManyThreadsGiveWhatOneSolverGives) {
  const std::vector<solver::Table> tables = mixed_tables();
  solver::Settings settings;
  settings.simulations = 20000;
  settings.max_workspace = 300000;  // the seven-column table falls back
  // Copied only after the simulations and the workspace limit are set, so that hybrid differs from
  // settings in one field. The same holds for tight.
  solver::Settings hybrid = settings;
  hybrid.hybrid = true;
  solver::Settings tight = settings;
  tight.max_memory = 1;  // one large arena at a time
  for (const solver::Settings& s : {settings, hybrid, tight}) {
    const std::vector<std::string> want = lines_by_one_solver(tables, s);
    for (const int jobs : {1, 3, 8}) {
      SCOPED_TRACE(jobs);
      const std::vector<solver::Result> got = solver::solve_many(tables, s, jobs);
      // Fatal on purpose: the loop below indexes both vectors by the same k. Results are matched
      // by position, so they must come back in input order whichever thread finished first.
      ASSERT_EQ(got.size(), tables.size());
      for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(line_of(got[k]), want[k]);
    }
  }
  // Each path was taken.
  const std::vector<solver::Result> got = solver::solve_many(tables, settings, 4);
  // Guards the comparison above against passing on a single path. Hybrid is missing from the
  // expected set because this run uses the plain settings.
  std::set<std::string> methods;
  for (const solver::Result& r : got) methods.insert(std::string(solver::method_name(r.method)));
  EXPECT_EQ(methods, (std::set<std::string>{"exact", "monte-carlo", "error"}));
  // An exact 2 x 2 table is summed, whatever the arena.
  EXPECT_EQ(solver::note(got[tables.size() - 3]), "hypergeometric sum");
}

// A 2 x 2 table's Monte Carlo line gives p_table as accurately as its exact line: from the sum's
// terms, not from differences of large log factorials (2.6e-7 relative off at this total).
TEST(Solve, ATwoByTwoMonteCarloLineHasTheSumsTableProbability) {
  // Cells go column by column, so this is the table with rows (50000, 50000) and (49500, 50500).
  // The counts given to observe below list the same table row by row.
  const solver::Table table{
      .number = 1, .NROW = 2, .NCOL = 2, .cells = {50000, 49500, 50000, 50500}, .checks = {},
      .refused = {}, .fault = {}, .source = {}};
  solver::Settings settings;
  settings.simulate = true;
  settings.simulations = 1000;
  const solver::Result simulated = solver::Solver(settings).solve(table);
  const solver::Result exact = solver::Solver(solver::Settings{}).solve(table);
  ASSERT_EQ(simulated.method, solver::Method::kMonteCarlo);
  ASSERT_EQ(exact.method, solver::Method::kExact);
  EXPECT_EQ(simulated.p_table, exact.p_table);
  const std::vector<std::int32_t> counts = {50000, 50000, 49500, 50500};
  const double from_logs = simulate::observe(2, 2, counts).p_table;
  // Shows that the equality above means something: the log factorial route is off by more than
  // 1e-8 on this table, so a Monte Carlo line taking its p_table from there could not match
  // exactly.
  EXPECT_GT(std::abs(from_logs / exact.p_table - 1.0), 1e-8);
}

TEST(Solve, ACancelledRunThrowsStopped) {
  std::vector<solver::Table> tables = mixed_tables();
  solver::Settings settings;
  settings.simulate = true;
  settings.simulations = std::int64_t{1} << 40;  // days of draws
  // Set before the call, so the outcome does not depend on timing. A run that ignored the flag
  // would not end in any reasonable time.
  const std::atomic<bool> cancel{true};
  // A try block instead of EXPECT_THROW, because the reason inside the exception is checked too.
  try {
    solver::solve_many(tables, settings, 3, &cancel);
    ADD_FAILURE() << "not stopped";
  } catch (const ground::Stopped& stopped) {
    EXPECT_EQ(stopped.reason(), ground::StopReason::kCancelled);
  }
  solver::Solver solver(settings);
  EXPECT_THROW(solver.solve(tables.front(), &cancel), ground::Stopped);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Threads that cannot start (their stacks beyond 400 MB more address space) end the call with an
// exception, which the Python module turns into a Python one, never with the end of the process.
TEST(Solve, ThreadsThatCannotStartEndTheCallWithAnException) {
  std::vector<solver::Table> tables = mixed_tables();
  const std::vector<solver::Table> again = tables;
  tables.insert(tables.end(), again.begin(), again.end());  // a thread for each of 128 jobs
  // Runs in the child process of the death test, so the lowered limit never reaches the other
  // tests. The exit code tells the outcomes apart: 0 for the expected exception, 1 for another
  // message, 2 for a normal return, 3 if the limit could not be set.
  const auto call = [&tables] {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    statm >> pages;
    // The first number in statm is the address space in use, in pages. With stacks of 8 MB, a
    // common default, 128 threads would need about 1 GB, well beyond the 400 MB left.
    const auto limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (400 << 20));
    const rlimit address_space{limit, limit};
    if (setrlimit(RLIMIT_AS, &address_space) != 0) _exit(3);
    try {
      solver::solve_many(tables, solver::Settings{}, 128);
    } catch (const std::system_error& error) {
      _exit(std::string(error.what()).starts_with("cannot start 128 threads: ") ? 0 : 1);
    }
    _exit(2);
  };
  // An abort, as from std::terminate, ends the child by a signal and therefore fails this check as
  // well. The empty pattern accepts any error output.
  EXPECT_EXIT(call(), testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace solver_test
