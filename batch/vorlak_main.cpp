// vorlak: the exact-test package over many tables, for scripts and pipes. Reads the tables of the
// files named (or of standard input), computes them on all cores and writes one line per table
// in input order; see help_text for the formats and the exit status.
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "batch/options.hpp"
#include "batch/ordered_pool.hpp"
#include "batch/table_reader.hpp"

namespace {

constexpr int kAllSolved = 0;
constexpr int kSomeRefused = 1;
constexpr int kBadInput = 2;

int core_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// Feeds the tables of one input to the pool; returns the tables read so far over the run.
std::int64_t read_input(std::istream& in, const std::string& name, std::int64_t tables_before,
                        std::int64_t cell_limit, batch::OrderedPool& pool) {
  batch::TableReader reader(in, name, tables_before, cell_limit);
  batch::Table table;
  while (reader.next(table)) pool.submit(std::move(table));
  return reader.tables_read();
}

std::int64_t read_file(const std::string& name, std::int64_t tables_before,
                       std::int64_t cell_limit, batch::OrderedPool& pool) {
  if (name == "-") return read_input(std::cin, "-", tables_before, cell_limit, pool);
  std::error_code error;
  if (std::filesystem::is_directory(name, error)) {
    throw batch::InputError(name, "is a directory");
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) throw batch::InputError(name, std::string("cannot open: ") + std::strerror(errno));
  return read_input(file, name, tables_before, cell_limit, pool);
}

int run(const batch::Options& options) {
  batch::OrderedPool pool(options.jobs, options.criteria, options.policy, std::cout);
  const std::int64_t cell_limit = batch::limit_cells(options.policy.max_words);
  const std::vector<std::string> stdin_only = {"-"};
  const std::vector<std::string>& files = options.files.empty() ? stdin_only : options.files;
  std::int64_t tables = 0;
  try {
    for (const std::string& name : files) tables = read_file(name, tables, cell_limit, pool);
  } catch (const batch::InputError& error) {
    pool.finish();
    std::cerr << "vorlak: " << error.what() << '\n';
    return kBadInput;
  }
  pool.finish();
  return pool.any_error() ? kSomeRefused : kAllSolved;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  batch::Options options;
  try {
    options = batch::parse_options(args, core_count());
  } catch (const batch::UsageError& error) {
    std::cerr << "vorlak: " << error.what() << "\nTry 'vorlak --help'.\n";
    return kBadInput;
  }
  if (options.help) {
    std::cout << batch::help_text(core_count());
    return kAllSolved;
  }
  try {
    const int status = run(options);
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "vorlak: cannot write the output\n";
      return kBadInput;
    }
    return status;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "vorlak: " << error.what() << '\n';
    return kBadInput;
  }
}
