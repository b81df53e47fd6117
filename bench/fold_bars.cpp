// Folding a finer bar into the forming bar of a time-frame frame costs O(columns), not O(rows):
// the time per same-period bar folded into frames of 10^3 and 10^6 rows carrying 5 cached
// indicator columns (and, in a second run, a cached boolean directive column as well), with the
// ratio between the sizes; then the re-sent bar (full re-cumulation of the pending rows) and a
// plain one-row append for reference.
//
//   cmake --build build --target bench_fold_bars && build/bench/bench_fold_bars
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "time/fold.h"

namespace {

using namespace sarnel;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kYear2024 = 1'704'067'200 * kSecond;  // 2024-01-01 00:00 UTC

struct Target {
    Frame frame;
    TfState state;
};

// `rows` yearly bars ending with 2024, 5 cached float columns, optionally a cached bool column.
Target target(std::uint64_t rows, bool with_bool) {
    std::vector<double> price(rows), volume(rows);
    std::vector<std::int64_t> time(rows);
    for (std::uint64_t i = 0; i < rows; ++i) {
        price[i] = 100.0 + static_cast<double>(i % 97) * 0.25;
        volume[i] = 1000.0 + static_cast<double>(i % 13);
        // Labels only need to be increasing; the last row is the 2024 bar.
        time[i] = kYear2024 - static_cast<std::int64_t>(rows - 1 - i) * kSecond;
    }
    Frame f = *Frame::create({"open", "high", "low", "close", "volume"},
                             {Column::from_f64(price), Column::from_f64(price), Column::from_f64(price),
                              Column::from_f64(price), Column::from_f64(volume)},
                             Index::datetime(std::move(time), TzSpec::utc()));
    for (int k = 0; k < 5; ++k) {
        const std::string name = "ma:" + std::to_string(5 + k);
        if (!f.set_column(name, Column::from_f64(price))) std::abort();
        f.insert_computed(name, ComputedEntry{IndicatorState{1.0, 2.0}, 4, rows, 0, name});
    }
    if (with_bool) {
        if (!f.set_column("close > open", Column::from_bool(std::vector<std::uint8_t>(rows, 1)))) std::abort();
        f.insert_computed("close > open", ComputedEntry{std::nullopt, 0, rows, 0, "close > open"});
    }
    return {std::move(f), TfState::fresh(TimeFrame::Y1, AggregatorMap::defaults())};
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

// Mean nanoseconds per bar folded into the 2024 bar of a frame of `rows` rows.
double ns_per_bar(std::uint64_t rows, bool with_bool, bool resend, std::uint64_t n) {
    Target t = target(rows, with_bool);
    // Warm-up: the first bar adopts the last row and builds the plan.
    const std::vector<Frame> warm = bars(60, kYear2024 + kSecond, kSecond);
    fold::FoldReport report;
    for (const Frame& b : warm) {
        if (!fold::fold_bars(t.state, t.frame, b, report)) std::abort();
    }
    // Re-sends repeat the last warm-up bar's timestamp; fresh bars keep moving forward.
    const std::vector<Frame> feed = bars(n, resend ? kYear2024 + 60 * kSecond : kYear2024 + 61 * kSecond,
                                         resend ? 0 : kSecond);
    const auto start = std::chrono::steady_clock::now();
    for (const Frame& b : feed) {
        if (!fold::fold_bars(t.state, t.frame, b, report)) std::abort();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (t.frame.height() != rows || report.closed_through) std::abort();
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
    row("re-sent bar (re-cumulates 60 pending rows)", ns_per_bar(1'000, false, true, kBars / 10),
        ns_per_bar(1'000'000, false, true, kBars / 10));
    row("reference: plain one-row append_rows", ns_per_append(1'000, kBars), ns_per_append(1'000'000, kBars));
    return 0;
}
