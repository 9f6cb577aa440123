// Tables that several tests and the benchmarks share, by name, with what is known of them. The
// fractions were computed in exact rational arithmetic, by enumerating every table with the
// observed margins.
#pragma once

#include <cmath>

#include "tests/support/tables.hpp"

namespace support {

// Tables whose probability is within this log-scale margin of the observed one count as being
// as extreme, so PRT is the observed probability times exp(kPastTol). Written here and not taken
// from the package, so that a wrong constant in the package shows up in the tests.
inline constexpr double kPastTol = 3.45254e-7;

// |got - want| / |want|.
inline double relative_error(double got, double want) {
  return std::fabs(got - want) / std::fabs(want);
}

// A table with its exact results.
struct KnownTable {
  RowTable table;
  double observed;  // the probability of the observed table
  double pvalue;    // the exact p-value
};

// 2 x 2: no table with these margins is more probable than the observed.
inline const KnownTable kTwoByTwo{{2, 2, {1, 2, 3, 4}}, 1.0 / 2.0, 1.0};
// 2 x 3 with a zero cell in each row.
inline const KnownTable kTwoByThree{{2, 3, {1, 2, 0, 3, 0, 4}}, 1.0 / 30.0, 2.0 / 15.0};
inline const KnownTable kThreeByThree{
    {3, 3, {2, 0, 1, 1, 3, 0, 0, 1, 2}}, 3.0 / 350.0, 13.0 / 70.0};
// 2 x 3 with a total of 65. With the console's criteria the hybrid estimates part of it: its
// published result is 0.393146 to six decimals.
inline const KnownTable kTotal65{{2, 3, {10, 12, 8, 9, 11, 15}},
                                 1475836886381.0 / 72515575122196.0,
                                 7370202378050.0 / 18128893780549.0};

// 4 x 13, as published, with the hybrid's result 0.799405 under the console's criteria.
inline const RowTable kFourByThirteen{
    4, 13, {0, 1, 1, 1, 2, 2, 1, 0, 0, 1, 2, 2, 0, 1, 0, 2, 2, 1, 0, 2, 0, 2, 2, 0, 2, 1,
            2, 1, 0, 1, 2, 0, 0, 2, 0, 1, 1, 0, 2, 1, 1, 0, 2, 2, 1, 0, 1, 0, 0, 2, 1, 1}};

// 5 x 7, as published: with the hybrid off it ends in code 6 in the fixed arena and is solved
// with twice its words, at an exact p-value of kFiveBySevenPvalue within kFiveBySevenTolerance.
inline const RowTable kFiveBySeven{5, 7, {1, 2, 2, 1, 1, 0, 1,  //
                                          2, 0, 0, 2, 3, 0, 0,  //
                                          0, 1, 1, 1, 2, 7, 3,  //
                                          1, 1, 2, 0, 0, 0, 1,  //
                                          0, 1, 1, 1, 1, 0, 0}};
inline constexpr double kFiveBySevenPvalue = 0.0393;
inline constexpr double kFiveBySevenTolerance = 5e-5;  // the rounding of the published value

// A total beyond what the fixed arena can lay out: code 40.
inline const RowTable kTotalBeyondArena{2, 2, {99990, 5, 3, 2}};

}  // namespace support
