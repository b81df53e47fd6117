/*
 * Checks that splitting a recursion into segments, which start from guessed states, never changes
 * a result. The reference is a plain row-by-row loop or a kernel's own resume form, fed by a seed
 * taken from the first rows, and the comparison covers the bits of the values and often the final
 * state. Good, bad and NaN guesses must all end in the same output, since a guess may only cost
 * time. The inputs are chosen to break agreement between segments: NaN, infinities, signed zeros,
 * flat runs and extreme scales.
 */
#include "compute/recurrence.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "compute/indicators/directional.h"
#include "compute/indicators/momentum.h"
#include "compute/indicators/oscillators.h"
#include "compute/indicators/trend/cascade.h"
#include "compute/indicators/trend/volatility.h"
#include "compute/kernels.h"
#include "compute/segment_lanes.h"
#include "series_util.h"

namespace sarnel {
namespace {

using testing::Inf;
using testing::NaN;
using testing::random_walk;

// Compares bytes, not numbers: two NaN with the same bits are equal, which == would deny, while
// 0.0 and -0.0 differ. The size test comes first, so memcmp never reads past the shorter vector.
bool identical(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// The recursion row by row, and through segments with the given guess: every bit equal, the final
// state included.
template <std::size_t K, class State, class Advance, class Emit, class Guess>
void expect_segments_equal_plain(std::size_t len, State start, std::size_t warmup, Advance advance, Emit emit,
                                 Guess guess, std::vector<double>& out, const char* what) {
    // Both vectors begin as -1.0 and the plain loop overwrites each row, so a row that the
    // segmented run fails to write shows up as a difference.
    std::vector<double> plain(len, -1.0);
    out = plain;
    State s = start;
    // emit_to holds this pointer by reference, so the same callback writes the reference into
    // plain first and the segmented result into out once the pointer is switched below. Both runs
    // thus share one advance and one emit, and a difference can only come from the segmentation.
    std::vector<double>* target = &plain;
    auto emit_to = [&](const State& st, std::size_t i) { (*target)[i] = emit(st); };
    for (std::size_t i = 0; i < len; ++i) {
        advance(s, i);
        emit_to(s, i);
    }
    target = &out;
    // The returned state is the one after the last row, and it has to match s. Correct values with
    // a wrong final state would still corrupt a later resume.
    const State fast = kernels::recurrence::run<K>(0, len, start, warmup, advance, emit_to, guess);
    EXPECT_TRUE(identical(plain, out)) << what;
    EXPECT_TRUE(kernels::recurrence::same_bits(fast, s)) << what;
}

// One test column with the label that failure messages print.
struct Input {
    const char* name;
    std::vector<double> x;
};

// Four columns of 300,000 rows and one of 5,000. The tests loop over all of them, so a case added
// here reaches every test that calls inputs().
std::vector<Input> inputs() {
    std::vector<Input> in;
    in.push_back({"walk", random_walk(300'000, 1)});
    auto early_nan = random_walk(300'000, 2);
    early_nan[1000] = NaN;  // every segment's guess is wrong: each is carried through again
    in.push_back({"early NaN", early_nan});
    auto late = random_walk(300'000, 3);
    // The negated NaN differs from the usual one in its sign bit alone, which only a bit
    // comparison can see.
    late[250'000] = -NaN;
    // In tests that work on differences, one infinite value makes two infinite changes: Inf on its
    // own row and -Inf on the next one.
    late[120'000] = Inf;
    late[130'000] = -Inf;
    in.push_back({"late NaN, infinities", late});
    auto zeros = random_walk(300'000, 4);
    // A third of these zeros are negative. The sign of a zero is invisible to ordinary comparison
    // but not to the byte comparison used here.
    for (std::size_t i = 50'000; i < 200'000; ++i) zeros[i] = (i % 3 == 0) ? -0.0 : 0.0;
    in.push_back({"signed zeros", zeros});
    in.push_back({"short", random_walk(5000, 5)});
    return in;
}

TEST(SegmentedRecursion, EmaEqualsTheRowByRowRecursionWhateverTheGuess) {
    // The factors run from slow to immediate. With alpha 1 the old average gets weight 0, so each
    // row forgets the state and any guess is forgotten at once.
    for (const double alpha : {2.0 / 21.0, 2.0 / 3.0, 1.0, 2.0 / 201.0}) {
        for (const auto& in : inputs()) {
            const double* x = in.x.data();
            auto advance = [x, alpha](double& e, std::size_t i) { e = kernels::ema_step(e, x[i], alpha); };
            auto emit = [](double e) { return e; };
            // The warm-up length follows from the decay 1 - alpha: the slower the average forgets,
            // the more rows a guessed start needs before it agrees with the true state.
            const std::size_t w = kernels::recurrence::warmup_rows(1.0 - alpha);
            std::vector<double> out;
            // The row's own input is a reasonable estimate of an average at that row, so this is
            // the favourable case.
            expect_segments_equal_plain<8>(in.x.size(), 100.0, w, advance, emit,
                                           [x](std::size_t i) { return x[i]; }, out, in.name);
            // Guesses that never agree (NaN) or start far away: the same values, only slower.
            expect_segments_equal_plain<8>(in.x.size(), 100.0, w, advance, emit, [](std::size_t) { return NaN; },
                                           out, in.name);
            expect_segments_equal_plain<4>(in.x.size(), 100.0, w, advance, emit, [](std::size_t) { return 1e300; },
                                           out, in.name);
            // A fixed warm-up of 64 rows is too short for the slowest factor: at alpha 2/201 the
            // decay is 199/201, and after 64 rows about 53% of the guess's error is left. The
            // segments cannot have converged there, so the result depends on the correction step.
            expect_segments_equal_plain<8>(in.x.size(), 100.0, 64, advance, emit, [](std::size_t) { return -7.0; },
                                           out, in.name);
        }
    }
}

TEST(SegmentedRecursion, TwoStateWilderRecursionEqualsTheRowByRowOne) {
    const double decay = kernels::wilder_decay(14), weight = kernels::wilder_weight(14);
    for (const auto& in : inputs()) {
        const double* x = in.x.data();
        using Pair = std::array<double, 2>;
        auto advance = [x, decay, weight](Pair& s, std::size_t i) {
            // Row 0 has no predecessor, so its change counts as 0 and x[i - 1] is never read
            // before the start.
            const double c = i > 0 ? x[i] - x[i - 1] : 0.0;
            s[0] = kernels::wilder_step(s[0], c > 0 ? c : 0.0, decay, weight);
            // A NaN change fails c > 0, so it adds nothing to the gains and enters through the
            // losses alone. The two states can therefore differ in whether they hold a NaN.
            s[1] = kernels::wilder_step(s[1], c > 0 ? 0.0 : -c, decay, weight);
        };
        auto emit = [](const Pair& s) { return s[0] / (s[0] + s[1]); };
        std::vector<double> out;
        // The guess is a constant unrelated to the data. Both states must come to agree with the
        // true ones before a segment's rows can stand.
        expect_segments_equal_plain<8>(in.x.size(), Pair{1.0, 1.0}, kernels::recurrence::warmup_rows(decay), advance,
                                       emit, [](std::size_t) { return Pair{0.5, 0.5}; }, out, in.name);
    }
}

// A two-state step written once for one row and for four lanes: gains and losses chosen by masks, a
// NaN change made NaN on purpose, one fused step and one division per state.
struct GainLossStep {
    // The gains use decay and weight in a fused step, while the losses use n in a division, so
    // both kinds of arithmetic are compared between the lanes and the single row.
    double decay, weight, n;
    template <class T>
    void operator()(T c, T& g, T& l) const {
        namespace lanes = kernels::lanes;
        // For a double this is a bool and for lanes a mask, so the rest of the step must be
        // written with select-style helpers and without a branch.
        const auto up = c > 0.0;
        const T nan = lanes::constant<T>(NaN);
        // NaN > 0 is false, so without the outer select a NaN change would count as a gain of zero
        // and the gains would stay finite.
        g = lanes::fma(lanes::constant<T>(decay), g, weight * lanes::select(lanes::is_nan(c), nan, lanes::keep_or_zero(up, c)));
        // The inverted mask is true for NaN as well, so -c carries it into the losses without
        // special treatment. With n = 2, l = 0.25 and c = -1 the new value is (1 * 0.25 + 1) / 2 =
        // 0.625.
        l = ((n - 1.0) * l + lanes::keep_or_zero(lanes::invert(up), -c)) / n;
    }
    template <class T>
    T value(T g, T l) const {
        // A loss average below 1e-10 in size gives the fixed value 100 in place of a division by
        // almost nothing. A NaN l fails that comparison and goes on to g / l, which is NaN.
        return kernels::lanes::select(kernels::lanes::abs(l) < 1e-10, kernels::lanes::constant<T>(100.0), g / l);
    }
};

TEST(SegmentedRecursion, LanesEqualTheRowByRowRecursionWhateverTheGuess) {
    namespace lanes = kernels::lanes;
    using Pair = std::array<double, 2>;
    using Guess = Pair (*)(std::size_t);
    // None of the lambdas captures anything, so they convert to the one function pointer type and
    // fit in an array. The second never agrees with a finite state, and the third pairs a huge
    // gain with a negative zero loss.
    const Guess guesses[] = {[](std::size_t) { return Pair{1.0, 1.0}; }, [](std::size_t) { return Pair{NaN, NaN}; },
                             [](std::size_t) { return Pair{1e300, -0.0}; }};
    for (const std::uint64_t n : {2u, 14u, 200u}) {
        const GainLossStep step{kernels::wilder_decay(n), kernels::wilder_weight(n), static_cast<double>(n)};
        for (const auto& in : inputs()) {
            const double* x = in.x.data();
            const std::size_t len = in.x.size();
            // The loop starts at row 1 because a change needs a previous row. Row 0 keeps its -1.0
            // in both vectors, so the lane version must leave it alone too.
            std::vector<double> plain(len, -1.0);
            Pair s{0.5, 0.25};
            for (std::size_t i = 1; i < len; ++i) {
                step(x[i] - x[i - 1], s[0], s[1]);
                plain[i] = step.value(s[0], s[1]);
            }
            for (const Guess guess : guesses) {
                std::vector<double> out(len, -1.0);
                double* o = out.data();
                // The lane runner takes each operation twice, once for a group of rows and once
                // for a single row. Both pairs must compute the same thing: here they share step
                // and value, which is what makes equal bits possible.
                const Pair last = lanes::run<2>(
                    1, len, Pair{0.5, 0.25}, kernels::recurrence::warmup_rows(step.decay),
                    [&](lanes::LaneState<2>& v, const lanes::Rows& r) {
                        // gather_prev reads the row before each lane's row, which is why the run
                        // may not begin before row 1.
                        step(lanes::gather(x, r) - lanes::gather_prev(x, r), v[0], v[1]);
                    },
                    [&](const lanes::LaneState<2>& v, const lanes::Rows& r) { lanes::scatter(o, r, step.value(v[0], v[1])); },
                    [&](Pair& v, std::size_t i) { step(x[i] - x[i - 1], v[0], v[1]); },
                    [&](const Pair& v, std::size_t i) { o[i] = step.value(v[0], v[1]); }, guess);
                EXPECT_TRUE(identical(plain, out)) << in.name << " n=" << n;
                EXPECT_TRUE(kernels::recurrence::same_bits(last, s)) << in.name << " n=" << n;
            }
        }
    }
}

// The kernels that run in lanes equal their own row-by-row resume form on long inputs (every segment,
// join and fallback of a long pass), NaN runs, infinities and signed zeros included.
TEST(SegmentedRecursion, LaneKernelsEqualTheirRowByRowForms) {
    for (const auto& in : inputs()) {
        const std::span<const double> x(in.x);
        bool has_nan = false;
        // The flag is set by infinities as well as by NaN, so both kinds of input skip the CMO
        // comparison.
        for (double v : in.x) has_nan = has_nan || std::isnan(v) || std::isinf(v);
        for (const std::uint64_t n : {1u, 14u, 100u}) {
            // n changes need n + 1 rows, so this is the shortest prefix with a seed. The seed is
            // dereferenced unchecked, which works because the first NaN in these inputs is on row
            // 1000 and the longest prefix here has 101 rows.
            const std::size_t k = static_cast<std::size_t>(n) + 1;
            const auto rsi = oscillators::rsi(x, n);
            const auto rsi_tail = oscillators::rsi_resume(x, n, k, *oscillators::rsi_seed(x.first(k), n));
            ASSERT_TRUE(rsi_tail.has_value());
            // The resume form returns values from row k on, so the batch result is cut at k before
            // the two are compared.
            EXPECT_TRUE(identical(std::vector<double>(rsi.begin() + k, rsi.end()), rsi_tail->values)) << in.name;
            // The CMO forms agree where no change touches a NaN.
            if (has_nan) continue;
            const auto cmo = oscillators::cmo(x, n);
            const auto cmo_tail = oscillators::cmo_resume(x, n, k, *oscillators::cmo_seed(x.first(k), n));
            ASSERT_TRUE(cmo_tail.has_value());
            EXPECT_TRUE(identical(std::vector<double>(cmo.begin() + k, cmo.end()), cmo_tail->values)) << in.name;
        }
        // EMA chains: resumed after their last stage's seed row.
        for (const std::uint64_t n : {1u, 5u, 15u}) {
            // Three chained averages each need n rows, overlapping by one: for n = 15 the last one
            // starts on row 42, inside the 45-row prefix.
            const std::size_t k = 3 * static_cast<std::size_t>(n);
            const auto trix = momentum::trix(x, n);
            // trix resumes from the seed that tema uses, so the two must keep the same state in
            // the same order. A change to one layout has to be made in both.
            const auto trix_tail = momentum::trix_resume(x, n, k, *cascade::tema_seed(x.first(k), n));
            ASSERT_TRUE(trix_tail.has_value());
            EXPECT_TRUE(identical(std::vector<double>(trix.begin() + k, trix.end()), trix_tail->values))
                << in.name << " trix " << n;
            // The same margin for six stages: with n = 15 the sixth starts on row 84 of a 90-row
            // prefix.
            const std::size_t k6 = 6 * static_cast<std::size_t>(n);
            for (const double v : {0.7, 0.0}) {
                const auto t3 = cascade::t3(x, n, v);
                // The seed does not take v, so the state is independent of it, and one state can
                // serve any v passed to the resume form.
                const auto t3_tail = cascade::t3_resume(x, n, v, k6, *cascade::t3_seed(x.first(k6), n));
                ASSERT_TRUE(t3_tail.has_value());
                EXPECT_TRUE(identical(std::vector<double>(t3.begin() + k6, t3.end()), t3_tail->values))
                    << in.name << " t3 " << n << " " << v;
            }
        }
    }
}

TEST(SegmentedRecursion, DirectionalKernelsEqualTheirRowByRowForms) {
    using Batch = std::vector<double> (*)(std::span<const double>, std::span<const double>, std::span<const double>,
                                          std::uint64_t);
    using Seed = std::optional<IndicatorState> (*)(std::span<const double>, std::span<const double>,
                                                   std::span<const double>, std::uint64_t);
    using Resume = std::optional<Resumed> (*)(std::span<const double>, std::span<const double>,
                                              std::span<const double>, std::uint64_t, std::uint64_t,
                                              std::span<const double>);
    // Puts a kernel's batch, seed and resume forms side by side so that one loop can check all
    // five. The function pointer types require identical signatures, so a kernel that takes no
    // close cannot be listed here.
    struct Form {
        const char* name;
        Batch batch;
        Seed seed;
        Resume resume;
    };
    const Form forms[] = {
        {"plus_di", directional::plus_di, directional::plus_di_seed, directional::plus_di_resume},
        {"minus_di", directional::minus_di, directional::minus_di_seed, directional::minus_di_resume},
        {"dx", directional::dx, directional::dx_seed, directional::dx_resume},
        {"adx", directional::adx, directional::adx_seed, directional::adx_resume},
        {"adxr", directional::adxr, directional::adxr_seed, directional::adxr_resume},
    };
    for (const auto& in : inputs()) {
        const std::size_t len = in.x.size();
        std::vector<double> high(len), low(len);
        for (std::size_t i = 0; i < len; ++i) {
            // The offsets are absolute values, so high never falls below the close and low never
            // rises above it. Their different periods vary the range, so upward and downward moves
            // both occur.
            high[i] = in.x[i] + std::abs(std::sin(static_cast<double>(i)));
            low[i] = in.x[i] - std::abs(std::cos(static_cast<double>(i) * 0.7));
        }
        const std::span<const double> h(high), l(low), c(in.x);
        for (const std::uint64_t n : {1u, 14u}) {
            // One prefix length serves all five kernels, so it has to cover the one that warms up
            // longest. With too few rows a seed would be empty and the dereference below invalid.
            const std::size_t k = 3 * static_cast<std::size_t>(n) + 1;
            for (const Form& f : forms) {
                const auto batch = f.batch(h, l, c, n);
                const auto tail = f.resume(h, l, c, n, k, *f.seed(h.first(k), l.first(k), c.first(k), n));
                ASSERT_TRUE(tail.has_value()) << f.name;
                EXPECT_TRUE(identical(std::vector<double>(batch.begin() + k, batch.end()), tail->values))
                    << f.name << " " << in.name << " n=" << n;
            }
            // The directional movement kernels use only high and low, so they are checked apart
            // from the table, with the same split at k.
            const auto dm = directional::plus_dm(h, l, n);
            const auto dm_tail = directional::plus_dm_resume(h, l, n, k, *directional::plus_dm_seed(h.first(k), l.first(k), n));
            EXPECT_TRUE(identical(std::vector<double>(dm.begin() + k, dm.end()), dm_tail->values)) << in.name;
            const auto mdm = directional::minus_dm(h, l, n);
            const auto mdm_tail =
                directional::minus_dm_resume(h, l, n, k, *directional::minus_dm_seed(h.first(k), l.first(k), n));
            EXPECT_TRUE(identical(std::vector<double>(mdm.begin() + k, mdm.end()), mdm_tail->values)) << in.name;
        }
    }
}

// A first read's state, taken from the batch pass at the last settled row, equals the seed form's over
// those rows; on long inputs the split falls inside a run of segments.
TEST(SegmentedRecursion, FirstPassStatesEqualTheSeedForms) {
    // Two empty states count as equal, and one empty against one filled does not. Only when both
    // are filled are their bits compared.
    const auto same = [](const std::optional<IndicatorState>& a, const std::optional<IndicatorState>& b) {
        return a.has_value() == b.has_value() && (!a || identical(*a, *b));
    };
    for (const auto& in : inputs()) {
        const std::size_t len = in.x.size();
        std::vector<double> high(len), low(len);
        for (std::size_t i = 0; i < len; ++i) {
            high[i] = in.x[i] + std::abs(std::sin(static_cast<double>(i)));
            low[i] = in.x[i] - std::abs(std::cos(static_cast<double>(i) * 0.7));
        }
        const std::span<const double> h(high), l(low), c(in.x);
        // The split falls at the very end, one row before it, and in the middle. The batch pass
        // covers all rows each time and has to hand out the state as it stood after the first
        // settled rows.
        for (const std::size_t settled : {len, len - 1, len / 2}) {
            const auto head = [settled](std::span<const double> v) { return v.first(settled); };
            for (const std::uint64_t n : {1u, 14u}) {
                // An empty state counts as free of NaN, so check still compares it and the seed
                // form must then be empty too.
                const auto has_nan = [](const FirstPass& f) {
                    return f.state && std::any_of(f.state->begin(), f.state->end(), [](double v) { return std::isnan(v); });
                };
                const auto check = [&](const FirstPass& f, const std::optional<IndicatorState>& seed, const char* what) {
                    // A state holding a NaN is taken from the seed form by the first read.
                    if (!has_nan(f)) {
                        EXPECT_TRUE(same(f.state, seed)) << what << " " << in.name << " settled " << settled;
                    }
                };
                check(oscillators::rsi_first(c, n, settled), oscillators::rsi_seed(head(c), n), "rsi");
                check(oscillators::cmo_first(c, n, settled), oscillators::cmo_seed(head(c), n), "cmo");
                check(volatility::atr_first(h, l, c, n, settled), volatility::atr_seed(head(h), head(l), head(c), n), "atr");
                check(directional::adx_first(h, l, c, n, settled), directional::adx_seed(head(h), head(l), head(c), n), "adx");
                check(directional::adxr_first(h, l, c, n, settled), directional::adxr_seed(head(h), head(l), head(c), n),
                      "adxr");
                check(directional::plus_dm_first(h, l, n, settled), directional::plus_dm_seed(head(h), head(l), n), "dm");
                // The trix pass hands out the three averages, so its state is held against tema's
                // seed.
                check(momentum::trix_first(c, n, settled), cascade::tema_seed(head(c), n), "trix");
                check(cascade::tema_first(c, n, settled), cascade::tema_seed(head(c), n), "tema");
                check(cascade::dema_first(c, n, settled), cascade::dema_seed(head(c), n), "dema");
                // The batch pass needs the factor 0.7 for its values, but the seed does not take
                // it, so the two states can only match if the factor stays out of the state.
                check(cascade::t3_first(c, n, 0.7, settled), cascade::t3_seed(head(c), n), "t3");
            }
        }
    }
}

// Warm-ups longer than a segment (frames of a few thousand rows, long periods): every segment whose
// warm-up would start before the first row starts there from the true state; the rest from any
// estimate, close or not. The values and the final state are the row-by-row recursion's.
TEST(SegmentedRecursion, WarmUpsReachingBackPastSegmentsEqualTheRowByRowRecursion) {
    namespace rec = kernels::recurrence;
    using Near = double (*)(std::size_t);
    // The estimates are the true starting value, one that can never agree, and one extremely far
    // away. Only the first can shorten the work, and none may alter the values.
    const Near nears[] = {[](std::size_t) { return 100.0; }, [](std::size_t) { return NaN; },
                          [](std::size_t) { return -1e300; }};
    for (const std::size_t len : {1000u, 3000u, 10000u, 20000u}) {
        for (const std::uint32_t seed : {1u, 2u}) {
            auto x = random_walk(len, seed);
            // The second walk gets a NaN a third of the way in, so every row after it depends on
            // the NaN being carried from segment to segment.
            if (seed == 2) x[len / 3] = NaN;
            const double* p = x.data();
            for (const double alpha : {2.0 / 201.0, 2.0 / 51.0}) {
                auto advance = [p, alpha](double& e, std::size_t i) { e = kernels::ema_step(e, p[i], alpha); };
                std::vector<double> plain(len, -1.0), out(len, -1.0);
                double s = 100.0;
                for (std::size_t i = 0; i < len; ++i) {
                    advance(s, i);
                    plain[i] = s;
                }
                for (const Near near : nears) {
                    // 4000 rows is longer than the whole of the two shortest inputs, so a warm-up
                    // counted back from any segment there would begin before row 0. It has to be
                    // cut off at the first row, where the true state is known.
                    for (const std::size_t warmup : {64u, 700u, 1500u, 4000u}) {
                        // out is reused for each combination, so it is reset first. Otherwise a
                        // row left unwritten would still hold the correct value from the run
                        // before.
                        std::fill(out.begin(), out.end(), -1.0);
                        const double last = rec::run_near<8>(
                            0, len, 100.0, len, warmup, advance,
                            [&out](double e, std::size_t i) { out[i] = e; }, [](std::size_t) { return 0.0; }, near);
                        EXPECT_TRUE(identical(plain, out)) << len << " " << alpha << " " << warmup;
                        EXPECT_TRUE(rec::same_bits(last, s)) << len << " " << alpha << " " << warmup;
                    }
                }
            }
        }
    }
}

// Inputs of a few thousand rows, where the EMA and the RSI start their warm-ups from the roughly
// followed averages: walks around a level and across zero, NaN and infinite changes, flat runs, huge
// values. Every value equals the plain recursion's (the EMA's from its seed, the RSI's resumed form).
TEST(SegmentedRecursion, WarmUpsFromRoughAveragesGiveTheRowByRowValues) {
    std::vector<Input> in;
    for (const std::size_t len : {1500u, 3000u, 10000u, 20000u}) {
        in.push_back({"walk", random_walk(len, 11)});
        auto zero = random_walk(len, 12);
        // Moves the walk down to swing around zero, so an average can be close to zero while its
        // inputs are not.
        for (double& v : zero) v -= 100.0;
        in.push_back({"across zero", zero});
        auto faults = random_walk(len, 13);
        faults[len / 2] = NaN;
        faults[len / 4] = Inf;
        in.push_back({"NaN and infinity", faults});
        auto flat = random_walk(len, 14);
        // Without changes both RSI averages just decay. The jump to 1e300 that follows, and the
        // fall back from it 300 rows later, dwarf everything an estimate was built on.
        for (std::size_t i = len / 5; i < len / 2; ++i) flat[i] = 7.25;
        for (std::size_t i = len / 2; i < len / 2 + 300; ++i) flat[i] = 1e300;
        in.push_back({"flat and huge", flat});
    }
    for (const auto& c : in) {
        const std::span<const double> x(c.x);
        for (const std::uint64_t n : {14u, 50u, 200u, 500u}) {
            const double alpha = kernels::ema_alpha(n);
            const auto ema = kernels::ema(StridedView(x), n, alpha);
            // Rows before the seed stay NaN. If no seed is found the whole reference stays NaN,
            // and the kernel must return exactly that.
            std::vector<double> plain(x.size(), NaN);
            if (const auto seed = kernels::find_seed(StridedView(x), n)) {
                double e = seed->value;
                plain[seed->row] = e;
                // The assignment chain stores the new average in both e and plain[i], so each row
                // continues from the value just written.
                for (std::size_t i = seed->row + 1; i < x.size(); ++i) plain[i] = e = kernels::ema_step(e, x[i], alpha);
            }
            EXPECT_TRUE(identical(plain, ema)) << c.name << " " << x.size() << " ema " << n;
            const std::size_t k = static_cast<std::size_t>(n) + 1;
            const auto rsi = oscillators::rsi(x, n);
            const auto rsi_tail = oscillators::rsi_resume(x, n, k, *oscillators::rsi_seed(x.first(k), n));
            ASSERT_TRUE(rsi_tail.has_value());
            EXPECT_TRUE(identical(std::vector<double>(rsi.begin() + k, rsi.end()), rsi_tail->values))
                << c.name << " " << x.size() << " rsi " << n;
        }
    }
}

// The RSI's lanes divide by the period off the divider where the dividend lies in the range that
// holds the quotient's bits, and by the division elsewhere: moves so small that the averages' sums
// fall below it or into the subnormal range, sums that overflow, zeros, swinging between scales within
// and across the segments. Every value equals the resumed form's (plain divisions), in the result
// written into fresh memory and in the NaN-filled one alike.
TEST(SegmentedRecursion, RsiLanesGiveTheDividedValuesAtEveryScale) {
    std::vector<Input> in;
    for (const std::size_t len : {3000u, 10000u, 300'000u}) {
        // The walk starts near 100, so a scale of 1e-310 puts the values around 1e-308, below the
        // smallest normal double of about 2.2e-308. With 1e305 they reach about 1e307, still
        // finite.
        const auto scaled = [len](std::uint64_t seed, double scale) {
            auto x = random_walk(len, seed);
            for (double& v : x) v *= scale;
            return x;
        };
        in.push_back({"tiny moves", scaled(21, 1e-300)});
        in.push_back({"subnormal moves", scaled(22, 1e-310)});
        in.push_back({"huge moves", scaled(23, 1e305)});
        auto mixed = random_walk(len, 24);
        for (std::size_t i = 0; i < len; ++i) {
            // The bands are 700 rows long and repeat every 3,500. The shortest input has 3,000
            // rows and still reaches the fifth band, at row 2,800.
            const std::size_t band = (i / 700) % 5;
            mixed[i] *= band == 0 ? 1.0 : band == 1 ? 1e-300 : band == 2 ? 1e-312 : band == 3 ? 0.0 : 1e300;
        }
        in.push_back({"scales in bands", mixed});
        auto overflow = random_walk(len, 25);
        // Each change is 1.6e308 and still finite, but the sum before the division is not: at
        // period 2, a gain average of 0.4e308 plus a gain of 1.6e308 exceeds the largest double,
        // about 1.8e308.
        for (std::size_t i = len / 3; i < len / 3 + 50; ++i) overflow[i] = i % 2 ? 8e307 : -8e307;
        in.push_back({"sums overflow", overflow});
    }
    for (const auto& c : in) {
        const std::span<const double> x(c.x);
        for (const std::uint64_t n : {2u, 14u, 100u}) {
            const std::size_t k = static_cast<std::size_t>(n) + 1;
            // Computed once per period, since both ways of allocating the result must match the
            // same reference.
            const auto tail = oscillators::rsi_resume(x, n, k, *oscillators::rsi_seed(x.first(k), n));
            ASSERT_TRUE(tail.has_value());
            for (const bool fresh : {false, true}) {
                const FirstPass first = oscillators::rsi_first(x, n, x.size() / 2, fresh);
                const std::vector<double> got(first.rows().begin(), first.rows().end());
                // Stops the test on a wrong length, because the iterator offsets below assume that
                // got has one entry per input row.
                ASSERT_EQ(got.size(), x.size());
                EXPECT_TRUE(identical(std::vector<double>(got.begin() + k, got.end()), tail->values))
                    << c.name << " " << x.size() << " rsi " << n << " fresh " << fresh;
                // Fresh memory holds no NaN by itself, so the kernel must write the leading rows
                // explicitly. The first n rows lack the n changes an RSI needs.
                EXPECT_TRUE(std::all_of(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n),
                                        [](double v) { return std::isnan(v); }));
            }
        }
    }
}

TEST(SegmentedRecursion, WarmupRowsCoverEveryFactor) {
    // A factor of 0 forgets its state in one step, so only the fixed minimum of 64 rows remains.
    // NaN gets the same minimum, not a meaningless conversion to an integer.
    EXPECT_EQ(kernels::recurrence::warmup_rows(0.0), 64u);
    EXPECT_EQ(kernels::recurrence::warmup_rows(NaN), 64u);
    // A factor of 1 never shrinks a distance, so no number of rows suffices and the largest size
    // stands for that. The next line is the same case, since 1 - 1e-300 rounds to exactly 1.
    EXPECT_EQ(kernels::recurrence::warmup_rows(1.0), static_cast<std::size_t>(-1));
    EXPECT_EQ(kernels::recurrence::warmup_rows(1.0 - 1e-300), static_cast<std::size_t>(-1));
    // Beyond the 64 rows every warm-up has, enough rows to shrink a distance by the depth asked for.
    for (double factor : {0.5, 0.9, 0.99, 1.0 - 1e-6}) {
        for (double depth : {16.0, 60.0}) {
            const std::size_t rows = kernels::recurrence::warmup_rows(factor, depth);
            ASSERT_GT(rows, 64u) << factor << " " << depth;
            // After r rows a distance has shrunk by factor^r, which is at most e^-depth once r
            // reaches depth / -ln(factor). For 0.5 and 16 that is 23.08, so at least 87 rows are
            // needed in total. The + 1 allows the kernel to round the quotient down.
            EXPECT_GE(static_cast<double>(rows - 64 + 1), depth / -std::log(factor)) << factor << " " << depth;
        }
    }
    // The default depth is 60, which shrinks a distance by about 1e-26, far below the precision of
    // a double.
    EXPECT_EQ(kernels::recurrence::warmup_rows(0.9), kernels::recurrence::warmup_rows(0.9, 60.0));
}

}  // namespace
}  // namespace sarnel
