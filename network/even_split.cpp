// The even-split case of the longest-path bound. Dividing one total g_j over nh parts as evenly
// as possible (each part gets the quotient or the quotient plus one) is the division of smallest
// cost sum ln(x!) for that total. When these divisions can be arranged so that part i receives
// h_i in all, the table they form is a completion of smallest cost. Every part receives the sum
// S of the quotients in any case, plus one unit from each total whose remainder it shares in; the
// arrangement exists exactly when, for every k, the k largest parts together need no more than
// k S plus the units that k parts can draw, atleast[1] + ... + atleast[k].
#include <cstddef>

#include "numeric/log_factorials.hpp"
#include "network/path_bounds.hpp"

namespace network {

using numeric::lf;

namespace {

// Splits every g_j into share * nh + extra and counts in atleast[k] the totals whose remainder
// is at least k; returns S, the sum of the shares.
std::int32_t divide_evenly(std::int32_t nh, OneBased<const std::int32_t> g, std::int32_t ng,
                           OneBased<std::int32_t> atleast, OneBased<std::int32_t> share,
                           OneBased<std::int32_t> extra) {
  for (std::int32_t k = 1; k <= nh - 1; ++k) atleast[k] = 0;
  std::int32_t shares = 0;
  for (std::int32_t j = 1; j <= ng; ++j) {
    share[j] = g[j] / nh;
    extra[j] = g[j] - nh * share[j];
    shares = shares + share[j];
    if (extra[j] > 0) atleast[extra[j]] = atleast[extra[j]] + 1;
  }
  for (std::int32_t k = nh - 2; k >= 1; --k) atleast[k] = atleast[k] + atleast[k + 1];
  return shares;
}

// Whether the largest parts of h (ascending) can be met, taken largest first.
bool arrangement_exists(std::int32_t nh, OneBased<const std::int32_t> h, std::int32_t shares,
                        OneBased<const std::int32_t> atleast) {
  // After k parts: k S + atleast[1] + ... + atleast[k] less the k largest parts.
  std::int32_t slack = 0;
  for (std::int32_t i = nh; i >= 2; --i) {
    slack = slack + shares + atleast[nh + 1 - i] - h[i];
    if (slack < 0) return false;
  }
  return true;
}

}  // namespace

void even_split(std::span<const std::int32_t> hvec, std::span<const std::int32_t> gvec,
                double& value, bool& found, std::span<const double> logfact,
                OneBased<std::int32_t> atleast, OneBased<std::int32_t> share,
                OneBased<std::int32_t> extra) {
  const OneBased<const std::int32_t> h(hvec);
  const OneBased<const std::int32_t> g(gvec);
  const std::int32_t nh = h.size();
  const std::int32_t ng = g.size();
  const std::int32_t shares = divide_evenly(nh, g, ng, atleast, share, extra);
  if (!arrangement_exists(nh, h, shares, atleast)) return;
  for (std::int32_t j = 1; j <= ng; ++j) {
    value = (static_cast<double>(extra[j]) * lf(logfact, share[j] + 1) + value) +
            static_cast<double>(nh - extra[j]) * lf(logfact, share[j]);
  }
  found = true;
}

}  // namespace network
