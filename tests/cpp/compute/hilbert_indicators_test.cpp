/*
 * Holds the Hilbert family's outputs to one contract through a table of forms: a batch over all
 * rows, a seed giving the state after some rows, a resume that carries on from that state, and a
 * first pass giving values and state together. Whichever way a row is reached, its value must have
 * the same bits, or be NaN both times. A state fits only the absolute row after the last one it
 * has taken in, so the start and origin must agree with it. The later tests look at single pieces:
 * block sums, the trend flag and the lazy MAMA phase.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compute/indicators/hilbert/forms.h"
#include "compute/indicators/hilbert/hilbert.h"

namespace sarnel::hilbert {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

using Vec = std::vector<double>;
using Span = std::span<const double>;

// Prices are drawn in row order, so a shorter walk with the same seed is the beginning of a longer
// one. Lengths 32 and 33 below therefore share their first 32 prices.
Vec random_walk(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> step(0.0, 1.0);
    Vec p(n);
    double x = 100.0;
    for (double& v : p) {
        x += step(gen);
        v = x;
    }
    return p;
}

// Any NaN matches any other here, as its payload and sign can depend on the order of operands.
// Other values must match in every bit, so 0.0 and -0.0 differ.
bool same_bits_or_both_nan(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// One continuable output of the family: its batch, seed and resume forms bound to fixed parameters.
struct Form {
    std::string name;
    std::function<Vec(Span)> batch;
    // Empty when fewer than 13 rows are given, since row 12 is the first the engine steps.
    std::function<std::optional<IndicatorState>(Span)> seed;
    // Takes the prices, the start row within them, the number of rows cut off before them, and the
    // state; start plus that number is the absolute row.
    std::function<std::optional<Resumed>(Span, std::size_t, std::uint64_t, Span)> resume;
    // The second argument is the count of settled rows: the values cover all rows, the state only
    // the settled ones.
    std::function<FirstPass(Span, std::size_t)> first;
    std::size_t layout;
    std::size_t first_row;
    std::size_t least_start;  // smallest start a resume accepts
    bool exact;               // resumed values equal the batch bit for bit
};

// Outputs computed together share one seed: both phasor lines use the dcperiod state, both sine
// lines the dcphase state, and mama and fama a single one. The two trend forms start no earlier
// than row 50 because their average reaches back over as many prices as the period, which is
// limited to 50.
std::vector<Form> forms() {
    return {
        {"dcperiod", ht_dcperiod, ht_dcperiod_seed, ht_dcperiod_resume, ht_dcperiod_first, kEngineLayout, 32, 13, true},
        {"phasor_inphase", [](Span p) { return ht_phasor(p, 0); }, ht_dcperiod_seed,
         [](Span p, std::size_t s, std::uint64_t o, Span st) { return ht_phasor_resume(p, 0, s, o, st); },
         [](Span p, std::size_t s) { return ht_phasor_first(p, 0, s); }, kEngineLayout, 32, 13, true},
        {"phasor_quadrature", [](Span p) { return ht_phasor(p, 1); }, ht_dcperiod_seed,
         [](Span p, std::size_t s, std::uint64_t o, Span st) { return ht_phasor_resume(p, 1, s, o, st); },
         [](Span p, std::size_t s) { return ht_phasor_first(p, 1, s); }, kEngineLayout, 32, 13, true},
        {"dcphase", ht_dcphase, ht_dcphase_seed, ht_dcphase_resume, ht_dcphase_first, kPhaseLayout, 63, 13, true},
        {"sine", [](Span p) { return ht_sine(p).sine; }, ht_dcphase_seed,
         [](Span p, std::size_t s, std::uint64_t o, Span st) { return ht_sine_resume(p, 0, s, o, st); },
         [](Span p, std::size_t s) { return ht_sine_first(p, 0, s); }, kPhaseLayout, 63, 13, true},
        {"leadsine", [](Span p) { return ht_sine(p).lead_sine; }, ht_dcphase_seed,
         [](Span p, std::size_t s, std::uint64_t o, Span st) { return ht_sine_resume(p, 1, s, o, st); },
         [](Span p, std::size_t s) { return ht_sine_first(p, 1, s); }, kPhaseLayout, 63, 13, true},
        {"trendline", ht_trendline, ht_trendline_seed, ht_trendline_resume, ht_trendline_first, kTrendlineLayout, 63, 50, true},
        {"trendmode", ht_trendmode, ht_trendmode_seed, ht_trendmode_resume, ht_trendmode_first, kTrendModeLayout, 63, 50, true},
        {"mama", [](Span p) { return mama(p, 0.5, 0.05, 0); }, [](Span p) { return mama_seed(p, 0.5, 0.05); },
         [](Span p, std::size_t s, std::uint64_t o, Span st) { return mama_resume(p, 0.5, 0.05, 0, s, o, st); },
         [](Span p, std::size_t s) { return mama_first(p, 0.5, 0.05, 0, s); }, kMamaLayout, 32, 13, true},
        {"fama", [](Span p) { return mama(p, 0.5, 0.05, 1); }, [](Span p) { return mama_seed(p, 0.5, 0.05); },
         [](Span p, std::size_t s, std::uint64_t o, Span st) { return mama_resume(p, 0.5, 0.05, 1, s, o, st); },
         [](Span p, std::size_t s) { return mama_first(p, 0.5, 0.05, 1, s); }, kMamaLayout, 32, 13, true},
    };
}

class HilbertForms : public ::testing::TestWithParam<Form> {};

// Compares resumed values with the batch: bit for bit for every form.
void expect_agrees(const Form& f, double batch, double resumed, std::size_t row) {
    // ASSERT leaves only this helper, so after a failure the caller's loop goes on to the next
    // row.
    ASSERT_TRUE(f.exact);
    ASSERT_TRUE(same_bits_or_both_nan(batch, resumed)) << f.name << " row " << row << ": " << batch << " vs " << resumed;
}

TEST_P(HilbertForms, BatchLeavesRowsBeforeTheFirstValueRowNaN) {
    const Form& f = GetParam();
    // A length of first_row gives nothing but NaN, and one more row gives exactly one value, in
    // the last row.
    for (std::size_t len : {std::size_t{0}, std::size_t{12}, f.first_row, f.first_row + 1, std::size_t{300}}) {
        const Vec out = f.batch(random_walk(len, 11));
        ASSERT_EQ(out.size(), len);
        for (std::size_t i = 0; i < len; ++i) {
            EXPECT_EQ(std::isnan(out[i]), i < f.first_row) << f.name << " len " << len << " row " << i;
        }
    }
}

TEST_P(HilbertForms, SeedNeedsThirteenRowsAndHasItsLayoutLength) {
    const Form& f = GetParam();
    EXPECT_FALSE(f.seed(random_walk(12, 12)));
    const auto s = f.seed(random_walk(13, 12));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), f.layout);
}

TEST_P(HilbertForms, ResumeFromEverySplitEqualsTheBatch) {
    const Form& f = GetParam();
    const Vec p = random_walk(160, 13);
    const Vec batch = f.batch(p);
    // The last split leaves no rows to add, so it checks that a resume with nothing to do returns
    // the seed's state.
    for (std::size_t k = 13; k <= p.size(); ++k) {
        const auto seed = f.seed(Span(p).first(k));
        ASSERT_TRUE(seed);
        const auto r = f.resume(p, k, 0, *seed);
        if (k < f.least_start) {
            EXPECT_FALSE(r) << f.name << " split " << k;
            continue;
        }
        ASSERT_TRUE(r) << f.name << " split " << k;
        ASSERT_EQ(r->values.size(), p.size() - k);
        for (std::size_t i = k; i < p.size(); ++i) {
            if (i < f.first_row) {
                EXPECT_TRUE(std::isnan(r->values[i - k])) << f.name << " row " << i;
            } else {
                expect_agrees(f, batch[i], r->values[i - k], i);
            }
        }
        // The state after the resume is the seed over every row: both add the same terms.
        const auto whole = f.seed(p);
        ASSERT_EQ(r->state.size(), whole->size());
        for (std::size_t j = 0; j < whole->size(); ++j) {
            ASSERT_TRUE(same_bits_or_both_nan(r->state[j], (*whole)[j])) << f.name << " split " << k << " slot " << j;
        }
    }
}

// A first read gives the batch values bit for bit and, from the same pass, the seed's state over the
// settled rows, at the edge lengths and over NaNs, infinities and zeros.
TEST_P(HilbertForms, FirstReadGivesTheBatchAndTheSeedOfTheSettledRows) {
    const Form& f = GetParam();
    Vec faults = random_walk(400, 21);
    faults[90] = kInf;
    faults[91] = -kInf;
    for (std::size_t i = 150; i < 170; ++i) faults[i] = i % 2 ? 0.0 : -0.0;
    faults[300] = kNan;
    const Vec walk = random_walk(400, 22);
    for (const Vec* input : {&walk, static_cast<const Vec*>(&faults)}) {
        for (std::size_t len : {std::size_t{0}, std::size_t{12}, std::size_t{13}, std::size_t{20}, f.first_row,
                                f.first_row + 1, f.first_row + 2, std::size_t{200}, std::size_t{400}}) {
            const Span p = Span(*input).first(len);
            const Vec batch = f.batch(p);
            // Settled counts of 12 and 13 sit either side of the shortest seed. The min keeps len
            // - 1 from wrapping round when there are no rows.
            for (std::size_t settled : {len, len - std::min<std::size_t>(len, 1), std::size_t{12}, std::size_t{13}}) {
                if (settled > len) continue;
                const FirstPass got = f.first(p, settled);
                ASSERT_EQ(got.values.size(), len);
                // Stricter than the state's check below: NaN payloads must match as well. The test
                // for an empty input comes first because data() may then be null, a pointer memcmp
                // need not accept.
                EXPECT_TRUE(len == 0 || std::memcmp(got.values.data(), batch.data(), len * sizeof(double)) == 0)
                    << f.name << " len " << len << " settled " << settled;
                const auto seed = f.seed(p.first(settled));
                ASSERT_EQ(got.state.has_value(), seed.has_value()) << f.name << " len " << len << " settled " << settled;
                if (!seed) continue;
                ASSERT_EQ(got.state->size(), seed->size());
                for (std::size_t j = 0; j < seed->size(); ++j) {
                    EXPECT_TRUE(same_bits_or_both_nan((*got.state)[j], (*seed)[j]))
                        << f.name << " len " << len << " settled " << settled << " slot " << j;
                }
            }
        }
    }
}

TEST_P(HilbertForms, ChainedResumesEqualOneResume) {
    const Form& f = GetParam();
    const Vec p = random_walk(220, 14);
    const auto seed = f.seed(Span(p).first(60));
    const auto once = f.resume(p, 60, 0, *seed);
    ASSERT_TRUE(once);
    IndicatorState state = *seed;
    Vec chained;
    // Resumes begin at rows 60, 97, 134, 171 and 208, so even and odd starts take turns, and the
    // last piece is 12 rows long. Each call sees prices only up to its own end, which keeps later
    // rows out of the state handed on.
    for (std::size_t from = 60; from < p.size(); from += 37) {
        const std::size_t to = std::min(p.size(), from + 37);
        const auto r = f.resume(Span(p).first(to), from, 0, state);
        ASSERT_TRUE(r);
        chained.insert(chained.end(), r->values.begin(), r->values.end());
        state = r->state;
    }
    ASSERT_EQ(chained.size(), once->values.size());
    for (std::size_t j = 0; j < chained.size(); ++j) ASSERT_TRUE(same_bits_or_both_nan(chained[j], once->values[j]));
    EXPECT_EQ(state, once->state);
}

TEST_P(HilbertForms, ResumeAfterAnOddFrontCutEqualsTheUncutComputation) {
    const Form& f = GetParam();
    const Vec p = random_walk(240, 15);
    const std::size_t k = 140;
    const auto seed = f.seed(Span(p).first(k));
    const auto uncut = f.resume(p, k, 0, *seed);
    ASSERT_TRUE(uncut);
    for (std::size_t cut : {1u, 2u, 3u, 7u, 64u, 89u}) {
        const Span rest = Span(p).subspan(cut);
        // Start and origin add up to the same absolute row: a cut of 7 gives 133 + 7 = 140. The
        // engine's step depends on whether that row is even or odd, so the cut has to be passed
        // on.
        const auto r = f.resume(rest, k - cut, cut, *seed);
        ASSERT_TRUE(r) << f.name << " cut " << cut;
        ASSERT_EQ(r->values.size(), uncut->values.size());
        for (std::size_t j = 0; j < r->values.size(); ++j) {
            ASSERT_TRUE(same_bits_or_both_nan(r->values[j], uncut->values[j])) << f.name << " cut " << cut << " at " << j;
        }
        EXPECT_EQ(r->state, uncut->state);
        // Without the origin the parity flips after an odd cut and the values go astray.
        if (cut % 2 == 1) {
            const auto wrong = f.resume(rest, k - cut, 0, *seed);
            ASSERT_TRUE(wrong);
            EXPECT_NE(wrong->state, uncut->state) << f.name << " cut " << cut;
        }
    }
}

TEST_P(HilbertForms, ResumeRefusesStatesOfAnotherLength) {
    const Form& f = GetParam();
    const Vec p = random_walk(120, 16);
    const auto seed = f.seed(Span(p).first(80));
    ASSERT_TRUE(f.resume(p, 80, 0, *seed));
    IndicatorState longer = *seed;
    longer.push_back(0.0);
    EXPECT_FALSE(f.resume(p, 80, 0, longer));
    EXPECT_FALSE(f.resume(p, 80, 0, Span(*seed).first(seed->size() - 1)));
    EXPECT_FALSE(f.resume(p, 80, 0, Span(*seed).first(53)));
    EXPECT_FALSE(f.resume(p, 80, 0, {}));
}

TEST_P(HilbertForms, ResumeRefusesForeignHilbertIndex) {
    const Form& f = GetParam();
    const Vec p = random_walk(120, 17);
    IndicatorState s = *f.seed(Span(p).first(80));
    // The engine's values come first in each layout, so slot 3 is the Hilbert index for all forms.
    // It runs from 0 to 2, which makes 3 the first whole value refused.
    s[3] = 3.0;
    EXPECT_FALSE(f.resume(p, 80, 0, s));
}

TEST_P(HilbertForms, ResumeRefusesEarlyStartsAndRowNumbersThatOverflow) {
    const Form& f = GetParam();
    const Vec p = random_walk(120, 18);
    const auto seed = f.seed(Span(p).first(80));
    EXPECT_FALSE(f.resume(p, 12, 0, *seed));
    EXPECT_FALSE(f.resume(p, f.least_start - 1, 0, *seed));
    // Accepted with a state taken after 80 rows: the start is checked for being late enough, not
    // for matching the state. Keeping them matched is the caller's job.
    EXPECT_TRUE(f.resume(p, f.least_start, 0, *seed));
    // Absolute row 12 or less, even with enough rows behind the start.
    EXPECT_FALSE(f.resume(Span(p).first(10), 3, 9, *seed));
    // Too few rows of p behind the start for the rows the step reads back.
    EXPECT_FALSE(f.resume(p, 2, 78, *seed));
    // The start itself still fits, at UINT64_MAX - 20. It is the end of the 120 rows, which would
    // lie 20 past the largest value, that wraps round.
    EXPECT_FALSE(f.resume(p, 80, UINT64_MAX - 100, *seed));
}

TEST_P(HilbertForms, ResumeAtTheEndGivesNoValuesAndTheStateUnchanged) {
    const Form& f = GetParam();
    const Vec p = random_walk(90, 19);
    const auto seed = f.seed(p);
    for (std::size_t start : {p.size(), p.size() + 5}) {
        const auto r = f.resume(p, start, 0, *seed);
        ASSERT_TRUE(r);
        EXPECT_TRUE(r->values.empty());
        EXPECT_EQ(r->state, *seed);
    }
}

TEST_P(HilbertForms, NaNPriceTurnsLaterValuesNaNInEveryForm) {
    const Form& f = GetParam();
    Vec p = random_walk(200, 20);
    p[120] = NAN;
    const Vec batch = f.batch(p);
    const auto seed = f.seed(Span(p).first(100));
    const auto r = f.resume(p, 100, 0, *seed);
    ASSERT_TRUE(r);
    for (std::size_t i = 120; i < p.size(); ++i) {
        if (f.name == "trendmode") {
            // No crossing, no limit and a failing 1.5 percent test: the mode reads trend.
            EXPECT_EQ(batch[i], 1.0) << i;
            EXPECT_EQ(r->values[i - 100], 1.0) << i;
        } else if (f.name != "phasor_inphase" || i >= 123) {
            // The in-phase line takes a detrender value three rows old, so the NaN at row 120
            // reaches it at 120 + 3 = 123.
            EXPECT_TRUE(std::isnan(batch[i])) << f.name << " row " << i;
            EXPECT_TRUE(std::isnan(r->values[i - 100])) << f.name << " row " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Family, HilbertForms, ::testing::ValuesIn(forms()),
                         [](const auto& info) { return info.param.name; });

TEST(HilbertBatch, EdgeLengthsGiveTheOnlyValueInTheLastRow) {
    EXPECT_EQ(std::isnan(ht_dcperiod(random_walk(33, 21))[32]), false);
    for (double v : ht_dcperiod(random_walk(32, 21))) EXPECT_TRUE(std::isnan(v));
    const Vec p64 = random_walk(64, 22);
    for (const Vec& out : {ht_dcphase(p64), ht_sine(p64).sine, ht_sine(p64).lead_sine, ht_trendline(p64), ht_trendmode(p64)}) {
        for (std::size_t i = 0; i < 63; ++i) EXPECT_TRUE(std::isnan(out[i]));
        EXPECT_FALSE(std::isnan(out[63]));
    }
}

TEST(HilbertBatch, TrendModeIsZeroOrOne) {
    const Vec out = ht_trendmode(random_walk(500, 23));
    for (std::size_t i = 63; i < out.size(); ++i) EXPECT_TRUE(out[i] == 0.0 || out[i] == 1.0);
}

TEST(HilbertBatch, SineLinesAreTheSinesOfThePhase) {
    const Vec p = random_walk(300, 24);
    const Vec ph = ht_dcphase(p);
    const SineLines s = ht_sine(p);
    for (std::size_t i = 63; i < p.size(); ++i) {
        EXPECT_EQ(s.sine[i], std::sin(ph[i] * engine::kDegToRad));
        EXPECT_EQ(s.lead_sine[i], std::sin((ph[i] + 45.0) * engine::kDegToRad));
    }
}

TEST(HilbertTrendline, ResumeStartsAtRowFifty) {
    const Vec p = random_walk(120, 25);
    EXPECT_FALSE(ht_trendline_resume(p, 49, 0, *ht_trendline_seed(Span(p).first(49))));
    EXPECT_TRUE(ht_trendline_resume(p, 50, 0, *ht_trendline_seed(Span(p).first(50))));
}

TEST(HilbertTrendline, ResumedAverageIsNaNWhereThePeriodIsNaN) {
    Vec p = random_walk(200, 26);
    p[150] = NAN;
    const auto r = ht_trendline_resume(p, 100, 0, *ht_trendline_seed(Span(p).first(100)));
    ASSERT_TRUE(r);
    // The engine takes slots 0 to 53, so the trendline's own three values follow in 54 to 56.
    for (std::size_t slot = 54; slot < 57; ++slot) EXPECT_TRUE(std::isnan(r->state[slot]));
    for (std::size_t i = 150; i < p.size(); ++i) EXPECT_TRUE(std::isnan(r->values[i - 100]));
}

// The grouped sums equal the one-row sums bit for bit: periods that differ inside a group, jump, are
// NaN, zero or beyond the rows present, over prices with NaN payloads of both signs and infinities.
TEST(HilbertTrendline, GroupedAveragesEqualTheOneRowSums) {
    Vec p = random_walk(700, 31);
    // The two NaNs differ in sign and payload and lie 20 rows apart, so windows longer than that
    // can hold both. Which one survives a sum can depend on the order of adding, and the
    // comparison of bytes shows any difference.
    std::uint64_t payload = 0x7ff8000000000123ULL;
    std::memcpy(&p[300], &payload, sizeof payload);
    payload = 0xfff8000000000456ULL;
    std::memcpy(&p[320], &payload, sizeof payload);
    p[400] = kInf;
    p[410] = -kInf;
    p[500] = 0.0;
    p[501] = -0.0;
    std::mt19937_64 gen(32);
    std::uniform_real_distribution<double> spread(0.0, 60.0);
    Vec period(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) {
        // Slow stretches (every row of a group takes the common steps), jumps, and odd values.
        period[i] = i < 200 ? 20.0 + static_cast<double>(i % 7) * 0.1 : spread(gen);
        if (i % 97 == 0) period[i] = kNan;
        // Rounds to no prices at all. Row 0 meets both tests and keeps this 0.2, not the NaN.
        if (i % 89 == 0) period[i] = 0.2;
    }
    Vec want(p.size());
    for (std::size_t i = 0; i < p.size(); ++i) want[i] = detail::trend_average_direct(p, i, period[i]);
    const auto check = [&](const Vec& got, const char* what) {
        for (std::size_t i = 0; i < p.size(); ++i)
            ASSERT_EQ(std::memcmp(&got[i], &want[i], sizeof(double)), 0) << what << " row " << i;
    };
    Vec one(p.size()), four(p.size());
    detail::trend_averages<1>(p, 0, p.size(), period.data(), one.data());
    detail::trend_averages<4>(p, 0, p.size(), period.data(), four.data());
    check(one, "one vector");
    check(four, "four vectors");
}

// The batch and first read sum each block's averages while the engine runs over the next block: over
// several blocks, with bad prices in some, they equal the row-at-a-time resume and the seed.
TEST(HilbertTrendline, BatchOverManyBlocksEqualsTheRowAtATimeForms) {
    Vec p = random_walk(2100, 33);
    p[700] = kNan;  // the values stay NaN from here: a second walk checks the blocks after it clean
    Vec clean = random_walk(2100, 34);
    clean[1023] = clean[1022] + 40.0;  // a jump moves the period inside a block
    for (const Vec* input : {&p, &clean}) {
        const Vec batch = ht_trendline(*input);
        // Resuming from row 50, the earliest start allowed, gives a second path to the same
        // values, since a resume adds one row at a time and not by blocks.
        const auto r = ht_trendline_resume(*input, 50, 0, *ht_trendline_seed(Span(*input).first(50)));
        ASSERT_TRUE(r);
        for (std::size_t i = 63; i < input->size(); ++i)
            ASSERT_TRUE(same_bits_or_both_nan(batch[i], r->values[i - 50])) << "row " << i;
        for (std::size_t settled : {575u, 1036u, 1037u, 1548u, 2100u}) {
            const FirstPass first = ht_trendline_first(*input, settled);
            ASSERT_TRUE(first.state);
            const auto seed = ht_trendline_seed(Span(*input).first(settled));
            ASSERT_EQ(first.state->size(), seed->size());
            for (std::size_t j = 0; j < seed->size(); ++j)
                ASSERT_TRUE(same_bits_or_both_nan((*first.state)[j], (*seed)[j])) << settled << " slot " << j;
            for (std::size_t i = 0; i < input->size(); ++i)
                ASSERT_TRUE(same_bits_or_both_nan(first.values[i], batch[i])) << settled << " row " << i;
        }
    }
}

TEST(HilbertTrendline, TrendAverageWithZeroPeriodIsNaN) {
    const Vec p = random_walk(20, 27);
    EXPECT_TRUE(std::isnan(detail::trend_average_direct(p, 15, 0.2)));
    // A period above the rows present sums what exists and keeps the divisor.
    EXPECT_EQ(detail::trend_average_direct(p, 2, 9.6), ((0.0 + p[2]) + p[1] + p[0]) / 10.0);
}

TEST(HilbertTrendMode, ResumeSaturatesAForeignDayCount) {
    const Vec p = random_walk(150, 28);
    IndicatorState s = *ht_trendmode_seed(Span(p).first(100));
    for (double days : {1e12, -1e12, kNan, 2147483647.0}) {
        // Slot 109 holds the day count. NaN and 1e12 have no 32-bit integer value and 2147483647
        // is the largest there is, so a plain conversion or increment would not do. Only
        // acceptance is checked here, not the values that follow.
        s[109] = days;
        EXPECT_TRUE(ht_trendmode_resume(p, 100, 0, s)) << days;
    }
    // Set back to a valid count so that only the ring position can cause the refusal. The ring's
    // state follows the engine's 54 slots with its position second, hence slot 55.
    s[109] = 0.0;
    s[55] = 50.0;  // ring position outside the ring
    EXPECT_FALSE(ht_trendmode_resume(p, 100, 0, s));
}

TEST(HilbertTrendMode, CrossingResetsTheDayCount) {
    // Made with a count of 10 days and a previous phase of 0; next takes the phase, the period,
    // the price and the trendline.
    detail::TrendFlag flag(10, 0.0);
    // From phase 0 (sine < lead) to phase 90 (sine 1 > lead sin 135): a crossing.
    EXPECT_EQ(flag.next(90.0, 20.0, 100.0, 100.0), 0.0);
    EXPECT_EQ(flag.days, 1);
    // No crossing: the count grows, but stays below half the period, so still cycle mode.
    EXPECT_EQ(flag.next(91.0, 20.0, 100.0, 100.0), 0.0);
    // Half the period of 20 is 10, far above 2. The phase moved by 1 degree, below 0.67 * 360 / 20
    // = 12.06, so the cycle band is not what gives 0 here.
    EXPECT_EQ(flag.days, 2);
    // A price 2 percent off the trendline reads trend whatever the count says.
    EXPECT_EQ(flag.next(92.0, 20.0, 102.0, 100.0), 1.0);
    // Long enough without crossing: trend.
    detail::TrendFlag long_run(30, 91.0);
    EXPECT_EQ(long_run.next(92.0, 20.0, 100.0, 100.0), 1.0);
}

TEST(HilbertTrendMode, PhaseAdvanceWithinTheCycleBandMeansCycle) {
    // d = 20 lies between 241.2 / 20 = 12.06 and 540 / 20 = 27.
    detail::TrendFlag flag(30, 91.0);
    // The long count alone would read trend, as in the test above, but a phase that moves at about
    // the cycle's own speed, 360 / 20 = 18 degrees a row, overrides it.
    EXPECT_EQ(flag.next(111.0, 20.0, 100.0, 100.0), 0.0);
}

struct MamaCase {
    const char* name;
    double prev_phase;
    double i1;
    double q1;
    double expected_alpha;
};

class MamaAlpha : public ::testing::TestWithParam<MamaCase> {};

TEST_P(MamaAlpha, AlphaFollowsThePhaseChange) {
    const MamaCase& c = GetParam();
    detail::MamaRecursion m{0.0, 0.0, c.prev_phase};
    m.next(10.0, c.i1, c.q1, 0.5, 0.05);
    // Starting from zero averages, one step gives mama = 10 * alpha and fama = mama * alpha / 2:
    // for alpha 0.1 that is 1 and 0.05. The zero terms are written out so that the expression
    // keeps the full form of the recursion.
    EXPECT_EQ(m.mama, 10.0 * c.expected_alpha + (1.0 - c.expected_alpha) * 0.0);
    EXPECT_EQ(m.fama, (1.0 - c.expected_alpha * 0.5) * 0.0 + m.mama * (c.expected_alpha * 0.5));
}

// The change is the previous phase minus the new one, and counts as 1 when it is smaller or NaN.
// Alpha is fast divided by it, but not below slow: a fall of 5 degrees gives 0.5 / 5 = 0.1, a fall
// of 40 gives 0.0125 and is raised to 0.05. A rise from 0 to 45 is a change of -45, so alpha is
// fast itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, MamaAlpha,
    ::testing::Values(
        // Phase 45 after 50: delta 5, fast / 5 = 0.1.
        MamaCase{"falling_phase", 50.0, 1.0, 1.0, 0.5 / 5.0},
        // Phase 0 after 40: fast / 40 = 0.0125 is below the slow limit.
        MamaCase{"steep_fall_stops_at_slow", 40.0, 1.0, 0.0, 0.05},
        MamaCase{"rising_phase_uses_fast", 0.0, 1.0, 1.0, 0.5},
        MamaCase{"flat_phase_uses_fast", 45.0, 1.0, 1.0, 0.5},
        // No in-phase component: phase 0.
        MamaCase{"zero_inphase_gives_zero_phase", 2.0, 0.0, 1.0, 0.5 / 2.0},
        MamaCase{"nan_phase_uses_fast", 2.0, NAN, 1.0, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// The phase bracket of the lazy MAMA holds the phase MamaRecursion takes, over ratios of every scale.
TEST(MamaLazyPhase, BracketHoldsThePhase) {
    std::vector<double> ratios = {0.0, -0.0, kInf, -kInf, 1.0, -1.0, 1e-320, -4.9e-324, 1e308, -1.7e308};
    for (double e = -300.0; e <= 300.0; e += 0.01) {
        ratios.push_back(std::pow(10.0, e));
        ratios.push_back(-std::pow(10.0, e));
    }
    for (double r = 0.5; r <= 2.0; r += 1e-5) ratios.push_back(r);
    for (double i1 : {1.0, -3.0, 1e-200}) {
        for (double r : ratios) {
            // This product can overflow or fall to zero, as 1e-200 * 1e-300 does, so the phase
            // below is taken from q1 / i1 and not from r.
            const double q1 = r * i1;
            double lo = 0.0, hi = 0.0;
            detail::MamaLazyPhase::bracket(i1, q1, lo, hi);
            const double phase = std::atan(q1 / i1) * engine::kRadToDeg;
            if (std::isnan(phase)) continue;
            ASSERT_LE(lo, phase) << i1 << " " << q1;
            ASSERT_GE(hi, phase) << i1 << " " << q1;
        }
    }
    // Both ends start at 1 so that the zeros below must have been written by the call. Without an
    // in-phase component the phase is exactly 0 and the bracket shrinks to it.
    double lo = 1.0, hi = 1.0;
    detail::MamaLazyPhase::bracket(0.0, 5.0, lo, hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.0);
    detail::MamaLazyPhase::bracket(kNan, 5.0, lo, hi);
    EXPECT_TRUE(std::isnan(lo) && std::isnan(hi));
}

// Row by row, the lazy MAMA gives the recursion's values and state, with phase changes just either
// side of 1 degree and of fast / slow, zero and missing in-phase components, and limits of every kind.
TEST(MamaLazyPhase, EqualsTheRecursionRowByRow) {
    std::mt19937_64 gen(41);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Fast / slow is the change of phase from which the slow limit takes over, 10 degrees for the
    // first pair. Other pairs put it at 1, just above 1 or below 1, or make it negative, huge or
    // NaN.
    const double limits[][2] = {{0.5, 0.05}, {0.3, 0.01}, {0.9, 0.5}, {0.1, 0.5}, {0.5, 0.5}, {0.05, 0.049},
                                {1.0, 1e-9}, {-0.5, 0.05}, {0.5, -0.05}, {kNan, 0.05}, {0.5, kNan}, {kInf, 0.05}};
    for (const auto& lim : limits) {
        const double fast = lim[0], slow = lim[1];
        detail::MamaRecursion ref;
        detail::MamaLazyPhase lazy(fast, slow);
        double phase = 0.0;
        for (int row = 0; row < 20000; ++row) {
            // The next phase: a change near 1, near fast / slow, or anywhere, each side by a hair.
            const double u = unit(gen);
            const double edge = u < 0.3 ? 1.0 : u < 0.6 ? fast / slow : 180.0 * unit(gen) - 90.0;
            const double hair = (unit(gen) - 0.5) * (unit(gen) < 0.5 ? 1e-2 : 1e-9);
            // The change is the old phase minus the new, so taking the edge off lands on it. An
            // edge that is not finite is replaced by 5.
            double next = phase - (std::isfinite(edge) ? edge : 5.0) - hair;
            // Folds the phase into -90 to 90, the range of an arctangent; the clamp at 89.9 then
            // keeps the cosine used below away from zero.
            next = std::remainder(next, 180.0);
            if (next > 89.9) next = 89.9;
            if (next < -89.9) next = -89.9;
            double i1 = std::cos(next * engine::kDegToRad) * (1.0 + 9.0 * unit(gen));
            double q1 = std::sin(next * engine::kDegToRad) * (i1 / std::cos(next * engine::kDegToRad));
            const double odd = unit(gen);
            if (odd < 0.02) i1 = 0.0;
            else if (odd < 0.03) i1 = kNan;
            else if (odd < 0.04) q1 = kInf;
            // Worked out again from the final components, since the odd cases above change them. A
            // NaN becomes 0 so that the next row's phase is built from a number.
            phase = i1 != 0.0 ? std::atan(q1 / i1) * engine::kRadToDeg : 0.0;
            if (std::isnan(phase)) phase = 0.0;
            const double x = 100.0 + row % 7;
            double lo = 0.0, hi = 0.0;
            detail::MamaLazyPhase::bracket(i1, q1, lo, hi);
            ref.next(x, i1, q1, fast, slow);
            lazy.next(x, i1, q1, lo, hi);
            ASSERT_TRUE(same_bits_or_both_nan(lazy.mama, ref.mama)) << fast << "," << slow << " row " << row;
            ASSERT_TRUE(same_bits_or_both_nan(lazy.fama, ref.fama)) << fast << "," << slow << " row " << row;
            if (row % 97 == 0) {
                // Giving the state needs the exact previous phase, which a bracket alone cannot
                // supply. Nothing asks for it in the 96 rows between checks, so long stretches
                // without a request are tested too.
                const detail::MamaRecursion state = lazy.recursion();
                ASSERT_TRUE(same_bits_or_both_nan(state.prev_phase, ref.prev_phase)) << row;
            }
        }
    }
}

}  // namespace
}  // namespace sarnel::hilbert
