// Folding a finer bar into the forming bar of a time-frame frame costs O(columns), not O(rows):
// the time per same-period bar folded into frames of 10^3 and 10^6 rows carrying 5 cached
// indicators (ema:20, rsi:14, macd, atr:14, boll.upper; in a second run also the cached boolean
// directive `close > ma:20`), with the ratio between the sizes; the same bar followed by a refresh
// of the forming row; a bar opening a new period (the cached columns resumed through the closed
// bar); the re-sent bar (full re-cumulation of the pending rows); a plain one-row append for
// reference.
//
//   cmake --build build --target bench_fold_bars && build/bench/bench_fold_bars
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/refresh.h"
#include "time/fold.h"

namespace {

using namespace sarnel;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kYear2024 = 1'704'067'200 * kSecond;  // 2024-01-01 00:00 UTC

struct Target {
    Frame frame;
    TfState state;
};

const char* const kIndicators[] = {"ema:20", "rsi:14", "macd", "atr:14", "boll.upper"};

// Computes a directive over the frame and caches it as a read would.
void cache(Frame& f, const char* text) {
    auto tree = parser::parse_cached(text);
    if (!tree) std::abort();
    auto values = exec::evaluate(f, **tree);
    if (!values) std::abort();
    const std::string key = (*tree)->canonical_text();
    if (!f.set_column(key, std::move(*values))) std::abort();
    f.insert_computed(key, ComputedEntry{frame::first_seed(f, **tree, false), (*tree)->lookback(), f.height(), 0, text});
}

// `rows` bars `spacing` apart whose last one starts 2024, with the cached indicators, optionally
// the cached bool directive; `tf` is the frame's period.
Target target(std::uint64_t rows, bool with_bool, TimeFrame tf = TimeFrame::Y1, std::int64_t spacing = kSecond) {
    std::vector<double> open(rows), high(rows), low(rows), close(rows), volume(rows);
    std::vector<std::int64_t> time(rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        close[i] = 100.0 + static_cast<double>(i % 97) * 0.25;
        open[i] = 100.0 + static_cast<double>((i + 5) % 97) * 0.25;
        high[i] = std::max(open[i], close[i]) + 0.5;
        low[i] = std::min(open[i], close[i]) - 0.5;
        volume[i] = 1000.0 + static_cast<double>(i % 13);
        time[i] = kYear2024 - static_cast<std::int64_t>(rows - 1 - i) * spacing;
    }
    Frame f = *Frame::create({"open", "high", "low", "close", "volume"},
                             {Column::from_f64(open), Column::from_f64(high), Column::from_f64(low),
                              Column::from_f64(close), Column::from_f64(volume)},
                             Index::datetime(std::move(time), TzSpec::utc()));
    for (const char* d : kIndicators) cache(f, d);
    if (with_bool) cache(f, "close > ma:20");
    return {std::move(f), TfState::fresh(tf, AggregatorMap::defaults())};
}

fold::FoldHooks refresh_hooks() {
    fold::FoldHooks hooks;
    hooks.period_closed = frame::refresh_closed_row;
    return hooks;
}

std::vector<Frame> bars(std::uint64_t n, std::int64_t t0, std::int64_t step) {
    std::vector<Frame> out;
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        const double p = 100.0 + static_cast<double>(i % 31) * 0.5;
        out.push_back(*Frame::create({"open", "high", "low", "close", "volume"},
                                     {Column::from_f64({p}), Column::from_f64({p + 1}), Column::from_f64({p - 1}),
                                      Column::from_f64({p}), Column::from_f64({10.0})},
                                     Index::datetime({t0 + static_cast<std::int64_t>(i) * step}, TzSpec::utc())));
    }
    return out;
}

