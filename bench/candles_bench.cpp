// Times every candle pattern over the bars in a file of raw f64 values (open, high, low and close,
// one block each). Prints "<name> <best of five, milliseconds>" per pattern, in registry order.
// Built and run by bench/candles_bench.py.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "compute/indicators/candles/registry.h"
#include "core/util/large_pages.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BARS_FILE N\n", argv[0]);
        return 2;
    }
    const std::size_t n = std::stoull(argv[2]);
    // The bars in memory advised onto 2 MiB pages, as NumPy gives TA-Lib's inputs (and sarnel's columns
    // are): on 4 KiB pages the reads of a pattern that does little else wait on address translation.
    std::vector<double> cols = sarnel::util::reserved_vector<double>(4 * n);
    cols.resize(4 * n);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(cols.data()), static_cast<std::streamsize>(cols.size() * sizeof(double)))) {
        std::fprintf(stderr, "cannot read %zu bars from %s\n", n, argv[1]);
        return 1;
    }
    const std::span<const double> all(cols);
    const auto o = all.subspan(0, n), h = all.subspan(n, n), l = all.subspan(2 * n, n), c = all.subspan(3 * n, n);
    double sink = 0.0;
    const auto& patterns = sarnel::candles::all_patterns();
    const auto run = [&](const auto& p) {
        const auto out = sarnel::candles::run_pattern(p.pattern, o, h, l, c, p.pattern.func.default_penetration);
        sink += out.empty() ? 0.0 : out.back();
    };
    // One untimed round first (the allocator grows its heap to the result's size): a pattern timed
    // only while the process warms up would carry that. Then each pattern five times in a row, as the
    // script times each TA-Lib function: a pattern timed right after another one finds the caches
    // as that one left them, which moves the cheapest ones by a third.
    for (const auto& p : patterns) run(p);
    std::vector<double> best(patterns.size(), 1e300);
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        for (int rep = 0; rep < 5; ++rep) {
            const auto t0 = std::chrono::steady_clock::now();
            run(patterns[k]);
            const auto t1 = std::chrono::steady_clock::now();
            best[k] = std::min(best[k], std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    for (std::size_t k = 0; k < patterns.size(); ++k)
        std::printf("%.*s %.4f\n", static_cast<int>(patterns[k].name.size()), patterns[k].name.data(), best[k]);
    std::fprintf(stderr, "checksum %g\n", sink);
    return 0;
}
