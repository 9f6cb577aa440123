// The one computation of each problem, kept apart from the dialogue so that a program can link
// the dialogue with another computation: tessaro links VORLAK itself (computation.cpp), and the
// tessaro fuzzer's work meter links VORLAK under a bound on the work of the whole run, so that it
// reads its input through exactly this dialogue and the run-time.
#pragma once

#include <cstdint>
#include <span>

namespace dialogue {

// VORLAK's arguments and contract: PRT and PRE are written on success, and a failure of the
// computation throws exact::VorlakError.
void compute(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
             std::int32_t LDTABL, double EXPLIM, double PCTLIM, double MINLIM, double& PRT,
             double& PRE);

}  // namespace dialogue
