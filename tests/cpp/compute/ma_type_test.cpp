#include "compute/indicators/trend/ma_type.h"

#include <gtest/gtest.h>

#include "compute/indicators/hilbert/hilbert.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/kama.h"
#include "compute/indicators/trend/ma.h"
#include "compute/kernels.h"
#include "core/error.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;

TEST(MaByType, EachCodeIsItsAverage) {
    const auto x = testing::random_walk(200, 1);
    const std::uint64_t n = 7;
    const std::vector<double> want[] = {
        kernels::rolling_mean(x, n), ma::ema(x, n),       ma::wma(x, n),
        cascade::dema(x, n),         cascade::tema(x, n), cascade::trima(x, n),
        kama::kama(x, n),            hilbert::mama(x, 0.5, 0.05, 0), cascade::t3(x, n, 0.7),
    };
    for (exec::MaType code = 0; code < exec::kMaTypeCount; ++code)
        EXPECT_TRUE(bit_equal(exec::ma_by_type(x, n, code), want[code])) << code;
}

TEST(MaByType, LookbackIsTheFirstValueRow) {
    const auto x = testing::random_walk(200, 2);
    for (std::uint64_t n : {1u, 2u, 5u, 9u}) {
        for (exec::MaType code = 0; code < exec::kMaTypeCount; ++code) {
            const auto v = exec::ma_by_type(x, n, code);
            std::size_t first = 0;
            while (first < v.size() && std::isnan(v[first])) ++first;
            EXPECT_EQ(first, exec::ma_type_lookback(n, code)) << "n=" << n << " code=" << code;
        }
    }
    EXPECT_EQ(exec::ma_type_lookback(0, 0), 0u);
    EXPECT_EQ(exec::ma_type_lookback(0, 8), 0u);
    EXPECT_EQ(exec::ma_type_lookback(0, 6), 0u);
    EXPECT_EQ(exec::ma_type_lookback(~std::uint64_t{0}, 8), ~std::uint64_t{0});  // saturates
}

TEST(MaByType, CodeAboveEightIsAnInternalError) {
    const std::vector<double> x = {1, 2, 3};
    EXPECT_THROW(exec::ma_by_type(x, 2, 9), InternalError);
    try {
        exec::ma_type_lookback(2, 12);
        FAIL();
    } catch (const InternalError& e) {
        EXPECT_STREQ(e.what(), "internal error: entered unreachable code: matype 12 is rejected by the spec bound");
    }
}

}  // namespace
}  // namespace sarnel
