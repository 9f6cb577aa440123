// TESSARO's main program: banner, dimensions, table, VORLAK, echo, result, and another problem
// for as long as the user answers y or Y. libf2c's program entry installs the signal handlers,
// connects the units and calls MAIN__; a return from MAIN__ ends the run with status 0.
//
// The dialogue's variables are static and are never reset between problems: a null value or a
// slash in the input leaves a variable with what the previous problem (or the zero start) gave it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "dialogue/computation.hpp"
#include "dialogue/console_io.hpp"
#include "exact/vorlak.hpp"

namespace {

// Cells of TABLE: the largest table the dialogue accepts.
constexpr std::int32_t kMaxCells = 200;

// Status of a run that refused its dimensions.
constexpr int kRefusedStatus = 1;

constexpr std::array<std::string_view, 10> kBanner = {
    "--------- PROGRAM TESSARO (KALDERUP) ----------",
    "     (Brenvolt)",
    "Computes Fisher's exact test probabilities or",
    "a hybrid approximation to Fisher exact test",
    "probabilities for a contingency table using the",
    "network algorithm of Osvan & Trune.",
    "Hybrid probabilities are produced for tables",
    "where 80% of cells have expected values above 5,",
    "and all cells have expected values above 1.",
    "-----------------------------------------------",
};
constexpr std::string_view kDimensionsPrompt = "Enter number of rows and columns: ";
constexpr std::string_view kTablePrompt = "Enter contingency table (row by row):";
constexpr std::string_view kEchoHeading = "Observed contingency table:";
constexpr std::string_view kResultLabel = "The Fisher/hybrid probability for this table is: ";
constexpr std::string_view kAnotherPrompt = "Another problem (y/n)?: ";
constexpr std::string_view kErrorPrefix = "VORLAK ERROR: ";

// Everything the dialogue keeps for the whole run; static, so all zero (the reply NUL) at start.
struct Dialogue {
  std::int32_t NROW;                    // rows typed by the user
  std::int32_t NCOL;                    // columns typed by the user
  std::array<double, kMaxCells> TABLE;  // cell (i, j) at element (j - 1) * NROW + i, as typed
  char reply;                           // first character of the answer to "Another problem"
  double EXPLIM;                        // hybrid criteria, set once before the first problem
  double PCTLIM;
  double MINLIM;
  double PRT;  // written by VORLAK; not shown
  double PRE;  // written by VORLAK; the p-value shown
};
Dialogue state;

void set_criteria() {
  state.EXPLIM = exact::kConsoleCriteria.EXPLIM;
  state.PCTLIM = exact::kConsoleCriteria.PCTLIM;
  state.MINLIM = exact::kConsoleCriteria.MINLIM;
}

void show_banner() {
  for (std::string_view line : kBanner) dialogue::write_list_line(line);
}

void read_dimensions() {
  dialogue::write_prompt(kDimensionsPrompt);
  dialogue::read_integers(state.NROW, state.NCOL);
}

// TABLE holds 200 cells and nothing beyond it may be written. A dimension of zero or below stores
// nothing and is left for VORLAK to refuse; the product is formed in 64 bits so it cannot wrap.
void refuse_oversized_table() {
  if (state.NROW <= 0 || state.NCOL <= 0) return;
  const std::int64_t cells = std::int64_t{state.NROW} * state.NCOL;
  if (cells <= kMaxCells) return;
  std::fprintf(stderr,
               "tessaro: a table of %d rows and %d columns has %lld cells; at most %d fit\n",
               int{state.NROW}, int{state.NCOL}, static_cast<long long>(cells), int{kMaxCells});
  std::exit(kRefusedStatus);
}

std::size_t cell_index(std::int32_t i, std::int32_t j) {
  return static_cast<std::size_t>((j - 1) * state.NROW + i - 1);
}

// Each row is a read of its own, so what follows a row's last value on its line is discarded.
// With NCOL of zero or below a row read takes no value but still consumes a line.
void read_table() {
  dialogue::write_heading(kTablePrompt);
  std::array<double*, kMaxCells> row{};
  const std::int32_t columns = state.NCOL > 0 ? state.NCOL : 0;
  for (std::int32_t i = 1; i <= state.NROW; ++i) {
    for (std::int32_t j = 1; j <= columns; ++j) {
      row[static_cast<std::size_t>(j - 1)] = &state.TABLE[cell_index(i, j)];
    }
    dialogue::read_reals(std::span(row).first(static_cast<std::size_t>(columns)));
  }
}

// A failed computation ends the run here: the report, then the empty STOP (status 0).
void compute_probability() {
  try {
    dialogue::compute(state.NROW, state.NCOL, state.TABLE, state.NROW, state.EXPLIM, state.PCTLIM,
                      state.MINLIM, state.PRT, state.PRE);
  } catch (const exact::VorlakError& error) {
    dialogue::write_error_report(kErrorPrefix, error.code(), error.message());
    dialogue::stop();
  }
}

void echo_table() {
  dialogue::write_list_line({});
  dialogue::write_list_line(kEchoHeading);
  dialogue::write_list_line({});
  std::array<double, kMaxCells> values{};
  const auto columns = static_cast<std::size_t>(state.NCOL);
  for (std::int32_t i = 1; i <= state.NROW; ++i) {
    for (std::int32_t j = 1; j <= state.NCOL; ++j) {
      values[static_cast<std::size_t>(j - 1)] = state.TABLE[cell_index(i, j)];
    }
    dialogue::write_row(std::span(values).first(columns));
  }
}

void show_result() { dialogue::write_result(kResultLabel, state.PRE); }

bool another_problem() {
  dialogue::write_prompt(kAnotherPrompt);
  dialogue::read_character(state.reply);
  return state.reply == 'y' || state.reply == 'Y';
}

}  // namespace

extern "C" int MAIN__() {
  set_criteria();
  do {
    show_banner();
    read_dimensions();
    refuse_oversized_table();
    read_table();
    compute_probability();
    echo_table();
    show_result();
  } while (another_problem());
  return 0;
}
