// A sum of doubles that carries its rounding error beside it. Internal to simulate/.
#pragma once

#include <cmath>

namespace simulate::detail {

// A sum with its rounding error carried beside it (Neumaier 1974).
class CompensatedSum {
 public:
  void add(double term) {
    const double t = sum_ + term;
    error_ += std::fabs(sum_) >= std::fabs(term) ? (sum_ - t) + term : (term - t) + sum_;
    sum_ = t;
  }
  double value() const { return sum_ + error_; }

 private:
  double sum_ = 0.0;
  double error_ = 0.0;
};

}  // namespace simulate::detail
