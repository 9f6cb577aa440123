// vorlak: the exact-test package over many tables, for scripts and pipes. Reads the tables of the
// files named (or of standard input), computes them on all cores and writes a header and one line
// per table in input order; see help_text for the formats and the exit status.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "batch/csv_reader.hpp"
#include "batch/input.hpp"
#include "batch/options.hpp"
#include "batch/ordered_pool.hpp"
#include "batch/output.hpp"
#include "batch/progress.hpp"
#include "batch/stop_signals.hpp"
#include "batch/table_reader.hpp"
#include "exact/vorlak.hpp"
#include "ground/cores.hpp"

namespace {

enum class Status : int {
  kAllAnswered = 0,  // every table got a p-value
  kSomeRefused = 1,  // some table got an error line
  kFailed = 2,       // malformed input, a failed read or write, options, memory
};

// The exit status of a run that signal N ended: 128 + N, what a shell shows for a process that
// the signal killed.
constexpr int kSignalStatusBase = 128;

// Allocations from this size up (every arena beyond the fixed one, with its state) are mapped
// on their own and unmapped when freed. Without a fixed threshold the C library raises it after
// the first such free and keeps the freed arenas of every thread, so that the process holds
// memory that --max-memory counts as given back.
constexpr int kMappedFromBytes = 1 << 20;

// The cores that the process may run on, at most the most jobs.
int core_count() { return std::min(ground::usable_cores(), batch::kMaxJobs); }

// Feeds the tables of one input to the pool; returns the tables read so far over the run.
std::int64_t read_tables(const std::string& name, std::int64_t tables_before,
                         const batch::Options& options, batch::OrderedPool& pool) {
  batch::InputSource in(name);
  const batch::Settings& s = options.settings;
  const batch::ReaderLimits limits{
      .cell_limit = exact::max_cells(s.workspace.value_or(s.max_workspace)),
      .round = s.round,
      .source = options.source};
  if (options.format == batch::InputFormat::kCsv) {
    pool.submit(batch::read_csv(in, tables_before + 1, options.csv, limits));
    return tables_before + 1;
  }
  batch::TableReader reader(in, tables_before, limits);
  batch::Table table;
  while (reader.next(table)) pool.submit(std::move(table));
  return reader.tables_read();
}

bool shows_progress(batch::ProgressMode mode) {
  switch (mode) {
    case batch::ProgressMode::kShown:
      return true;
    case batch::ProgressMode::kHidden:
      return false;
    case batch::ProgressMode::kTerminal:
      break;
  }
  return ::isatty(STDERR_FILENO) == 1;
}

std::string message_of(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return "unknown failure";
  }
}

// Standard error with the system's own calls: whole, from any thread, with no buffer left at exit.
void write_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(STDERR_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

std::string signal_message(int number) {
  return "vorlak: stopped by " + std::string(batch::signal_name(number)) + "\n";
}

// On the watch's thread: the lines ready go out, the progress line is cleared, and the process
// ends at once, its other threads with it (none of them is writing then).
[[noreturn]] void end_on_signal(int number, batch::OrderedPool& pool,
                                std::optional<batch::ProgressLine>& progress) {
  std::string message;
  try {
    pool.interrupt();
  } catch (const std::exception& error) {
    message = "vorlak: " + std::string(error.what()) + "\n";
  }
  if (progress) progress->stop();
  write_error(message + signal_message(number));
  ::_exit(kSignalStatusBase + number);
}

// Ends the watch before the pool and the progress line that its handler uses are gone.
struct WatchEnd {
  batch::StopSignals& signals;
  ~WatchEnd() { signals.stop(); }
};

// The lines of every table before a fault are written before the fault is named. Returns the
// exit status.
int run(const batch::Options& options, batch::StopSignals& signals) {
  batch::OutputSink out(STDOUT_FILENO);
  std::exception_ptr failure;
  bool any_error = false;
  try {
    const batch::ExtraColumns columns{.statistics = options.settings.statistics,
                                      .source = options.source};
    batch::OrderedPool pool(options.jobs, options.settings, out, columns);
    std::optional<batch::ProgressLine> progress;
    if (shows_progress(options.progress)) progress.emplace(pool, STDERR_FILENO);
    out.write(batch::header_line(columns));
    const WatchEnd watch_end{signals};
    signals.watch([&pool, &progress](int number) { end_on_signal(number, pool, progress); });
    const std::vector<std::string> stdin_only = {"-"};
    const std::vector<std::string>& files = options.files.empty() ? stdin_only : options.files;
    try {
      std::int64_t tables = 0;
      for (const std::string& name : files) tables = read_tables(name, tables, options, pool);
    } catch (...) {
      failure = std::current_exception();
    }
    try {
      pool.finish();
    } catch (...) {
      // A failure of a worker or of the output before the reader's own comes first.
      failure = std::current_exception();
    }
    any_error = pool.any_error();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // The lines taken for writing before a failure go out (once more fails only a failed output).
  try {
    out.flush();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) write_error("vorlak: " + message_of(failure) + "\n");
  // A signal after the watch ended still ends the run as a signal does.
  if (const int number = signals.take_signal(); number != 0) {
    write_error(signal_message(number));
    return kSignalStatusBase + number;
  }
  const Status status = failure     ? Status::kFailed
                        : any_error ? Status::kSomeRefused
                                    : Status::kAllAnswered;
  return static_cast<int>(status);
}

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  batch::Options options;
  try {
    options = batch::parse_options(args, core_count());
  } catch (const batch::UsageError& error) {
    std::cerr << "vorlak: " << error.what() << "\nTry 'vorlak --help'.\n";
    return static_cast<int>(Status::kFailed);
  }
  if (options.help || options.version) {
    std::cout << (options.help ? batch::help_text(core_count()) : batch::version_text());
    std::cout.flush();
    return static_cast<int>(std::cout ? Status::kAllAnswered : Status::kFailed);
  }
  // Before any thread starts, so that every thread has the stop signals blocked.
  std::optional<batch::StopSignals> signals;
  try {
    signals.emplace();
  } catch (const std::system_error& error) {
    std::cerr << "vorlak: " << error.what() << '\n';
    return static_cast<int>(Status::kFailed);
  }
  return run(options, *signals);
}
