// The carving of the arena for one call.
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
//     double       pastval[2 * LDSTP];             // node store: an entry record per 2 doubles
//     int32        stpblock[6 * LDSTP];            // gathered past values (2 LDSTP), chain
//                                                  // (LDSTP), unused (3 LDSTP: LDKEY stays)
//     double       longbound[2 * LDKEY], shortbound[2 * LDKEY], chioffset[2 * LDKEY];
//     int32        cachekey[2 * LDKEY];            // bound cache, valid for one stage
//   };
#pragma once

#include <cstdint>

#include "exact/arena.hpp"
#include "exact/vorlak.hpp"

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
