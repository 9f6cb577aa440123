// The computation of tessaro_meter: tessaro's own dialogue (the tessaro_dialogue objects, read by
// the same run-time through the same input filter) with VORLAK under a bound on the work of the
// whole run. tessaro_fuzzer runs it on an input before it runs tessaro: a run whose tables,
// together, need more than kWorkBound units of the package's work meter ends here with
// kHeavyStatus, and the fuzzer leaves the input alone. The count of work is the same in every
// build and on every machine, so which inputs are heavy does not depend on the machine's speed,
// and every run that tessaro is given ends well within the fuzzer's time limit unless it loops.
//
// The computation is VORLAK's own (vorlak_in on an arena of WKSIZE words), so a table that ends
// in a report here ends in the same report in tessaro.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dialogue/computation.hpp"
#include "exact/vorlak.hpp"
#include "fuzz/work_meter.hpp"

namespace {

struct Meter {
  std::vector<std::int32_t> arena = std::vector<std::int32_t>(exact::WKSIZE);
  exact::State state{exact::WKSIZE};
  std::int64_t spent = 0;  // work of the tables computed so far in this run
};

Meter& meter() {
  static Meter instance;
  return instance;
}

[[noreturn]] void end_heavy(std::int32_t NROW, std::int32_t NCOL, std::int64_t spent) {
  std::fprintf(stderr,
               "tessaro_meter: heavy: the work of the run passed %" PRId64
               " units in a %d x %d table (%" PRId64 " before it)\n",
               fuzz::kWorkBound, int{NROW}, int{NCOL}, spent);
  std::exit(fuzz::kHeavyStatus);
}

}  // namespace

namespace dialogue {

void compute(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
             std::int32_t LDTABL, double EXPLIM, double PCTLIM, double MINLIM, double& PRT,
             double& PRE) {
  Meter& m = meter();
  exact::StopCondition stop;
  stop.max_work = fuzz::kWorkBound - m.spent;  // at least 1: a finished computation stays below it
  try {
    exact::vorlak_in(m.arena, m.state, NROW, NCOL, TABLE, LDTABL, EXPLIM, PCTLIM, MINLIM, PRT, PRE,
                     &stop);
  } catch (const exact::Stopped&) {
    end_heavy(NROW, NCOL, m.spent);
  }
  m.spent += exact::last_work(m.state).work;
}

}  // namespace dialogue
