// The exponential, bit for bit the C library's std::exp, called without its errno wrapper where
// the build found a way to.
//
// On glibc, std::exp reaches the `exp` entry, a wrapper that calls the implementation chosen for
// the processor at load time and then tests the result once more, only to set errno on overflow
// and underflow; the package never reads errno. The older entry __exp_finite calls the same
// implementation directly. The headers no longer declare it, but the library still exports it
// under a symbol version, which the build looks for at configure time (cmake/exp_entry.cmake)
// and passes as TESSARO_EXP_FINITE_VERSION once a run has shown the entry to give std::exp's
// results. Without that macro numeric::exp is std::exp. Inline, so that each call is one direct
// call into the library.
#pragma once

#include <cmath>

#if defined(TESSARO_EXP_FINITE_VERSION)
// C linkage, so that the directive below sees the name as the object file spells it.
extern "C" double tessaro_exp_finite(double x) noexcept;
// Every reference to tessaro_exp_finite becomes one to that version of __exp_finite; the name
// itself is defined nowhere.
__asm__(".symver tessaro_exp_finite, __exp_finite@" TESSARO_EXP_FINITE_VERSION);
#endif

namespace numeric {

// e^x: the same double as std::exp(x) for every x, subnormal results, infinities, NaN and signed
// zeros included. Whether errno is set on overflow or underflow depends on the library.
inline double exp(double x) {
#if defined(TESSARO_EXP_FINITE_VERSION)
  return tessaro_exp_finite(x);
#else
  return std::exp(x);
#endif
}

}  // namespace numeric
