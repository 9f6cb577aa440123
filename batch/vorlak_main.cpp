// vorlak: the exact-test package over many tables, for scripts and pipes. Reads the tables of the
// files named (or of standard input), computes them on all cores and writes a header and one line
// per table in input order; see help_text for the formats and the exit status.
#include <malloc.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "batch/csv_reader.hpp"
#include "batch/input.hpp"
#include "batch/options.hpp"
#include "batch/ordered_pool.hpp"
#include "batch/output.hpp"
#include "batch/progress.hpp"
#include "batch/table_reader.hpp"
#include "exact/vorlak.hpp"

namespace {

enum class Status : int {
  kAllAnswered = 0,  // every table got a p-value
  kSomeRefused = 1,  // some table got an error line
  kFailed = 2,       // malformed input, a failed read or write, options, memory
};

// Allocations from this size up (every arena beyond the fixed one, with its state) are mapped
// on their own and unmapped when freed. Without a fixed threshold the C library raises it after
// the first such free and keeps the freed arenas of every thread, so that the process holds
// memory that --max-memory counts as given back.
constexpr int kMappedFromBytes = 1 << 20;

int core_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// Feeds the tables of one input to the pool; returns the tables read so far over the run.
std::int64_t read_tables(const std::string& name, std::int64_t tables_before,
                         const batch::Options& options, batch::OrderedPool& pool) {
  batch::InputSource in(name);
  const batch::Settings& s = options.settings;
  const batch::ReaderLimits limits{
      .cell_limit = exact::max_cells(s.workspace.value_or(s.max_workspace)), .round = s.round};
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

// The lines of every table before a fault are written before the fault is named.
Status run(const batch::Options& options) {
  batch::OutputSink out(STDOUT_FILENO);
  std::exception_ptr failure;
  bool any_error = false;
  try {
    batch::OrderedPool pool(options.jobs, options.settings, out);
    std::optional<batch::ProgressLine> progress;
    if (shows_progress(options.progress)) progress.emplace(pool, STDERR_FILENO);
    out.write(batch::header_line());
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
  if (failure) {
    std::cerr << "vorlak: " << message_of(failure) << '\n';
    return Status::kFailed;
  }
  return any_error ? Status::kSomeRefused : Status::kAllAnswered;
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
  return static_cast<int>(run(options));
}
