#include "compute/indicators/volume.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "continuation.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::bit_equal;
using testing::NaN;
using V = std::vector<double>;

struct Quad {
    V high, low, close, volume;
};

Quad random_quad(std::size_t len, std::uint32_t seed, std::size_t nan_every = 0) {
    const auto b = testing::random_bars(len, seed, nan_every);
    const auto v = testing::random_walk(len, seed + 100);
    Quad q{b.high, b.low, b.close, {}};
    for (double e : v) q.volume.push_back(std::fabs(e) * 10.0);
    return q;
}

TEST(OnBalanceVolume, WorkedExampleAndNaNVolume) {
    EXPECT_TRUE(bit_equal(volume::obv(V{10, 11, 11, 10}, V{5, 2, 3, 4}), V{5, 7, 7, 3}));
    // An unchanged close with a NaN volume still forms the product.
    EXPECT_TRUE(bit_equal(volume::obv(V{10, 10, 11}, V{5, NaN, 1}), V{5, NaN, NaN}));
    EXPECT_TRUE(bit_equal(*volume::obv_seed(V{10}, V{5}), V{5, 10}));
    EXPECT_FALSE(volume::obv_seed(V{}, V{}));
    EXPECT_FALSE(volume::obv_peek(V{10, 11}, V{5, 2}, 0, V{5, 10}));
    EXPECT_FALSE(volume::obv_peek(V{10, 11}, V{5, 2}, 1, V{5}));
}

TEST(AccumulationDistribution, TermTable) {
    struct Case { double h, l, c, v, want; };
    const Case cases[] = {
        {5, 5, 5, 100, 0.0},     // no range
        {4, 6, 5, 100, 0.0},     // negative range
        {6, 4, 6, 100, 100.0},   // close at the high
        {6, 4, 4, 100, -100.0},  // close at the low
        {NaN, 4, 4, 100, 0.0},   // NaN range
    };
    for (const auto& c : cases) {
        EXPECT_EQ(volume::ad(V{c.h}, V{c.l}, V{c.c}, V{c.v})[0], c.want) << c.h << " " << c.l;
    }
    EXPECT_TRUE(std::isnan(volume::ad(V{6}, V{4}, V{NaN}, V{1})[0]));
}

// Once the line is NaN it keeps that NaN's bits, whatever NaNs later terms carry: a NaN close at each
// offset within a run of rows, followed by closes with other payloads, on inputs long enough for the
// line's fast path, which checks the sum only once per run.
TEST(AccumulationDistribution, LineKeepsItsFirstNaN) {
    const std::size_t len = 5000;
    const auto q = random_quad(len, 11);
    for (std::size_t at = 3000; at < 3016; ++at) {
        SCOPED_TRACE("first NaN at " + std::to_string(at));
        V close = q.close;
        for (std::size_t r = at; r < len; r += 3) {
            close[r] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0000} | (r * 2654435761u % 0xFFFF'FFFF) |
                                             (r % 2 ? std::uint64_t{1} << 63 : 0));
        }
        const auto line = volume::ad(q.high, q.low, close, q.volume);
        // The reference: the sum row by row in plain arithmetic until the first NaN, that NaN after.
        double a = 0.0;
        V want;
        for (std::size_t r = 0; r < len; ++r) {
            if (!std::isnan(a)) {
                const double range = q.high[r] - q.low[r];
                a = a + (range > 0.0 ? ((close[r] - q.low[r]) - (q.high[r] - close[r])) / range * q.volume[r] : 0.0);
            }
            want.push_back(a);
        }
        ASSERT_TRUE(std::isnan(want[at]));
        EXPECT_TRUE(testing::raw_equal(line, want));
    }
}

