// First passes that read integer, float32 and bool columns as stored give, bit for bit, the values and
// state of the same pass over the float64 image of those columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "compute/indicators/math_ops.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators.h"
#include "compute/indicators/statistic.h"
#include "compute/indicators/trend/ma.h"
#include "compute/indicators/transform.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/indicators/volume.h"
#include "compute/kernels.h"
#include "core/column/widen.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using V = std::vector<double>;
using kernels::InputSpan;

// One input column in every stored kind, from whole numbers around a walk (price-like or volume-like),
// with the kinds' own edges: int64 values past 2**53 and at its ends, float32 NaN, infinities and
// signed zeros, bool bytes other than 0 and 1.
struct Stored {
    // The four vectors have the same length and hold one entry per row, so a test can switch kinds
    // over the same row count by passing another number to span.
    std::vector<std::int64_t> i64;
    std::vector<std::int32_t> i32;
    std::vector<float> f32;
    std::vector<std::uint8_t> b8;

    // One seed drives both the walk and the byte generator, so a column can be rebuilt exactly
    // from its length and seed. The seed's parity matters too: an odd seed leaves the int64 rows
    // near the walk, an even one moves them up by 2**53. Callers that pass 7 + k therefore get
    // small int64 values in slot 0 and huge ones in slot 1.
    explicit Stored(std::size_t len, std::uint32_t seed, double scale) {
        const V walk = testing::random_walk(len, seed);
        std::mt19937_64 gen(seed);
        for (std::size_t i = 0; i < len; ++i) {
            // The scaled walk has to stay within the int32 range, because the cast below is
            // undefined for a double that does not fit. The same whole number goes into both
            // integer columns, apart from the int64 shift.
            const double x = std::round(walk[i] * scale);
            // Above 2**53 doubles are two apart, so an odd row has to be rounded on conversion.
            // With x = 101 the row is 2**53 + 101, halfway between two doubles, and it widens to
            // 2**53 + 100, the one with the even significand. Small rows convert exactly and would
            // not show a wrong rounding.
            i64.push_back(static_cast<std::int64_t>(x) + (seed % 2 == 0 ? (std::int64_t{1} << 53) : 0));
            i32.push_back(static_cast<std::int32_t>(x));
            // Dividing by 3 gives fractions that fill the float's significand, so the float32
            // column is not just the integer columns in another type.
            f32.push_back(static_cast<float>(walk[i] * scale / 3.0));
            // About a quarter of the rows are zero and the others take a byte from 0 to 255. A
            // kernel that widened the byte as a number would read 200 as 200.0 where the image has
            // 1.0.
            b8.push_back(static_cast<std::uint8_t>(gen() % 4 == 0 ? 0 : gen() % 256));
        }
        // The fixed rows below reach index 23, so short columns go without them. A test of length
        // 20, 30 or 40 thus sees no NaN, infinity or int64 limit from here.
        if (len > 40) {
            // The maximum widens up to 2**63, while the minimum in the next row is exactly -2**63.
            // Two neighbouring rows thus span the whole range, which makes differences and window
            // extremes as large as int64 allows.
            i64[17] = std::numeric_limits<std::int64_t>::max();
            i64[18] = std::numeric_limits<std::int64_t>::min();
            i64[19] = (std::int64_t{1} << 53) + 1;
            // NaN, infinity and negative zero sit in adjacent rows, so a window of three or more
            // rows can hold them all at once. The zero equals 0.0 in comparisons, which matters
            // for kernels that may decline zeros.
            f32[21] = std::numeric_limits<float>::quiet_NaN();
            f32[22] = std::numeric_limits<float>::infinity();
            f32[23] = -0.0f;
        }
        // At 70'000 rows this puts an infinity at index 69'991, far from the special rows near the
        // start, so that a late part of a long pass meets a non-finite value as well.
        if (len > 60'000) f32[len - 9] = -std::numeric_limits<float>::infinity();
    }

    // Kinds 1 to 3 are int64, int32 and float32, and any other number gives the bool bytes. The
    // result is a view of this object's vectors, so it must not outlive them or be kept across a
    // change of their size.
    InputSpan span(int kind) const {
        switch (kind) {
            case 1: return std::span<const std::int64_t>(i64);
            case 2: return std::span<const std::int32_t>(i32);
            case 3: return std::span<const float>(f32);
            default: return std::span<const std::uint8_t>(b8);
        }
    }
};

// The float64 image: integers rounded to nearest, floats widened, a bool byte 1.0 unless zero.
V image(const InputSpan& s) {
    // The generic lambda is instantiated for each element type the span can hold, and the bool
    // case is chosen at compile time from that type. The result is a copy of its own, so it stays
    // valid when the column moves. Float NaN, infinities and the sign of zero carry over; a
    // float64 span comes back unchanged.
    return std::visit(
        [](auto v) {
            V out;
            for (auto e : v) {
                if constexpr (std::is_same_v<decltype(e), std::uint8_t>) out.push_back(e != 0 ? 1.0 : 0.0);
                else out.push_back(static_cast<double>(e));
            }
            return out;
        },
        s);
}

::testing::AssertionResult same_pass(const std::optional<FirstPass>& got, const FirstPass& want) {
    // The checks run from the coarsest to the finest: a declined pass fails at once, then the rows
    // are compared, then whether a state exists, and last its contents. A caller that accepts a
    // decline has to test for it before calling this.
    if (!got) return ::testing::AssertionFailure() << "no stored pass";
    // Going through rows() matters because values_pass may place the values in the vector or in
    // the buffer of a FirstPass. Returning r itself keeps the message bit_equal built.
    if (auto r = bit_equal(got->rows(), want.rows()); !r) return r;
    // Presence is compared first so that the dereference of both states below is valid. Two passes
    // without a state are equal once their rows are.
    if (got->state.has_value() != want.state.has_value()) return ::testing::AssertionFailure() << "state presence";
    if (got->state) return bit_equal(*got->state, *want.state);
    return ::testing::AssertionSuccess();
}

// Inputs in slot order: prices then volume; the stored pass over them and the float64 pass over images.
struct Form {
    std::string name;
    // Both functions receive the inputs in the same slots and the same second argument, so their
    // results can be compared directly. An empty optional means the stored kernel declined the
    // input, which is different from a pass with no rows.
    std::function<std::optional<FirstPass>(const std::vector<InputSpan>&, std::uint64_t)> stored;
    std::function<FirstPass(const std::vector<V>&, std::uint64_t)> image;
    std::size_t prices;  // price-like inputs first
    bool volume;         // then one volume
    // The stored pass may give nothing where an input is NaN or infinite (the caller then converts).
    bool refuses_non_finite = false;
    // The stored pass may give nothing where an input is zero, NaN or infinite.
    bool refuses_zero = false;
};

// A kernel without a state: its values as a pass, none when it is not built for the kinds given.
std::optional<FirstPass> values_pass(std::optional<V> v) {
    // A decline is passed on as such and not turned into an empty series, since an empty series is
    // the right answer for a column of length zero. Leaving out the state on both sides lets
    // same_pass compare just the rows.
    if (!v) return std::nullopt;
    return FirstPass{std::move(*v), std::nullopt};
}
// This overload serves the float64 side, where a kernel returns its vector directly and cannot
// decline. Stored kernels that return a plain vector are wrapped in std::optional in the table,
// which selects the overload above instead.
FirstPass values_pass(V v) { return FirstPass{std::move(v), std::nullopt}; }
std::optional<FirstPass> values_pass(std::optional<Buffer<double>> v) {
    // A kernel that returns a Buffer has its values moved into the third member, with the vector
    // left empty, so no copy is made.
    if (!v) return std::nullopt;
    return FirstPass{{}, std::nullopt, std::move(*v)};
}

// Each entry pairs a stored kernel with its float64 counterpart, and both lambdas must use the
// same periods and factors or the comparison means nothing. The trailing values are positional: 3,
// false, true, true for willr reads as three prices, no volume, may decline non-finite input, may
// decline zeros. Left out, the last two are false and any decline fails the test. A new kernel
// needs just an entry here, since the test walks the whole table.
std::vector<Form> forms() {
    return {
        {"ema", [](const auto& in, std::uint64_t s) { return std::optional(ma::ema_first_stored(in[0], 20, s)); },
         [](const auto& in, std::uint64_t s) { return ma::ema_first(in[0], 20, s); }, 1, false},
        {"ema_long", [](const auto& in, std::uint64_t s) { return std::optional(ma::ema_first_stored(in[0], 300, s)); },
         [](const auto& in, std::uint64_t s) { return ma::ema_first(in[0], 300, s); }, 1, false},
        {"smma", [](const auto& in, std::uint64_t s) { return std::optional(ma::smma_first_stored(in[0], 7, s)); },
         [](const auto& in, std::uint64_t s) { return ma::smma_first(in[0], 7, s); }, 1, false},
        {"rsi", [](const auto& in, std::uint64_t s) { return std::optional(oscillators::rsi_first_stored(in[0], 14, s)); },
         [](const auto& in, std::uint64_t s) { return oscillators::rsi_first(in[0], 14, s); }, 1, false},
        {"atr", [](const auto& in, std::uint64_t s) { return volatility::atr_first_stored(in[0], in[1], in[2], 14, s); },
         [](const auto& in, std::uint64_t s) { return volatility::atr_first(in[0], in[1], in[2], 14, s); }, 3, false},
        {"natr", [](const auto& in, std::uint64_t s) { return volatility::natr_first_stored(in[0], in[1], in[2], 5, s); },
         [](const auto& in, std::uint64_t s) { return volatility::natr_first(in[0], in[1], in[2], 5, s); }, 3, false},
        {"obv", [](const auto& in, std::uint64_t s) { return volume::obv_first_stored(in[0], in[1], s); },
         [](const auto& in, std::uint64_t s) { return volume::obv_first(in[0], in[1], s); }, 1, true},
        {"ad",
         [](const auto& in, std::uint64_t s) { return volume::ad_first_stored(in[0], in[1], in[2], in[3], s); },
         [](const auto& in, std::uint64_t s) { return volume::ad_first(in[0], in[1], in[2], in[3], s); }, 3, true},
        {"adosc",
         [](const auto& in, std::uint64_t s) { return volume::adosc_first_stored(in[0], in[1], in[2], in[3], 3, 10, s); },
         [](const auto& in, std::uint64_t s) { return volume::adosc_first(in[0], in[1], in[2], in[3], 3, 10, s); }, 3,
         true},
        {"mfi",
         [](const auto& in, std::uint64_t) -> std::optional<FirstPass> {
             // The lambda spells out its return type because its two returns, nullopt and a
             // FirstPass, have different types and could not be deduced together.
             auto v = momentum::mfi_stored(in[0], in[1], in[2], in[3], 14);
             if (!v) return std::nullopt;
             return FirstPass{std::move(*v), std::nullopt};
         },
         [](const auto& in, std::uint64_t) { return FirstPass{momentum::mfi(in[0], in[1], in[2], in[3], 14), std::nullopt}; },
         3, true},
        {"tr", [](const auto& in, std::uint64_t) { return values_pass(volatility::tr_stored(in[0], in[1], in[2])); },
         [](const auto& in, std::uint64_t) { return values_pass(volatility::tr(in[0], in[1], in[2])); }, 3, false},
        {"bop",
         [](const auto& in, std::uint64_t) { return values_pass(momentum::bop_stored(in[0], in[1], in[2], in[3])); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::bop(in[0], in[1], in[2], in[3])); }, 4, false},
        {"avgprice",
         [](const auto& in, std::uint64_t) { return values_pass(transform::avgprice_stored(in[0], in[1], in[2], in[3])); },
         [](const auto& in, std::uint64_t) { return values_pass(transform::avgprice(in[0], in[1], in[2], in[3])); }, 4,
         false},
        {"medprice", [](const auto& in, std::uint64_t) { return values_pass(transform::medprice_stored(in[0], in[1])); },
         [](const auto& in, std::uint64_t) { return values_pass(transform::medprice(in[0], in[1])); }, 2, false},
        {"typprice",
         [](const auto& in, std::uint64_t) { return values_pass(transform::typprice_stored(in[0], in[1], in[2])); },
         [](const auto& in, std::uint64_t) { return values_pass(transform::typprice(in[0], in[1], in[2])); }, 3, false},
        {"wclprice",
         [](const auto& in, std::uint64_t) { return values_pass(transform::wclprice_stored(in[0], in[1], in[2])); },
         [](const auto& in, std::uint64_t) { return values_pass(transform::wclprice(in[0], in[1], in[2])); }, 3, false},
        {"mom", [](const auto& in, std::uint64_t) { return values_pass(std::optional(momentum::mom_stored(in[0], 10))); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::mom(in[0], 10)); }, 1, false},
        {"roc", [](const auto& in, std::uint64_t) { return values_pass(std::optional(momentum::roc_stored(in[0], 3))); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::roc(in[0], 3)); }, 1, false},
        {"rocp", [](const auto& in, std::uint64_t) { return values_pass(std::optional(momentum::rocp_stored(in[0], 1))); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::rocp(in[0], 1)); }, 1, false},
        {"rocr", [](const auto& in, std::uint64_t) { return values_pass(std::optional(momentum::rocr_stored(in[0], 7))); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::rocr(in[0], 7)); }, 1, false},
        {"rocr100",
         [](const auto& in, std::uint64_t) { return values_pass(std::optional(momentum::rocr100_stored(in[0], 2))); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::rocr100(in[0], 2)); }, 1, false},
        {"sma", [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_mean_stored(in[0], 20)); },
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_mean(in[0], 20)); }, 1, false, true},
        {"sma_short", [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_mean_stored(in[0], 3)); },
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_mean(in[0], 3)); }, 1, false, true},
        {"wma", [](const auto& in, std::uint64_t) { return values_pass(ma::wma_stored(in[0], 20)); },
         [](const auto& in, std::uint64_t) { return values_pass(ma::wma(in[0], 20)); }, 1, false},
        {"sum", [](const auto& in, std::uint64_t) { return values_pass(math_ops::sum_stored(in[0], 30)); },
         [](const auto& in, std::uint64_t) { return values_pass(math_ops::sum(in[0], 30)); }, 1, false},
        {"band_upper",
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_band_stored(in[0], 20, 2.0, true)); },
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_band(in[0], 20, 2.0, true)); }, 1,
         false, true},
        {"band_lower",
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_band_stored(in[0], 5, 1.5, false)); },
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_band(in[0], 5, 1.5, false)); }, 1,
         false, true},
        {"var", [](const auto& in, std::uint64_t) { return values_pass(statistic::var_stored(in[0], 5)); },
         [](const auto& in, std::uint64_t) { return values_pass(statistic::var(in[0], 5)); }, 1, false},
        {"stddev", [](const auto& in, std::uint64_t) { return values_pass(statistic::stddev_stored(in[0], 20, 1.5)); },
         [](const auto& in, std::uint64_t) { return values_pass(statistic::stddev(in[0], 20, 1.5)); }, 1, false},
        // Windows of the block method four blocks side by side, one block at a time, and the doubling.
        {"max", [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_max_stored(in[0], 20)); },
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_max(in[0], 20)); }, 1, false, true},
        {"min_long", [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_min_stored(in[0], 300)); },
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_min(in[0], 300)); }, 1, false, true},
        {"min_short", [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_min_stored(in[0], 5)); },
         [](const auto& in, std::uint64_t) { return values_pass(kernels::rolling_min(in[0], 5)); }, 1, false, true},
        // The extremes four blocks side by side, and one block at a time.
        {"willr", [](const auto& in, std::uint64_t) { return values_pass(momentum::willr_stored(in[0], in[1], in[2], 14)); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::willr(in[0], in[1], in[2], 14)); }, 3, false,
         true, true},
        {"willr_short",
         [](const auto& in, std::uint64_t) { return values_pass(momentum::willr_stored(in[0], in[1], in[2], 5)); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::willr(in[0], in[1], in[2], 5)); }, 3, false,
         true, true},
        {"cci", [](const auto& in, std::uint64_t) { return values_pass(momentum::cci_stored(in[0], in[1], in[2], 14)); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::cci(in[0], in[1], in[2], 14)); }, 3, false},
        {"cci_short", [](const auto& in, std::uint64_t) { return values_pass(momentum::cci_stored(in[0], in[1], in[2], 3)); },
         [](const auto& in, std::uint64_t) { return values_pass(momentum::cci(in[0], in[1], in[2], 3)); }, 3, false},
    };
}

