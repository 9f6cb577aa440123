// The command's line: nine tab-separated columns, empty where a result has nothing.
#include <gtest/gtest.h>

#include "batch/output.hpp"

namespace batch_test {
namespace {

// The three results cover an exact, a simulated and a failed table; each sets only some fields, so
// those left at their defaults must print as empty columns.
TEST(Output, ResultLinesHaveNineColumnsWithEmptyOnesForWhatIsNotThere) {
  solver::Result exact;
  exact.table = 1;
  exact.method = solver::Method::kExact;
  exact.p_value = 0.125;
  exact.p_table = 1.5e-300;
  exact.workspace = 400000;
  solver::Result simulated;
  simulated.table = 12;
  simulated.method = solver::Method::kMonteCarlo;
  simulated.p_value = 0.25;
  simulated.p_table = 1e-5;
  simulated.ci_low = 0.2;
  simulated.ci_high = 0.3;
  simulated.simulations = 1000;
  simulated.extreme = 249;
  // The arena of the exact try that ended belongs in the note; the workspace column stays empty
  // because the p-value did not come from it.
  simulated.try_end =
      solver::TryEnd{solver::TryEnd::Kind::kReport, exact::Report::kKeyTableFull, 4194304};
  // No method is set here, yet the method column must read error.
  solver::Result error;
  error.table = 3;
  error.why = solver::Why::kReport;
  error.report = exact::Report::kTooFewColumns;
  EXPECT_EQ(batch::header_line(),
            "table\tp_value\tmethod\tp_table\tci_low\tci_high\tworkspace\tsimulations\tnote\n");
  // Eight tabs remain even when the last columns are empty, so column positions hold.
  EXPECT_EQ(batch::format_line(exact), "1\t0.125\texact\t1.5e-300\t\t\t400000\t\t\n");
  // The count in extreme has no column of its own.
  EXPECT_EQ(batch::format_line(simulated),
            "12\t0.25\tmonte-carlo\t1e-05\t0.2\t0.3\t\t1000\tcode 6 at 4194304 words\n");
  EXPECT_EQ(batch::format_line(error),
            "3\t\terror\t\t\t\t\t\tcode 4: NCOL must be greater than 1.0.\n");
}

}  // namespace
}  // namespace batch_test
