// Frames and helpers shared by the evaluator's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/frame.h"
#include "directive/exec/evaluate.h"
#include "directive/cache.h"

namespace sarnel::exec::testing {

// Deterministic bars: a random walk with high >= max(open, close), low <= min(open, close), volume > 0.
inline Frame ohlcv_frame(std::size_t rows, std::uint64_t seed = 42) {
    // One seed yields one sequence, and each bar takes four draws in a fixed order (close, high,
    // low, volume), so a shorter frame equals the first rows of a longer one made with the same
    // seed.
    std::uint64_t s = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    auto uniform = [&s] {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        // Dropping 11 of 64 bits leaves 53, which a double holds exactly; dividing by 2^53 gives a
        // value from 0 up to, not including, 1.
        return static_cast<double>(s >> 11) / 9007199254740992.0;
    };
    std::vector<double> open(rows), high(rows), low(rows), close(rows), volume(rows);
    double price = 100.0;
    for (std::size_t i = 0; i < rows; ++i) {
        const double o = price;
        // A draw of 0 gives 0.98 of the open and a draw near 1 almost 1.02, so the price stays
        // positive however long the walk.
        const double c = o * (1.0 + (uniform() - 0.5) * 0.04);
        open[i] = o;
        close[i] = c;
        high[i] = std::max(o, c) * (1.0 + uniform() * 0.01);
        low[i] = std::min(o, c) * (1.0 - uniform() * 0.01);
        // Whole numbers from 1000 to 9999.
        volume[i] = 1000.0 + std::floor(uniform() * 9000.0);
        price = c;
    }
    auto f = Frame::create({"open", "high", "low", "close", "volume"},
                           {Column::from_f64(open), Column::from_f64(high), Column::from_f64(low),
                            Column::from_f64(close), Column::from_f64(volume)});
    return std::move(*f);
}

inline Frame frame_of(std::vector<std::string> names, std::vector<Column> cols) {
    auto f = Frame::create(std::move(names), std::move(cols));
    return std::move(*f);
}

// Parses, binds and evaluates a directive over the frame.
inline Result<Column> eval(const Frame& frame, std::string_view text) {
    auto tree = parser::parse_cached(text);
    if (!tree) return fail(tree.error());
    return evaluate(frame, **tree);
}

inline std::vector<double> f64_values(const Column& c) { return c.to_f64_values(); }

inline std::vector<std::uint8_t> bool_values(const Column& c) {
    const auto* b = c.as<BoolData>();
    // A column of another type gives the same empty vector as a boolean column without rows, so a
    // caller that must tell them apart has to check the size it expects.
    if (!b) return {};
    auto s = b->values.span();
    return {s.begin(), s.end()};
}

// Equal values with NaN equal to NaN, bit for bit otherwise.
inline bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // NaN compares unequal to itself, so without this skip two matching warm-up rows would
        // count as a difference.
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace sarnel::exec::testing