// Faults placed at and beside the edges of the lanes (four rows) and blocks (64 rows) in which the
// lines' first reads take their rows: each case changes the rows it names, where the frame has them.
struct EdgeFault {
    const char* name;
    void (*apply)(Quad&, std::size_t row);
};
const EdgeFault kEdgeFaults[] = {
    {"none", [](Quad&, std::size_t) {}},
    {"NaN volume", [](Quad& q, std::size_t r) { q.volume[r] = NaN; }},
    {"NaN close", [](Quad& q, std::size_t r) { q.close[r] = NaN; }},
    {"infinite volumes of both signs",
     [](Quad& q, std::size_t r) {
         q.volume[r] = INFINITY;
         if (r + 2 < q.volume.size()) q.volume[r + 2] = -INFINITY;
     }},
    {"equal closes without a range", [](Quad& q, std::size_t r) { q.close[r] = q.high[r] = q.low[r] = 42.5; }},
    {"NaN high and low",
     [](Quad& q, std::size_t r) {
         q.high[r] = NaN;
         if (r + 1 < q.low.size()) q.low[r + 1] = NaN;
     }},
    {"NaN with a payload in the volume and the close",
     [](Quad& q, std::size_t r) {
         q.volume[r] = std::bit_cast<double>(std::uint64_t{0x7FF8'0000'0000'0ABCu});
         if (r + 1 < q.close.size()) q.close[r + 1] = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0DEFu});
     }},
};

// The first reads of the OBV and A/D lines take their terms four rows at a time and their sums in
// blocks, starting again row by row where a block turns NaN: they equal the one-row-at-a-time form (a
// resume from the line's start) row for row, and leave the seed form's state, over frames around the
// lanes and blocks with faults at and beside their edges.
TEST(VolumeLines, FirstReadIsTheRowByRowLineAroundLaneAndBlockEdges) {
    const std::size_t rows_at[] = {0, 3, 4, 62, 63, 64, 65, 66, 127, 128, 129, 1024, 1025};
    for (std::size_t len : {1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 66u, 67u, 68u, 129u, 130u, 1030u, 3000u}) {
        for (const EdgeFault& fault : kEdgeFaults) {
            for (std::size_t at : rows_at) {
                if (at >= len) continue;
                SCOPED_TRACE(std::string(fault.name) + " at row " + std::to_string(at) + " of " + std::to_string(len));
                Quad q = random_quad(len, static_cast<std::uint32_t>(len + 7));
                fault.apply(q, at);
                auto pre = [](const V& v, std::size_t k) { return std::span<const double>(v).first(k); };
                for (std::size_t settled : {len, len / 2, std::size_t{0}}) {
                    const FirstPass obv = volume::obv_first(q.close, q.volume, settled);
                    V want{q.volume[0]};
                    const auto rest = volume::obv_resume(q.close, q.volume, 1, V{q.volume[0], q.close[0]});
                    want.insert(want.end(), rest->values.begin(), rest->values.end());
                    EXPECT_TRUE(bit_equal(obv.rows(), want)) << "obv";
                    EXPECT_TRUE(bit_equal(volume::obv(q.close, q.volume), want)) << "obv batch";
                    if (settled > 0) {
                        const auto seed = volume::obv_seed(pre(q.close, settled), pre(q.volume, settled));
                        EXPECT_TRUE(bit_equal(*obv.state, *seed));
                    }
                    const FirstPass ad = volume::ad_first(q.high, q.low, q.close, q.volume, settled);
                    const auto ad_rows = volume::ad_resume(q.high, q.low, q.close, q.volume, 0, V{0.0});
                    EXPECT_TRUE(bit_equal(ad.rows(), ad_rows->values)) << "ad";
                    EXPECT_TRUE(bit_equal(volume::ad(q.high, q.low, q.close, q.volume), ad_rows->values))
                        << "ad batch";
                    if (settled > 0) {
                        EXPECT_TRUE(bit_equal(*ad.state, *volume::ad_seed(pre(q.high, settled), pre(q.low, settled),
                                                                         pre(q.close, settled), pre(q.volume, settled))));
                    }
                }
            }
        }
    }
}

