#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "compute/exact_moments.h"

namespace sarnel {
namespace {

using exact_moments::OneSequence;
using exact_moments::TwoSequences;

// Central sums of values whose exponents lie hundreds of binades apart, with products of both signs:
// each the exact value rounded once (worked out in rational arithmetic), after its scale.
TEST(ExactMoments, CentralSumsOfWidelyScaledValuesAreTheExactOnesRounded) {
    {
        TwoSequences t(false);
        t.take(-4.617908111104081e-36, -0.6440626473331802);
        t.take(-6.178233029857556e-49, 1.2387898602147327);
        t.take(-1.2106548074049475e-142, -0.5925483824403062);
        double xy = 0, xx = 0, yy = 0;
        t.central(0, 0, xy, xx, yy);
        EXPECT_EQ(xy, 0x1.fa9bb9df9ce3ap-119);
    }
    {
        TwoSequences t(true);
        const double xs[] = {1e300, -1e300, 3.0, 5e-324}, ys[] = {-2.0, 0.5, 1e300, -7.0};
        for (int i = 0; i < 4; ++i) t.take(xs[i], ys[i]);
        double xy = 0, xx = 0, yy = 0;
        t.central(0, 0, xy, xx, yy);
        EXPECT_EQ(xy, -0x1.7e43c8800759cp+994);
        // Beyond the doubles unscaled; scaled by 2^-2000, a double.
        EXPECT_EQ(xx, std::numeric_limits<double>::infinity());
        t.central(1000, 0, xy, xx, yy);
        EXPECT_EQ(xx, 0x1.1d672e2852fe0p-6);
    }
    {
        OneSequence o(4);
        for (double v : {1e-200, 3e100, -7.5, 0x1p-1074, 1e15 + 1}) o.take(v);
        double m[3];
        o.central(100, m);
        EXPECT_EQ(m[0], 0x1.2cffcc241d884p+467);
        EXPECT_EQ(m[1], 0x1.35a26ca524ac8p+700);
        EXPECT_EQ(m[2], 0x1.cc14ae440f234p+933);
    }
    {
        // Values that are all equal: exact zeros; small integers: the moments themselves.
        OneSequence equal(4), small(4);
        for (int i = 0; i < 5; ++i) equal.take(0.1);
        for (double v : {1.0, 2.0, 3.0, 10.0}) small.take(v);
        double m[3];
        equal.central(0, m);
        EXPECT_EQ(m[0], 0.0);
        EXPECT_EQ(m[1], 0.0);
        EXPECT_EQ(m[2], 0.0);
        small.central(0, m);
        EXPECT_EQ(m[0], 50.0);
        EXPECT_EQ(m[1], 180.0);
        EXPECT_EQ(m[2], 1394.0);
    }
}

}  // namespace
}  // namespace sarnel
