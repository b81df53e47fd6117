// Helpers of the extended-indicator tests: random OHLCV bars, the first row with a value, and the
// continuation property with the refusals every continuable form owes (row 0 where the state does not
// carry the row before, past the end, states of the wrong length).
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "continuation.h"
#include "series_util.h"

namespace sarnel::testing {

struct Ohlcv {
    std::vector<double> open, high, low, close, volume;
    std::size_t size() const { return close.size(); }
};

// Consistent bars (low <= open, close <= high) with positive volume; `nan_every` blanks whole bars.
inline Ohlcv random_ohlcv(std::size_t len, std::uint32_t seed, std::size_t nan_every = 0) {
    const auto b = random_bars(len, seed, nan_every);
    std::mt19937_64 gen(seed + 7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Ohlcv o{{}, b.high, b.low, b.close, {}};
    for (std::size_t i = 0; i < len; ++i) {
        o.open.push_back(b.low[i] + (b.high[i] - b.low[i]) * unit(gen));
        o.volume.push_back(std::isnan(b.close[i]) ? NaN : 1000.0 + 9000.0 * unit(gen));
    }
    return o;
}

// The first row holding a value, or the length when none does.
inline std::size_t first_value_row(const std::vector<double>& v) {
    std::size_t i = 0;
    while (i < v.size() && std::isnan(v[i])) ++i;
    return i;
}

inline std::span<const double> first(const std::vector<double>& v, std::size_t k) {
    return std::span<const double>(v).first(k);
}

// Whether a resume may start at row 0: a state that carries the last row's prices reads nothing before
// the first row it resumes, so it continues there (a bounded frame that keeps no rows before it).
enum class RowZero { refused, continues };

// check_continuation, then the refusals at row 0 (or the continuation there), past the end and for a
// state one value short.
inline void check_forms_at(const Forms& f, std::size_t len, const std::string& what, RowZero row0) {
    check_continuation(f, len, what);
    const auto state = f.seed(len);
    ASSERT_TRUE(state.has_value()) << what << ": no seed over all rows";
    const auto from0 = f.resume(0, *state);
    if (row0 == RowZero::refused) {
        EXPECT_FALSE(from0.has_value()) << what << ": resume from row 0";
    } else {
        ASSERT_TRUE(from0.has_value()) << what << ": resume from row 0 refused";
        EXPECT_EQ(from0->values.size(), len) << what << ": resume from row 0";
        EXPECT_EQ(from0->state.size(), state->size()) << what << ": resume from row 0";
    }
    EXPECT_FALSE(f.resume(len + 1, *state).has_value()) << what << ": resume past the end";
    const std::vector<double> shorter(state->begin(), state->end() - 1);
    EXPECT_FALSE(f.resume(len / 2, shorter).has_value()) << what << ": resume took a short state";
    EXPECT_FALSE(f.resume(len / 2, {}).has_value()) << what << ": resume took an empty state";
    if (!f.peek) return;
    const auto mid = f.seed(len / 2);
    ASSERT_TRUE(mid.has_value()) << what;
    EXPECT_FALSE(f.peek(0, *mid).has_value()) << what << ": peek at row 0";
    EXPECT_FALSE(f.peek(len, *mid).has_value()) << what << ": peek at the length";
    EXPECT_FALSE(f.peek(len + 5, *mid).has_value()) << what << ": peek past the end";
    EXPECT_FALSE(f.peek(len / 2, {}).has_value()) << what << ": peek took an empty state";
}

inline void check_forms(const Forms& f, std::size_t len, const std::string& what) {
    check_forms_at(f, len, what, RowZero::refused);
}
inline void check_forms_from_row_0(const Forms& f, std::size_t len, const std::string& what) {
    check_forms_at(f, len, what, RowZero::continues);
}

}  // namespace sarnel::testing
