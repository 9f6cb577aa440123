/*
 * Forwards one problem's arguments unchanged to exact::VORLAK, which writes PRT and PRE through
 * the caller's references; exceptions propagate uncaught.
 */
#include "dialogue/computation.hpp"

#include "exact/vorlak.hpp"

namespace dialogue {

void compute(std::int32_t NROW, std::int32_t NCOL, std::span<const double> TABLE,
             std::int32_t LDTABL, double EXPLIM, double PCTLIM, double MINLIM, double& PRT,
             double& PRE) {
  exact::VORLAK(NROW, NCOL, TABLE, LDTABL, EXPLIM, PCTLIM, MINLIM, PRT, PRE);
}

}  // namespace dialogue