// Mean nanoseconds per bar folded into the 2024 bar of a frame of `rows` rows; with `refresh`, each
// bar is followed by bringing the cached columns' forming row up to date.
double ns_per_bar(std::uint64_t rows, bool with_bool, bool resend, std::uint64_t n, bool refresh = false) {
    Target t = target(rows, with_bool);
    // Warm-up: the first bar adopts the last row and builds the plan.
    const std::vector<Frame> warm = bars(60, kYear2024 + kSecond, kSecond);
    bool closed = false;
    fold::FoldHooks hooks;
    hooks.period_closed = [&closed](Frame&, std::uint64_t, bool) { closed = true; };
    for (const Frame& b : warm) {
        if (!fold::fold_bars(t.state, t.frame, b, hooks)) std::abort();
    }
    // The first bar turned the last row into the forming bar: its states were dropped, and the
    // first refresh recomputes and seeds once.
    if (refresh && !frame::fulfill_stale(t.frame, std::nullopt, true)) std::abort();
    // Re-sends repeat the last warm-up bar's timestamp; fresh bars keep moving forward.
    const std::vector<Frame> feed = bars(n, resend ? kYear2024 + 60 * kSecond : kYear2024 + 61 * kSecond,
                                         resend ? 0 : kSecond);
    const auto start = std::chrono::steady_clock::now();
    for (const Frame& b : feed) {
        if (!fold::fold_bars(t.state, t.frame, b, hooks)) std::abort();
        if (refresh && !frame::fulfill_stale(t.frame, std::nullopt, true)) std::abort();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (t.frame.height() != rows || closed) std::abort();
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(n);
}

// Mean nanoseconds per bar when every bar opens a new 1-minute period: the cached columns are
// resumed through the bar that closed, then the forming row is refreshed.
double ns_per_rollover(std::uint64_t rows, std::uint64_t n) {
    constexpr std::int64_t kMinute = 60 * kSecond;
    Target t = target(rows, false, TimeFrame::m1, kMinute);
    const fold::FoldHooks hooks = refresh_hooks();
    const std::vector<Frame> feed = bars(n, kYear2024 + kMinute, kMinute);
    const auto start = std::chrono::steady_clock::now();
    for (const Frame& b : feed) {
        if (!fold::fold_bars(t.state, t.frame, b, hooks)) std::abort();
        if (!frame::fulfill_stale(t.frame, std::nullopt, true)) std::abort();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (t.frame.height() != rows + n) std::abort();
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(n);
}

double ns_per_append(std::uint64_t rows, std::uint64_t n) {
    Target t = target(rows, false);
    const std::vector<Frame> feed = bars(n, kYear2024 + kSecond, kSecond);
    const auto start = std::chrono::steady_clock::now();
    for (const Frame& b : feed) {
        if (!t.frame.append_rows(b)) std::abort();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(n);
}

void row(const char* what, double small, double large) {
    std::printf("%-44s %12.1f %12.1f %8.2f\n", what, small, large, large / small);
}

}  // namespace

int main() {
    constexpr std::uint64_t kBars = 100'000;
    std::printf("ns per bar, %llu bars each; ratio 10^6 / 10^3 rows (O(columns) keeps it near 1)\n",
                static_cast<unsigned long long>(kBars));
    std::printf("%-44s %12s %12s %8s\n", "", "10^3 rows", "10^6 rows", "ratio");
    row("same-period bar, 5 cached indicators", ns_per_bar(1'000, false, false, kBars),
        ns_per_bar(1'000'000, false, false, kBars));
    row("same-period bar, 5 indicators + cached bool", ns_per_bar(1'000, true, false, kBars),
        ns_per_bar(1'000'000, true, false, kBars));
    row("same-period bar + forming-row refresh", ns_per_bar(1'000, false, false, kBars / 10, true),
        ns_per_bar(1'000'000, false, false, kBars / 10, true));
    row("new-period bar: resume closed bar + refresh", ns_per_rollover(1'000, kBars / 10),
        ns_per_rollover(1'000'000, kBars / 10));
    row("re-sent bar (re-cumulates 60 pending rows)", ns_per_bar(1'000, false, true, kBars / 10),
        ns_per_bar(1'000'000, false, true, kBars / 10));
    row("reference: plain one-row append_rows", ns_per_append(1'000, kBars), ns_per_append(1'000'000, kBars));
    return 0;
}
