// The workspace arena: WKSIZE 32-bit words numbered from 1, with an integer view (integer w is
// word w) and a double view (double k is words 2k - 1 and 2k, so every double starts at an odd
// word). work_alloc hands out the arrays of one call in a fixed order, from word 1 each time;
// nothing is cleared, and the routines that use an array say how they initialise it.
//
// Layout of one call (m = max(NROW, NCOL), n = min(NROW, NCOL), k = NROW + NCOL + 1):
//
//   struct Arena {
//     double       logfact[ntot + 1];              // ln(k!), k = 0..ntot
//     int32        coltot[m], rowtot[m], keymult[m];
//     int32        splitvec[n], childvec[n];
//     int32        iscratch[max(5k + 2km, 7m + 800)]; // the two path bounds' integer scratch
//     double       dscratch[max(m + 401, k)];      // ... and their double scratch
//     // LDKEY = words left / (10 * STKMUL + 18), LDSTP = STKMUL * LDKEY
//     int32        keytab[2 * LDKEY], slotroot[2 * LDKEY];   // node store, one half per stage
//     double       pastval[2 * LDSTP];
//     int32        stpblock[6 * LDSTP];            // pastcnt x2, chain x2, downlink, uplink
//     double       longbound[2 * LDKEY], shortbound[2 * LDKEY], chioffset[2 * LDKEY];
//     int32        cachekey[2 * LDKEY];            // bound cache, valid for one stage
//   };
#pragma once

#include <cstdint>
#include <span>

namespace exact {

// LDSTP / LDKEY: past-value entries per hash slot of the node store.
inline constexpr std::int32_t kStkMul = 120;
// Words that one unit of LDKEY takes over arrays 9 to 16: 18 LDKEY + 10 LDSTP.
inline constexpr std::int32_t kWordsPerKey = 10 * kStkMul + 18;

// Element kinds of an allocation, by their word-size codes.
enum class Kind : std::int32_t { kInteger = 2, kDouble = 4 };

// Returns the 1-based index, in the view of its kind, of a new array of count elements, and
// moves nextfree past it; a double array skips an even first word. Raises code 40 when the array
// would reach past word size. count is 64-bit so that no total or count can wrap.
std::int32_t work_alloc(std::int32_t size, std::int32_t& nextfree, std::int64_t count,
                        Kind kind);

// The two views of an arena of words (its first word 8-byte aligned).
class ArenaViews {
 public:
  explicit ArenaViews(std::span<std::int32_t> words);
  // count integers from word index (1-based).
  std::span<std::int32_t> integers(std::int32_t index, std::int32_t count) const;
  // count doubles from double index (1-based).
  std::span<double> doubles(std::int32_t index, std::int32_t count) const;

 private:
  std::span<std::int32_t> words_;
};

}  // namespace exact

namespace exact {

// Where one call's sixteen arrays lie: the index each work_alloc returned (in the view of its
// kind), its count, and nextfree after it.
struct ArenaLayout {
  struct Array {
    std::int32_t index;
    std::int32_t count;
    std::int32_t nextfree_after;
  };
  Array logfact, coltot, rowtot, keymult, splitvec, childvec, iscratch, dscratch;
  Array keytab, slotroot, pastval, stpblock, longbound, shortbound, chioffset, cachekey;
  std::int32_t LDKEY;
  std::int32_t LDSTP;
};

// Lays out a call for an NROW x NCOL table of total ntot in an arena of size words. Raises code
// 40 when arrays 1 to 8 do not fit, or when the words left give no slot at all (LDKEY = 0).
ArenaLayout lay_out_arena(std::int32_t size, std::int32_t NROW, std::int32_t NCOL,
                          std::int64_t ntot);

}  // namespace exact
