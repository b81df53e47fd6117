/*
 * Checks how doubles become 0/1 bytes, one per input, and that empty input gives empty output.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/floats_to_bools.h"

namespace sarnel {
namespace {

TEST(FloatsToBools, OnlyBothZerosAreFalseAndNaNIsTrue) {
    // -1e-300 shows that there is no tolerance around zero.
    const std::vector<double> v = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), 3.0, -1e-300,
                                   std::numeric_limits<double>::infinity()};
    EXPECT_EQ(exec::floats_to_bools(v), (std::vector<std::uint8_t>{0, 0, 1, 1, 1, 1}));
    EXPECT_TRUE(exec::floats_to_bools({}).empty());
}

}  // namespace
}  // namespace sarnel
