// The candle patterns timed for bench/candles_bench.py, which builds this file as a shared library
// against the compute library and calls it through ctypes. Each time is taken here around the
// pattern's call alone (its result's allocation, its run and the release of the result): the ctypes
// conversion of the arguments costs more than a pattern over 10^4 bars. The clock is the thread's
// CPU time, as the script's for the other sides, so that time the machine's other work takes from
// this core is left out.
#include <ctime>
#include <string_view>

#include "compute/indicators/candles/registry.h"

namespace {

double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

volatile double sink = 0.0;

}  // namespace

// Seconds of one call of the pattern `name` over n bars; -1 for an unknown name.
extern "C" __attribute__((visibility("default"))) double sarnel_candles_time(const char* name, const double* open,
                                                                            const double* high, const double* low,
                                                                            const double* close, std::size_t n,
                                                                            double penetration) {
    const auto pattern = sarnel::candles::lookup_pattern(std::string_view(name));
    if (!pattern) return -1.0;
    const double start = thread_seconds();
    {
        const auto out = sarnel::candles::run_pattern(*pattern, {open, n}, {high, n}, {low, n}, {close, n}, penetration);
        if (!out.empty()) sink = out.back();
    }
    return thread_seconds() - start;
}
