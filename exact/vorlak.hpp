// The exact-test package. VORLAK computes, for an r x c table of counts, PRT (the probability of
// the observed table) and PRE (Fisher's exact p-value, or its hybrid chi-square approximation
// where the criteria allow) with the network algorithm. It works in one fixed arena of WKSIZE
// 32-bit words and one state beside it, both static: VORLAK is not re-entrant. It never
// allocates and never ends the process; every failure throws exact::VorlakError with the report's
// code and text, and a failed call leaves nothing that a later call depends on.
#pragma once

#include <cstdint>
#include <span>

#include "exact/errors.hpp"

namespace exact {

// Words of the fixed arena.
inline constexpr std::int32_t WKSIZE = 200000;

// TABLE holds cell (i, j), both from 1, at element (j - 1) * LDTABL + i. EXPLIM, PCTLIM and
// MINLIM are the hybrid criteria (the console passes 5, 80 and 1; EXPLIM <= 0 turns the hybrid
// off). PRT and PRE are written only on success.
void VORLAK(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
            std::int32_t LDTABL, double EXPLIM, double PCTLIM, double MINLIM, double& PRT,
            double& PRE);

}  // namespace exact