// The parameter is the column length. The fixture holds no data: the test builds its columns anew
// for each form, so no form can disturb another.
class StoredInputs : public ::testing::TestWithParam<std::size_t> {};

// Both sides start from the same stored column: the stored kernel reads it directly, the float64
// kernel reads its image. A difference can then come just from how the kernel converts or
// computes, not from the input.
TEST_P(StoredInputs, EveryKindGivesTheImagesPass) {
    const std::size_t len = GetParam();
    // Price inputs share one kind (float64 or the volume's); the volume is of any kind.
    for (const Form& f : forms()) {
        // All columns are built before any span is taken, because growing this vector may move its
        // elements. The columns are independent walks, so a "high" may lie below its "low"; the
        // two forms must agree on such rows too.
        std::vector<Stored> cols;
        for (std::size_t k = 0; k < f.prices + (f.volume ? 1 : 0); ++k)
            cols.emplace_back(len, static_cast<std::uint32_t>(7 + k), k < f.prices ? 100.0 : 1000.0);
        for (int vk = 1; vk <= 4; ++vk) {
            for (const bool prices_f64 : {false, true}) {
                // Without a volume, float64 prices would leave no stored column among the inputs,
                // and the test would compare the float64 kernel with itself.
                if (!f.volume && prices_f64) continue;
                std::vector<InputSpan> in;
                std::vector<V> images;
                for (std::size_t k = 0; k < cols.size(); ++k) {
                    // The image is made from the span just added, so slot k of both lists
                    // describes the same column.
                    in.push_back(cols[k].span(vk));
                    images.push_back(image(in.back()));
                }
                // The price slots now view the images while the volume slot keeps its stored kind,
                // which covers calls with mixed kinds. The images must not be resized after this,
                // as the spans point into them.
                if (prices_f64)
                    for (std::size_t k = 0; k < f.prices; ++k) in[k] = std::span<const double>(images[k]);
                // Every input is searched, the volume included, because one bad value anywhere is
                // enough for a kernel to decline. Integer and bool images are finite throughout,
                // so this can be true just for float32.
                const bool non_finite = std::any_of(images.begin(), images.end(), [](const V& v) {
                    return std::any_of(v.begin(), v.end(), [](double x) { return !std::isfinite(x); });
                });
                // The comparison also holds for negative zero and is false for NaN, so float32
                // columns longer than 40 rows count as holding a zero through their row 23.
                const bool zero = std::any_of(images.begin(), images.end(), [](const V& v) {
                    return std::any_of(v.begin(), v.end(), [](double x) { return x == 0.0; });
                });
                // The value goes unchanged to both forms, and the stateless ones ignore it. For
                // lengths 0 to 2 the last choice, 3, lies past the end of the column, so that case
                // is covered as well.
                for (const std::uint64_t settled : {std::uint64_t{len}, std::uint64_t{len / 2}, std::uint64_t{3}}) {
                    const auto got = f.stored(in, settled);
                    // A decline is excused just when the form is marked for it and the input
                    // really holds such a value. Otherwise same_pass reports "no stored pass". A
                    // kernel that does return a result for such input is still compared in full.
                    if (!got && f.refuses_non_finite && non_finite) continue;
                    if (!got && f.refuses_zero && zero) continue;
                    EXPECT_TRUE(same_pass(got, f.image(images, settled)))
                        << f.name << " len " << len << " kind " << vk << (prices_f64 ? " float64 prices" : "")
                        << " settled " << settled;
                }
            }
        }
    }
}

