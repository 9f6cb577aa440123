// The text of vorlak --help: every option with its default.
#include <string>

#include "batch/options.hpp"

namespace batch {

using solver::kDefaultMaxWorkspace;
using solver::kDefaultMaxWork;
using solver::kDefaultSimulations;
using solver::kDefaultSeed;

// Builds the whole text in one expression and returns it without printing, so the caller picks the
// stream and the exit status. The last line already ends in a newline. default_jobs is a parameter
// because the number of cores depends on the machine, while the other inserted defaults are
// constants of the solver. It is printed as it comes, with no range check: 8 gives "it may run on,
// here 8)". An option that is added, dropped or given another default elsewhere has to be changed
// here by hand, except for the five values that are inserted.
std::string help_text(int default_jobs) {
  // Inserted twice, so it has a name: in the note column's "code 6 at ... words" and as the
  // default of --max-workspace. The second place is followed by the typed text " = 2^22", which is
  // right only while the constant is 4194304; change the constant and that power together. The
  // note column's text shows the default even when the run is given another --max-workspace, since
  // this function sees no parsed options.
  const std::string max_workspace = std::to_string(kDefaultMaxWorkspace);
  // Goes into the --max-work entry, where the literal after it adds the comma and the line end.
  // The next line's "about ten seconds of one core" is typed text and does not follow from the
  // number: when kDefaultMaxWork changes, that time has to be measured again and rewritten.
  const std::string max_work = std::to_string(kDefaultMaxWork);
  // Stands last on its line in the --simulations entry, with only the closing parenthesis after
  // it, so a longer or shorter number moves no other text. The interval's 99 % in the ci_low entry
  // is typed separately and does not depend on this count.
  const std::string simulations = std::to_string(kDefaultSimulations);
  // The --seed entry promises that a result depends only on the seed, the table's number and B. By
  // that promise a new default seed, like a new default B, changes the estimates of runs that name
  // neither option, so it is a change of output and not only of this text.
  const std::string seed = std::to_string(kDefaultSeed);
  // Adjacent literals are joined by the compiler before any + is applied, so each + must have a
  // std::string on one side: two literals with a + between them would not compile, which is why
  // the values above are strings already. Some defaults are typed into the text and follow no
  // constant: 5,80,1 for --hybrid, 200000 words for the first arena, 0.95 for --conf-level and 1G
  // for --max-memory. Descriptions start after 25 characters, and continuation lines carry 25
  // blanks to stay under them; a new option should keep that column.
  return "Usage: vorlak [OPTION]... [FILE]...\n"
         "Fisher's exact test for every table in the FILEs (standard input when no FILE is\n"
         "given, or for a FILE -), and a Monte Carlo estimate with its error where the exact\n"
         "computation cannot finish within its budget.\n"
         "\n"
         "Input: each table is NROW NCOL followed by its cells row by row; blanks and line ends\n"
         "are free, tables follow one another, and a line whose first non-blank character is #\n"
         "is a comment. With --csv, each FILE is one table in CSV, its delimiter the one of\n"
         "comma, tab and semicolon that its first line holds most often outside quotes.\n"
         "Output: a header line, then one tab-separated line per table, in input order:\n"
         "  table          its number, from 1 on over all the FILEs\n"
         "  p_value        PRE (the p-value) or the Monte Carlo estimate, within [0, 1]\n"
         "  method         exact, hybrid, monte-carlo or error\n"
         "  p_table        PRT, the observed table's probability (with the package's tie\n"
         "                 factor, so it may exceed 1 by about 3.5e-7)\n"
         "  ci_low, ci_high  the 99 % interval of a Monte Carlo estimate\n"
         "  workspace      arena words of an exact or hybrid result\n"
         "  simulations    B, the random tables of a Monte Carlo estimate\n"
         "  note           empty, or why: the package's report (code N: MESSAGE), a check of\n"
         "                 the input, or what ended the exact try (code 6 at " +
         max_workspace +
         " words)\n"
         "With --statistics, after the note (empty where they do not apply): odds_ratio (a d /\n"
         "(b c)), conditional_odds_ratio, odds_ratio_low, odds_ratio_high (2 x 2 tables only),\n"
         "chi2 (Pearson's X2), df, chi2_p_value, g2 (likelihood ratio), g2_p_value; with\n"
         "--source, last: source, the file and line where the table starts (- for standard\n"
         "input).\n"
         "\n"
         "Method:\n"
         "  --exact                the exact p-value (EXPLIM = 0); the default\n"
         "  --hybrid[=E,P,M]       the hybrid approximation, criteria EXPLIM,PCTLIM,MINLIM\n"
         "                         (default 5,80,1); the last of --exact, --hybrid and\n"
         "                         --simulate wins\n"
         "  --simulate             Monte Carlo for every table (default: only for a table\n"
         "                         whose exact try cannot finish)\n"
         "  --no-fallback          a table whose exact try cannot finish keeps its error line\n"
         "                         (default: Monte Carlo; a 2 x 2 table gets its exact\n"
         "                         hypergeometric p-value either way)\n"
         "  --round                round fractional cells to whole numbers as the package does\n"
         "                         (default: a fractional cell gives an error line)\n"
         "  --alternative ALT      two-sided, less (P(X <= a)) or greater (P(X >= a)), a the\n"
         "                         (1,1) cell: one tail of the hypergeometric sum, for 2 x 2\n"
         "                         tables only; another table gets an error line (default\n"
         "                         two-sided)\n"
         "Statistics:\n"
         "  --statistics           the statistics columns above (default: off)\n"
         "  --conf-level L         level of the odds ratio's interval, above 0 and below 1; a\n"
         "                         one-sided bound with a one-sided --alternative (default\n"
         "                         0.95)\n"
         "Budget of the exact try, the same on every machine unless --max-seconds is given:\n"
         "  --workspace WORDS      one arena of WORDS 32-bit words (1 to 2^28), no retries\n"
         "                         (default: 200000 words, then the retries below)\n"
         "  --max-workspace WORDS  a try ending in code 6, 7 or 40 is made again with twice\n"
         "                         the arena, up to WORDS words (default " +
         max_workspace +
         " = 2^22)\n"
         "  --max-work UNITS       work units of one try (default " +
         max_work +
         ",\n"
         "                         at most about ten seconds of one core here)\n"
         "  --max-seconds S        seconds of one table's tries (default: no limit); the\n"
         "                         output then depends on the machine and its load\n"
         "  --max-memory BYTES     bytes of the large arenas in use at once (K, M, G: KiB,\n"
         "                         MiB, GiB); the other workers wait (default 1G)\n"
         "Monte Carlo:\n"
         "  --simulations B        random tables of an estimate (default " +
         simulations +
         ")\n"
         "  --seed S               seed of the random tables; a result depends only on the\n"
         "                         seed, the table's number and B (default " +
         seed +
         ")\n"
         "Input and run:\n"
         "  --csv                  each FILE is one table in CSV; a first row or column that\n"
         "                         holds no number is a header or row names (default: the\n"
         "                         table format above)\n"
         "  --header               with --csv, the first row is a header (default: when it\n"
         "                         holds no number)\n"
         "  --row-names            with --csv, the first column is row names (default: when\n"
         "                         it holds no number)\n"
         "  --delimiter C          with --csv, the field delimiter: one character, or tab\n"
         "                         (default: comma, tab or semicolon, as the first line shows)\n"
         "  --source               a last column, source: FILE:LINE where each table starts,\n"
         "                         FILE - for standard input; with --csv, the line of the\n"
         "                         first record (default: off)\n"
         "  --jobs N               compute N tables at once (default: the number of cores\n"
         "                         it may run on, here " +
         std::to_string(default_jobs) +
         ")\n"
         "  --threads-per-table N  threads one table may use, of those the other tables leave\n"
         "                         idle; the output is the same for every N (default: every\n"
         "                         core, 1 for one thread)\n"
         "  --progress             a progress line on standard error (default: while it is a\n"
         "                         terminal)\n"
         "  --quiet                no progress line (default: see --progress)\n"
         "  -V, --version          print the version and exit\n"
         "  -h, --help             print this text and exit\n"
         "\n"
         "Exit status: 0 when every table got a p-value, 1 when some table got an error line,\n"
         "2 for malformed input or a failed read or write (named on standard error, after the\n"
         "lines of the tables before it), a command line that cannot be run, or memory or\n"
         "threads that cannot be had; 128 + N when signal N (TERM, INT, HUP) ended the run,\n"
         "after the lines that were ready.\n";
}

}  // namespace batch
