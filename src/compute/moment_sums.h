// The sums a whole sequence's moments are formed from, in one read of its values: the sums of the
// powers of the present values' deviations from a reference point (for pairs, of both deviations and
// of their products), each within a stated bound of the exact sum, so that the central sums formed from
// them are rounded exactly wherever that bound settles their rounding.
//
// The deviations are exact doubles: the reference point is the mean of the first values where every
// value lies within half of it (the difference of two doubles within a factor of two of each other is
// exact), an integer for whole numbers, else zero. A block of deviations (in the first-level cache) is
// summed on a grid fixed by its largest deviation: each lane's sum starts at 1.5 times a power of two
// far above the block's terms, so that adding a term rounds it to the grid and the rounding is the
// term less the grid's step, formed by one fused multiply-add (or Dekker's product) and gathered
// apart. That is two or three operations a term where a double-double sum takes eight, and the bound
// per term a fixed small part of the grid.
#pragma once

#include <cstdint>

#include "compute/window.h"

namespace sarnel::moment_sums {

// The sums of one sequence (k from 1 to `powers`: x^k), or of pairs (x, y, xy, then xx and yy):
// each hi + lo, within `error` of the exact sum; `count` values (pairs where both are present), and the
// reference points of x and y the deviations are taken from.
struct Sums {
    double hi[5] = {}, lo[5] = {}, error[5] = {};
    std::uint64_t count = 0;
    double point[2] = {};
};

// False where these sums do not apply and the caller's general path takes the values: no value, an
// infinite value or a deviation beyond the doubles, values that are all equal, deviations wider than
// 2^150 or (at their widest) narrower than 2^-150.
bool one(const window::WholeValues& x, int powers, Sums& out);
bool pairs(const window::WholeValues& x, const window::WholeValues& y, bool squares, Sums& out);

}  // namespace sarnel::moment_sums