// Short inputs, and inputs long enough for the kernels to run segments side by side.
INSTANTIATE_TEST_SUITE_P(Lengths, StoredInputs, ::testing::Values(0, 1, 2, 30, 500, 70'000));

// willr reads integer and float32 prices with no zero among them as stored (the kinds above hold zeros
// or non-finite values only at some lengths), bit for bit as over their images.
TEST(StoredInputs, WillrReadsNonZeroPricesAsStored) {
    // The table test excuses a willr decline on zeros, so it could pass without the stored kernel
    // having run. Here the zeros are removed first and a decline is a failure. Kind 4 is left out
    // because bool columns contain zeros by construction.
    for (const std::size_t len : {std::size_t{20}, std::size_t{500}, std::size_t{70'000}}) {
        for (int kind = 1; kind <= 3; ++kind) {
            std::vector<Stored> cols;
            std::vector<V> images;
            std::vector<InputSpan> in;
            // The seeds 40, 42 and 44 are even, so the int64 prices lie beyond 2**53 and their
            // rounding counts in the result.
            for (std::uint32_t k = 0; k < 3; ++k) cols.emplace_back(len, 40 + 2 * k, 100.0);
            // The reference is needed: the rows are changed in place and the spans taken below go
            // on viewing them. Int64 rows at or below zero are replaced by 2**40 and not negated,
            // since the smallest int64 has no positive counterpart.
            for (auto& c : cols) {
                // Shifted away from zero; float32 stays finite.
                for (auto& v : c.i64) v = v > 0 ? v : std::int64_t{1} << 40;
                // Adding one after taking the magnitude turns 0 into 1 and -5 into 6, so no row is
                // left at zero.
                for (auto& v : c.i32) v = std::abs(v) + 1;
                // NaN, the infinities and both zeros become 1.5, and other values keep their
                // magnitude. The finite test comes first, since NaN would pass the comparison with
                // zero.
                for (auto& v : c.f32) v = std::isfinite(v) && v != 0.0f ? std::fabs(v) : 1.5f;
                in.push_back(c.span(kind));
                images.push_back(image(in.back()));
            }
            // The window of 300 is longer than the 20-row column, and the stored form must still
            // return a result there, equal to the float64 one.
            for (const std::uint64_t n : {1, 5, 14, 300}) {
                const auto got = momentum::willr_stored(in[0], in[1], in[2], n);
                ASSERT_TRUE(got.has_value()) << "len " << len << " kind " << kind << " n " << n;
                EXPECT_TRUE(bit_equal(*got, momentum::willr(images[0], images[1], images[2], n)));
            }
        }
    }
}

// A column shorter than the others (callers never pass one): the result keeps the length of the input
// that gives it, with the values over the rows every input holds and NaN after them, through the
// float64 entries and the stored forms alike.
TEST(StoredInputs, ShortColumnLeavesItsRowsNaN) {
    using S = std::span<const double>;
    // One kernel with what the test must know to predict its result on uneven inputs. The float64
    // call takes spans and not vectors, so a column can be shortened without copying it.
    struct Ragged {
        const char* name;
        std::size_t inputs;
        // For mfi this is slot 2 of 4. Cutting slot 3 to 3 rows leaves a full-length result that
        // is NaN after row 3, while cutting slot 2 gives a result of just 3 rows.
        std::size_t length_of;  // the input whose length the result has
        std::function<V(const std::vector<S>&)> f64;
        std::function<std::optional<V>(const std::vector<InputSpan>&)> stored;
        bool may_refuse = false;  // the block method declines zeros
    };
    // The counts must match the slots the lambdas index, because the test builds exactly that many
    // columns and a larger index would read past the list.
    const std::vector<Ragged> cases = {
        {"bop", 4, 3, [](const auto& in) { return momentum::bop(in[0], in[1], in[2], in[3]); },
         [](const auto& in) { return momentum::bop_stored(in[0], in[1], in[2], in[3]); }},
        {"cci", 3, 2, [](const auto& in) { return momentum::cci(in[0], in[1], in[2], 14); },
         [](const auto& in) { return momentum::cci_stored(in[0], in[1], in[2], 14); }},
        {"mfi", 4, 2, [](const auto& in) { return momentum::mfi(in[0], in[1], in[2], in[3], 14); },
         [](const auto& in) { return momentum::mfi_stored(in[0], in[1], in[2], in[3], 14); }},
        {"willr", 3, 2, [](const auto& in) { return momentum::willr(in[0], in[1], in[2], 14); },
         [](const auto& in) { return momentum::willr_stored(in[0], in[1], in[2], 14); }, true},
        {"willr_short", 3, 2, [](const auto& in) { return momentum::willr(in[0], in[1], in[2], 5); },
         [](const auto& in) { return momentum::willr_stored(in[0], in[1], in[2], 5); }, true},
        {"avgprice", 4, 3, [](const auto& in) { return transform::avgprice(in[0], in[1], in[2], in[3]); },
         [](const auto& in) { return transform::avgprice_stored(in[0], in[1], in[2], in[3]); }},
        {"medprice", 2, 0, [](const auto& in) { return transform::medprice(in[0], in[1]); },
         [](const auto& in) { return transform::medprice_stored(in[0], in[1]); }},
        {"typprice", 3, 2, [](const auto& in) { return transform::typprice(in[0], in[1], in[2]); },
         [](const auto& in) { return transform::typprice_stored(in[0], in[1], in[2]); }},
        {"wclprice", 3, 2, [](const auto& in) { return transform::wclprice(in[0], in[1], in[2]); },
         [](const auto& in) { return transform::wclprice_stored(in[0], in[1], in[2]); }},
    };
    // The smallest length has to be above 9 because len - 9 below is unsigned and would wrap
    // around.
    for (const std::size_t len : {std::size_t{40}, std::size_t{700}, std::size_t{5'003}}) {
        for (const Ragged& c : cases) {
            std::vector<Stored> cols;
            std::vector<V> images;
            for (std::size_t k = 0; k < c.inputs; ++k) {
                // Only the int32 kind is used here. It converts to double exactly and has no NaN
                // of its own, so a NaN in a result comes from the kernel. Zeros can occur, which
                // is why the willr cases may decline.
                cols.emplace_back(len, static_cast<std::uint32_t>(30 + k), 100.0);
                images.push_back(image(cols.back().span(2)));
            }
            // With 40 rows the short lengths are 31, 3 and 0. Three rows are fewer than the
            // windows of 5 and 14 used above, and zero leaves no common row at all.
            for (const std::size_t short_len : {len - 9, std::size_t{3}, std::size_t{0}}) {
                // Each slot takes its turn as the short one, so a kernel that took the row count
                // from one fixed input would be caught by another cut.
                for (std::size_t cut = 0; cut < c.inputs; ++cut) {
                    std::vector<S> ragged, common;
                    std::vector<InputSpan> ragged_stored;
                    for (std::size_t k = 0; k < c.inputs; ++k) {
                        const std::size_t rows = k == cut ? short_len : len;
                        // The vector behind the shortened span still holds all its rows. A kernel
                        // that read past the span would find real values and return numbers where
                        // NaN is expected, so the mistake shows up as a mismatch.
                        ragged.push_back(S(images[k]).first(rows));
                        common.push_back(S(images[k]).first(short_len));
                        ragged_stored.push_back(std::span<const std::int32_t>(cols[k].i32).first(rows));
                    }
                    // The values over the common rows, NaN up to the length-giving input's length.
                    V want = c.f64(common);
                    // If the cut input is the one that gives the length, the sizes already match
                    // and nothing is added. Otherwise the tail is filled: with 40 rows and a cut
                    // to 31, nine NaN rows follow the 31 common ones.
                    want.resize(ragged[c.length_of].size(), testing::NaN);
                    const std::string at = std::string(c.name) + " len " + std::to_string(len) + " short " +
                                           std::to_string(short_len) + " in slot " + std::to_string(cut);
                    EXPECT_TRUE(bit_equal(c.f64(ragged), want)) << at;
                    const auto got = c.stored(ragged_stored);
                    // The float64 form has been checked by now, so a permitted decline skips just
                    // the comparison of the stored form.
                    if (!got && c.may_refuse) continue;
                    ASSERT_TRUE(got.has_value()) << at;
                    EXPECT_TRUE(bit_equal(*got, want)) << at << " as stored";
                }
            }
        }
    }
}

// Int64 values over the whole range, with its ends and the neighbours of 2**53 and 2**63 among them.
std::vector<std::int64_t> full_range_i64(std::size_t len, std::uint64_t seed) {
    // The list has no zero, which matters to callers: a column from here gives willr no reason to
    // decline. Both 2**53 + 1 and its negative lie halfway between two doubles, and the two
    // largest values both round to 2**63, so distinct rows can become equal once widened.
    constexpr std::int64_t kEdges[] = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max() - 1, (std::int64_t{1} << 53) - 1,
                                       std::int64_t{1} << 53, (std::int64_t{1} << 53) + 1, -(std::int64_t{1} << 53) - 1,
                                       (std::int64_t{1} << 62) + 1, 1, -1};
    std::mt19937_64 gen(seed);
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < len; ++i) {
        const std::uint64_t r = gen();
        // One draw in five picks an edge. The index uses r / 5 because r is then a multiple of 5,
        // and r % 10 could reach just two of the ten entries. For r = 35 the index is 7, which is
        // 2**62 + 1. A draw of 0 also lands here and gives the maximum, so no row is zero. Other
        // draws are reinterpreted bit for bit, which covers negative values too.
        out.push_back(r % 5 == 0 ? kEdges[r / 5 % std::size(kEdges)] : std::bit_cast<std::int64_t>(r));
    }
    return out;
}

// The window extremes (blocks side by side, the doubling's widened stretches, willr's paired blocks)
// read int64 rows over the whole range as the doubles the image holds, the widened rows at every
// offset and count.
TEST(StoredInputs, WindowExtremesReadWholeRangeInt64AsTheImage) {
    // With 37 rows, the offsets and counts below leave remainders of different sizes after any
    // whole groups of rows that are converted together.
    const auto rows = full_range_i64(37, 3);
    for (std::size_t from = 0; from < 5; ++from) {
        // Adding from to count avoids an unsigned subtraction. Count 0 is included and must write
        // nothing.
        for (std::size_t count = 0; from + count <= rows.size(); ++count) {
            // The extra last element is a sentinel. It keeps its -7.0 unless the call writes more
            // than count values.
            V got(count + 1, -7.0);
            kernels::widen_rows(kernels::Widened<std::int64_t>{rows.data() + from}, count, got.data());
            // Each row is checked against the single-value conversion by its bit pattern, so a
            // group of rows converted together must round exactly as one row alone does.
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got[i]), std::bit_cast<std::uint64_t>(widen_one(rows[from + i])));
            ASSERT_EQ(got[count], -7.0) << "wrote past the rows";
        }
    }
    // Length 7 is below three of the five windows used here, and 33 and 5'003 do not divide evenly
    // into blocks of the larger windows.
    for (const std::size_t len : {std::size_t{7}, std::size_t{33}, std::size_t{500}, std::size_t{5'003}}) {
        std::vector<std::vector<std::int64_t>> cols;
        std::vector<V> images;
        std::vector<InputSpan> in;
        for (std::uint64_t k = 0; k < 3; ++k) cols.push_back(full_range_i64(len, 11 + k));
        // The columns are complete at this point, so the spans stay valid while the other two
        // lists grow.
        for (const auto& c : cols) {
            in.push_back(std::span<const std::int64_t>(c));
            images.push_back(image(in.back()));
        }
        for (const std::uint64_t n : {1, 3, 8, 20, 100}) {
            const auto hi = kernels::rolling_max_stored(in[0], n);
            const auto lo = kernels::rolling_min_stored(in[1], n);
            // No decline is excused in this test, unlike in the table test: the values are all
            // finite and non-zero once widened, 2**63 included.
            ASSERT_TRUE(hi.has_value() && lo.has_value()) << "len " << len << " n " << n;
            EXPECT_TRUE(bit_equal(*hi, kernels::rolling_max(images[0], n))) << "len " << len << " n " << n;
            EXPECT_TRUE(bit_equal(*lo, kernels::rolling_min(images[1], n))) << "len " << len << " n " << n;
            const auto w = momentum::willr_stored(in[0], in[1], in[2], n);
            ASSERT_TRUE(w.has_value()) << "len " << len << " n " << n;
            EXPECT_TRUE(bit_equal(*w, momentum::willr(images[0], images[1], images[2], n))) << "len " << len << " n " << n;
        }
    }
}

TEST(StoredInputs, ConvertAsTheImageDoes) {
    // The row 2**53 + 1 is the smallest positive int64 that a double cannot hold, so it shows the
    // rounding rule by itself.
    const std::int64_t big = (std::int64_t{1} << 53) + 1;
    EXPECT_EQ(widen_one(big), 9007199254740992.0);  // to nearest, ties to even
    // The explicit byte type selects the bool rule; a plain 2 would be an int and not go through
    // it.
    EXPECT_EQ(widen_one(std::uint8_t{2}), 1.0);
    EXPECT_EQ(widen_one(std::uint8_t{0}), 0.0);
    // The sign is tested directly because -0.0 == 0.0 is true, and an equality check would accept
    // a lost sign.
    EXPECT_TRUE(std::signbit(widen_one(-0.0f)));
}

}  // namespace
}  // namespace sarnel