TEST(IntradayIntensity, GuardsDifferFromAd) {
    EXPECT_EQ(volume::iii(V{1 + 1e-15}, V{1}, V{1}, V{100})[0], 0.0);
    EXPECT_TRUE(std::isnan(volume::iii(V{NaN}, V{1}, V{1}, V{100})[0]));
    EXPECT_EQ(volume::iii(V{6}, V{4}, V{6}, V{10})[0], 10.0);
}

TEST(AdOscillator, FirstValueRowAndDegenerateCases) {
    const auto q = random_quad(40, 3);
    const auto a = volume::adosc(q.high, q.low, q.close, q.volume, 3, 10);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(std::isnan(a[i])) << i;
    EXPECT_FALSE(std::isnan(a[9]));
    const auto same = volume::adosc(q.high, q.low, q.close, q.volume, 5, 5);
    for (std::size_t i = 4; i < same.size(); ++i) EXPECT_EQ(same[i], 0.0);
    EXPECT_TRUE(bit_equal(volume::adosc(V{6}, V{4}, V{5}, V{1}, 1, 1), V{0.0}));
    EXPECT_TRUE(volume::adosc(V{}, V{}, V{}, V{}, 3, 10).empty());
    EXPECT_FALSE(volume::adosc_seed(V{}, V{}, V{}, V{}, 3, 10));
    // The second period's EMA is subtracted from the first's, whatever their order.
    const auto swapped = volume::adosc(q.high, q.low, q.close, q.volume, 10, 3);
    for (std::size_t i = 9; i < 40; ++i) EXPECT_EQ(swapped[i], -a[i]);
}

