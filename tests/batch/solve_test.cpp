// The batch library in-process: the result line's columns, settings out of range, and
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

#include "batch/solve.hpp"
#include "batch_fixture.hpp"

namespace batch_test {
namespace {

// Leaves refused and fault empty, so the table reaches the solver as one that was read without
// trouble; number is what the result line prints in its first column.
batch::Table table_of(const RowTable& rows, std::int64_t number) {
  return {.number = number,
          .NROW = rows.nrow,
          .NCOL = rows.ncol,
          .cells = rows.columns(),
          .refused = {},
          .fault = {}};
}

// A value that was never set must print as nothing between its tabs, not as 0, so a line always
// holds eight tabs and a reader can split it by position.
TEST(Solve, ResultLinesHaveNineColumnsWithEmptyOnesForWhatIsNotThere) {
  batch::Result exact;
  exact.table = 1;
  exact.method = batch::Method::kExact;
  exact.p_value = 0.125;
  exact.p_table = 1.5e-300;
  exact.workspace = 400000;
  batch::Result simulated;
  simulated.table = 12;
  simulated.method = batch::Method::kMonteCarlo;
  simulated.p_value = 0.25;
  simulated.p_table = 1e-5;
  simulated.ci_low = 0.2;
  simulated.ci_high = 0.3;
  simulated.simulations = 1000;
  simulated.note = "code 6 at 4194304 words";
  // No method is assigned here, yet the line must say "error". The code has no column of its own
  // and shows only because the note repeats it.
  batch::Result error;
  error.table = 3;
  error.code = 4;
  error.note = "code 4: NCOL must be greater than 1.0.";
  EXPECT_EQ(batch::header_line(),
            "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote\n");
  EXPECT_EQ(batch::format_line(exact), "1\t0.125\texact\t1.5e-300\t\t\t400000\t\t\n");
  EXPECT_EQ(batch::format_line(simulated),
            "12\t0.25\tmonte-carlo\t1e-05\t0.2\t0.3\t\t1000\tcode 6 at 4194304 words\n");
  EXPECT_EQ(batch::format_line(error),
            "3\t\terror\t\t\t\t\t\tcode 4: NCOL must be greater than 1.0.\n");
}

TEST(Solve, SettingsOutOfRangeAreRefused) {
  // Each entry spoils one field of otherwise default settings, so a throw can only come from that
  // field. NaN has its own entry because every ordered comparison with it is false: a plain "less
  // than zero" test would let it through.
  const std::vector<std::function<void(batch::Settings&)>> faults = {
      [](batch::Settings& s) { s.workspace = 0; },
      [](batch::Settings& s) { s.workspace = exact::kMaxArenaWords + 1; },
      [](batch::Settings& s) { s.max_workspace = exact::WKSIZE - 1; },
      [](batch::Settings& s) { s.max_work = 0; },
      [](batch::Settings& s) { s.max_work = batch::kMaxWorkUnits + 1; },
      [](batch::Settings& s) { s.max_seconds = -1.0; },
      [](batch::Settings& s) { s.max_seconds = std::nan(""); },
      [](batch::Settings& s) { s.max_memory = 0; },
      [](batch::Settings& s) { s.max_memory = batch::kMaxMemoryBytes + 1; },
      [](batch::Settings& s) { s.simulations = 0; },
      [](batch::Settings& s) { s.simulations = batch::kMaxSimulations + 1; },
      [](batch::Settings& s) { s.criteria.PCTLIM = INFINITY; },
  };
  for (std::size_t k = 0; k < faults.size(); ++k) {
    SCOPED_TRACE(k);
    batch::Settings settings;
    faults[k](settings);
    EXPECT_THROW(batch::check_settings(settings), std::invalid_argument);
    // The constructor must refuse as well, so that a caller who skips check_settings cannot get a
    // Solver with such settings.
    EXPECT_THROW(batch::Solver{settings}, std::invalid_argument);
  }
  EXPECT_NO_THROW(batch::check_settings(batch::Settings{}));
  // The upper limits are inclusive: kMaxSimulations passes here, while kMaxSimulations + 1 is
  // refused above.
  batch::Settings largest;
  largest.max_work = batch::kMaxWorkUnits;
  largest.max_seconds = batch::kMaxSeconds;
  largest.max_memory = batch::kMaxMemoryBytes;
  largest.simulations = batch::kMaxSimulations;
  EXPECT_NO_THROW(batch::check_settings(largest));
}

// Tables for every path of the solver: exact at the fixed arena and after retries, hybrid,
// refusals, the 2 x 2 sum, Monte Carlo after code 6.
std::vector<batch::Table> mixed_tables() {
  std::vector<RowTable> rows = random_tables(31, 100, 4, 5, 6);
  rows.push_back({5, 7, {1, 2, 2, 1, 1, 0, 1, 2, 0, 0, 2, 3, 0, 0, 0, 1, 1, 1,
                         2, 7, 3, 1, 1, 2, 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 0}});
  // Must stay third from the end: the thread test finds this table's note at tables.size() - 3.
  rows.push_back({2, 2, {50000, 50000, 50000, 50001}});
  rows.push_back({2, 2, {1, 2.5, 3, 4}});
  rows.push_back({3, 1, {1, 2, 3}});
  std::vector<batch::Table> tables;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    tables.push_back(table_of(rows[k], static_cast<std::int64_t>(k + 1)));
  }
  return tables;
}

// The reference for solve_many: one Solver takes the tables in order. Comparing formatted lines
// covers the note and the empty columns as well as the numbers.
std::vector<std::string> lines_by_one_solver(const std::vector<batch::Table>& tables,
                                             const batch::Settings& settings) {
  batch::Solver solver(settings);
  std::vector<std::string> lines;
  for (const batch::Table& table : tables) lines.push_back(batch::format_line(solver.solve(table)));
  return lines;
}

TEST(Solve, ManyTablesOnManyThreadsGiveWhatOneSolverGives) {
  const std::vector<batch::Table> tables = mixed_tables();
  batch::Settings settings;
  settings.simulations = 20000;
  settings.max_workspace = 300000;  // the seven-column table falls back
  batch::Settings hybrid = settings;
  hybrid.hybrid = true;
  batch::Settings tight = settings;
  tight.max_memory = 1;  // one large arena at a time
  for (const batch::Settings& s : {settings, hybrid, tight}) {
    // Computed afresh for each settings, since the hybrid method may change the results
    // themselves; the number of jobs may not.
    const std::vector<std::string> want = lines_by_one_solver(tables, s);
    for (const int jobs : {1, 3, 8}) {
      SCOPED_TRACE(jobs);
      const std::vector<batch::Result> got = batch::solve_many(tables, s, jobs);
      // ASSERT rather than EXPECT, because the loop below indexes want by got's size and would
      // read past its end if got were longer.
      ASSERT_EQ(got.size(), tables.size());
      // Results must come back in input order, whichever thread finishes first. Monte Carlo lines
      // must match too, so a table's draws cannot depend on the thread or on the tables solved
      // before it.
      for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(batch::format_line(got[k]), want[k]);
    }
  }
  // Each path was taken.
  const std::vector<batch::Result> got = batch::solve_many(tables, settings, 4);
  // Guards the comparison above against passing emptily, for example if every table ended as an
  // error on both sides.
  std::set<std::string> methods;
  for (const batch::Result& r : got) methods.insert(std::string(batch::method_name(r.method)));
  EXPECT_EQ(methods, (std::set<std::string>{"exact", "monte-carlo", "error"}));
  // The 2 x 2 table's logfact does not fit 300000 words: code 40 comes before code 5.
  EXPECT_EQ(got[tables.size() - 3].note, "hypergeometric sum after code 40 at 300000 words");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Threads that cannot start (their stacks beyond 400 MB more address space) end the call with an
// exception, which the Python module turns into a Python one, never with the end of the process.
TEST(Solve, ThreadsThatCannotStartEndTheCallWithAnException) {
  std::vector<batch::Table> tables = mixed_tables();
  // A separate copy, because inserting a vector's own range into itself is undefined: growth would
  // invalidate the source iterators.
  const std::vector<batch::Table> again = tables;
  tables.insert(tables.end(), again.begin(), again.end());  // a thread for each of 128 jobs
  // Runs in the child process of EXPECT_EXIT, so the address-space limit never touches the other
  // tests. The status tells the endings apart: 0 the expected exception, 1 a system_error with
  // another text, 2 a normal return, 3 the limit could not be set.
  const auto call = [&tables] {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = 0;
    // The first field of statm is the process's total mapped size in pages.
    statm >> pages;
    // The limit is relative to what is already mapped, so the child can go on working. With the
    // common 8 MiB stack, 128 threads ask for 1024 MiB, well beyond the 400 MiB added. Sanitizers
    // map huge shadow regions, which is why the test is left out under them.
    const auto limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE) + (400 << 20));
    const rlimit address_space{limit, limit};
    if (setrlimit(RLIMIT_AS, &address_space) != 0) _exit(3);
    try {
      batch::solve_many(tables, batch::Settings{}, 128);
    } catch (const std::system_error& error) {
      // Only the start is compared, since the rest of the message depends on the system.
      _exit(std::string(error.what()).starts_with("cannot start 128 threads: ") ? 0 : 1);
    }
    _exit(2);
  };
  EXPECT_EXIT(call(), testing::ExitedWithCode(0), "");
}
#endif

TEST(Solve, ACancelledRunThrowsStopped) {
  std::vector<batch::Table> tables = mixed_tables();
  batch::Settings settings;
  settings.simulate = true;
  settings.simulations = std::int64_t{1} << 40;  // days of draws
  // Set before the call, so the outcome does not depend on timing.
  const std::atomic<bool> cancel{true};
  try {
    batch::solve_many(tables, settings, 3, &cancel);
    // Without this, a normal return would skip the handler and the test would pass.
    ADD_FAILURE() << "not stopped";
  } catch (const ground::Stopped& stopped) {
    EXPECT_EQ(stopped.reason(), ground::StopReason::kCancelled);
  }
  // The same flag must also stop a single solve made directly on the calling thread.
  batch::Solver solver(settings);
  EXPECT_THROW(solver.solve(tables.front(), &cancel), ground::Stopped);
}

}  // namespace
}  // namespace batch_test
