#!/usr/bin/env bash
# Builds the vorlak command, the batch and the simulate tests with ThreadSanitizer and runs the
# tests that use several threads: vorlak with --jobs 1, 3 and all cores on thousands of tables,
# the lines of a pipe's tables while its input is open, a write that fails, a run that a signal
# ends, vorlak_in on eight threads at once, solve_many on several threads (also cancelled), one
# table's Monte Carlo draws shared among threads, stopped or not, and one table's exact
# computation on several threads (chunks of every size, stopped by cancel and deadline). A report
# in the test or in a vorlak it starts fails the run. Argument: the build folder (default
# build/tsan).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure_packages.sh g++ cmake make libf2c2-dev librandom123-dev libboost-math-dev \
  libtbb-dev libgtest-dev

dir=${1:-build/tsan}
echo "== $dir: ThreadSanitizer"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTESSARO_SANITIZE=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -g" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread"
cmake --build "$dir" -j "$(bash scripts/build_jobs.sh)" \
  --target batch_tests vorlak simulate_tests solver_tests exact_tests
# halt_on_error makes a report end the process with exitcode, which the tests see as a wrong
# exit status of vorlak or of the test itself; the report itself goes to standard error.
# oneTBB's own synchronisation is invisible to ThreadSanitizer (scripts/tsan.supp says why); the
# command and the solver run one table's stages on it too, so every run takes the suppressions.
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
"$dir/tests/batch/batch_tests" --gtest_brief=1 \
  --gtest_filter='Command.OutputIsTheSameForOneThreeAndAllCores:Command.LinesComeOutWhileTheInputIsStillOpen:Command.AFailedWriteEndsTheRun:Command.AStopSignalLeavesWholeLinesInOrder:Library.ConcurrentCallsAgreeWithVorlak' \
  </dev/null
"$dir/tests/solver_tests" --gtest_brief=1 \
  --gtest_filter='Solve.ManyTablesOnManyThreadsGiveWhatOneSolverGives:Solve.ACancelledRunThrowsStopped' \
  </dev/null
"$dir/tests/simulate_tests" --gtest_brief=1 \
  --gtest_filter='MonteCarlo.SameResultForEveryNumberOfThreads:MonteCarlo.CancelFlag*:MonteCarlo.WorkBoundCutsBToWholeBlocks' \
  </dev/null
"$dir/tests/exact_tests" --gtest_brief=1 \
  --gtest_filter='ParallelStage.SmallChunksGiveTheOutcomeOfOne:ParallelStage.CancelAndDeadlineStopAndLeaveTheStateReusable' \
  </dev/null