// The batch runs stretches of rows with the EMAs as segments side by side (a frame too short for two
// stretches in lanes whose warm-ups reach back over the lanes before): every value equals the
// one-row-at-a-time form (the resume from the first row's state; which payload a NaN carries where two
// meet depends on how each form was compiled), the one-pass first read gives the batch's every bit, and
// its state equals the seed form's over the settled rows. Long inputs cross stretches and
// segments (long periods cut them by their warm-ups); faults late and throughout make segments fail
// their check and be carried through again.
TEST(AdOscillator, BatchAndFirstPassEqualRowByRowBitForBit) {
    for (const std::size_t len : {2u, 9u, 4100u, 10'000u, 65'535u, 300'001u}) {
        for (const std::size_t every : {0u, 3u, 5000u}) {
            testing::Bars b = every ? testing::adversarial_bars(len, 9, every) : testing::random_bars(len, 9);
            V vol = testing::random_walk(len, 77);
            if (every == 5000) b.close[len * 4 / 5] = std::bit_cast<double>(std::uint64_t{0xFFF8'0000'0000'0abc});
            // A spike of the line up and straight back, shortly before a segment's warm-up: the true EMAs
            // still remember it where the segment starts, its guessed ones do not.
            for (const std::size_t r : {31'900u, 31'901u}) {
                if (r >= len) continue;
                b.high[r] = b.close[r];
                b.low[r] = b.close[r] - 1.0;
                vol[r] = r == 31'900 ? 1e300 : -1e300;
            }
            for (const auto& [f, sl] : {std::pair<std::uint64_t, std::uint64_t>{3, 10}, {10, 3}, {1, 1}, {30, 40}, {100, 300}, {100, 600}, {200, 1000}}) {
                SCOPED_TRACE("len " + std::to_string(len) + " every " + std::to_string(every) + " periods " +
                             std::to_string(f) + "," + std::to_string(sl));
                const auto seed1 = volume::adosc_seed(std::span(b.high).first(1), std::span(b.low).first(1),
                                                      std::span(b.close).first(1), std::span(vol).first(1), f, sl);
                ASSERT_TRUE(seed1);
                const auto rest = volume::adosc_resume(b.high, b.low, b.close, vol, f, sl, 1, *seed1);
                ASSERT_TRUE(rest);
                const auto batch = volume::adosc(b.high, b.low, b.close, vol, f, sl);
                ASSERT_EQ(batch.size(), len);
                EXPECT_TRUE(bit_equal(std::span(batch).subspan(1), rest->values));
                // The settled rows end at the last row, or inside a long input, where a stretch of the
                // pass has to stop for the state.
                for (const std::size_t settled : {len - 1, len / 3 + 1}) {
                    const FirstPass one = volume::adosc_first(b.high, b.low, b.close, vol, f, sl, settled);
                    EXPECT_TRUE(testing::raw_equal(one.rows(), batch));
                    const auto seeded =
                        volume::adosc_seed(std::span(b.high).first(settled), std::span(b.low).first(settled),
                                           std::span(b.close).first(settled), std::span(vol).first(settled), f, sl);
                    ASSERT_EQ(one.state.has_value(), seeded.has_value());
                    if (seeded) {
                        EXPECT_TRUE(bit_equal(*one.state, *seeded));
                    }
                }
            }
        }
    }
}

TEST(AdOscillator, ResumeOnShortHistoryKeepsBatchWarmUp) {
    const auto q = random_quad(30, 4);
    const auto batch = volume::adosc(q.high, q.low, q.close, q.volume, 3, 10);
    auto first = [&](std::size_t k) { return std::span<const double>(q.high).first(k); };
    const auto st = volume::adosc_seed(first(2), std::span(q.low).first(2), std::span(q.close).first(2),
                                       std::span(q.volume).first(2), 3, 10);
    const auto r = volume::adosc_resume(q.high, q.low, q.close, q.volume, 3, 10, 2, *st);
    ASSERT_TRUE(r);
    EXPECT_TRUE(bit_equal(r->values, testing::tail(batch, 2)));
}

TEST(VolumeForms, SeedResumePeekEqualBatch) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        const auto q = random_quad(300, seed, seed == 3 ? 30 : 0);
        auto pre = [](const V& v, std::size_t k) { return std::span<const double>(v).first(k); };
        testing::Forms obv{
            [&] { return volume::obv(q.close, q.volume); },
            [&](std::size_t k) { return volume::obv_seed(pre(q.close, k), pre(q.volume, k)); },
            [&](std::size_t k, std::span<const double> s) { return volume::obv_resume(q.close, q.volume, k, s); },
            [&](std::size_t k, std::span<const double> s) { return volume::obv_peek(q.close, q.volume, k, s); }};
        EXPECT_GT(testing::check_continuation(obv, 300, "obv"), 5u);
        testing::Forms ad{
            [&] { return volume::ad(q.high, q.low, q.close, q.volume); },
            [&](std::size_t k) {
                return volume::ad_seed(pre(q.high, k), pre(q.low, k), pre(q.close, k), pre(q.volume, k));
            },
            [&](std::size_t k, std::span<const double> s) {
                return volume::ad_resume(q.high, q.low, q.close, q.volume, k, s);
            },
            [&](std::size_t k, std::span<const double> s) {
                return volume::ad_peek(q.high, q.low, q.close, q.volume, k, s);
            }};
        EXPECT_GT(testing::check_continuation(ad, 300, "ad"), 5u);
        for (auto [f, sl] : {std::pair<std::uint64_t, std::uint64_t>{3, 10}, {12, 26}, {1, 1}, {40, 2}}) {
            testing::Forms adosc{
                [&] { return volume::adosc(q.high, q.low, q.close, q.volume, f, sl); },
                [&](std::size_t k) {
                    return volume::adosc_seed(pre(q.high, k), pre(q.low, k), pre(q.close, k), pre(q.volume, k), f,
                                              sl);
                },
                [&](std::size_t k, std::span<const double> s) {
                    return volume::adosc_resume(q.high, q.low, q.close, q.volume, f, sl, k, s);
                },
                nullptr};
            EXPECT_GT(testing::check_continuation(adosc, 300, "adosc"), 5u);
        }
    }
}

}  // namespace
}  // namespace sarnel
