// Appending one bar to a frame costs amortised O(columns), not O(rows): the time per one-row append
// onto frames of 10^3 and 10^6 rows (6 columns, datetime index), side by side, with their ratio.
//
//   cmake --build build --target bench_append_rows && build/bench/bench_append_rows
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/frame.h"

namespace {

using namespace sarnel;

constexpr std::int64_t kMinute = 60'000'000'000;
const NameList kNames = {"open", "high", "low", "close", "volume", "trades"};

Frame bars(std::uint64_t n, std::int64_t t0) {
    std::vector<double> price(n), volume(n);
    std::vector<std::int64_t> trades(n), time(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        price[i] = 100.0 + static_cast<double>(i % 97) * 0.25;
        volume[i] = 1000.0 + static_cast<double>(i % 13);
        trades[i] = static_cast<std::int64_t>(i % 50);
        time[i] = t0 + static_cast<std::int64_t>(i) * kMinute;
    }
    std::vector<Column> cols = {Column::from_f64(price), Column::from_f64(price), Column::from_f64(price),
                                Column::from_f64(price), Column::from_f64(volume), Column::from_i64(trades)};
    return *Frame::create(kNames, std::move(cols), Index::datetime(std::move(time), TzSpec::utc()));
}

// Mean nanoseconds per append over `appends` one-row appends onto a frame of `rows` rows.
double ns_per_append(std::uint64_t rows, std::uint64_t appends) {
    Frame frame = bars(rows, 0);
    const Frame bar = bars(1, static_cast<std::int64_t>(rows) * kMinute);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < appends; ++i) {
        if (!frame.append_rows(bar)) std::abort();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (frame.height() != rows + appends) std::abort();
    return std::chrono::duration<double, std::nano>(elapsed).count() / static_cast<double>(appends);
}

}  // namespace

int main() {
    // Enough appends that the vectors' doublings are averaged in at both sizes.
    constexpr std::uint64_t kAppends = 200'000;
    const double small = ns_per_append(1'000, kAppends);
    const double large = ns_per_append(1'000'000, kAppends);
    std::printf("one-row append, 6 columns, %llu appends each\n", static_cast<unsigned long long>(kAppends));
    std::printf("%-14s %14s\n", "frame rows", "ns per append");
    std::printf("%-14s %14.1f\n", "1,000", small);
    std::printf("%-14s %14.1f\n", "1,000,000", large);
    std::printf("ratio 10^6 / 10^3 rows: %.2f (amortised O(columns) keeps this near 1; O(rows) would be ~1000)\n",
                large / small);
    return 0;
}
