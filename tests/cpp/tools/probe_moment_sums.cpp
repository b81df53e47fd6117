// Probe entries of the whole-sequence moment sums: each sum with its bound, for checks against exact
// arithmetic. Outputs: hi, lo and error of sums 0 .. 4 at rows 0 .. 4, and in a fourth series whether
// the sums apply (1 or 0), the count and the reference points. Parameters: the powers (one sequence)
// or whether the squares are summed (pairs), then whether each input is read as a column of whole
// numbers written a stretch at a time.
#include <cstring>

#include "compute/moment_sums.h"
#include "probe.h"

namespace sarnel::probe {
namespace {

using C = ProbeCall;

void copy_rows(const void* context, std::size_t from, std::size_t len, double* out) {
    std::memcpy(out, static_cast<const double*>(context) + from, len * sizeof(double));
}

window::WholeValues values_of(std::span<const double> x, bool written) {
    if (!written) return {.size = x.size(), .data = x.data()};
    return {.size = x.size(), .rows = copy_rows, .context = x.data(), .whole_numbers = true};
}

void put_sums(C& c, bool applies, const moment_sums::Sums& s) {
    for (std::size_t k = 0; k < 5 && k < c.len(); ++k) {
        c.put_at(0, k, s.hi[k]);
        c.put_at(1, k, s.lo[k]);
        c.put_at(2, k, s.error[k]);
    }
    const double meta[] = {applies ? 1.0 : 0.0, static_cast<double>(s.count), s.point[0], s.point[1]};
    for (std::size_t k = 0; k < 4 && k < c.len(); ++k) c.put_at(3, k, meta[k]);
}

const ProbeTable kTable{{
    {"moment_sums::one", 1, 2, 4,
     [](C& c) {
         moment_sums::Sums s;
         const bool applies = moment_sums::one(values_of(c.in(0), c.f(1) != 0.0), static_cast<int>(c.u(0)), s);
         put_sums(c, applies, s);
     }},
    {"moment_sums::pairs", 2, 3, 4,
     [](C& c) {
         moment_sums::Sums s;
         const bool applies =
             moment_sums::pairs(values_of(c.in(0), c.f(1) != 0.0), values_of(c.in(1), c.f(2) != 0.0), c.f(0) != 0.0, s);
         put_sums(c, applies, s);
     }},
}};

}  // namespace
}  // namespace sarnel::probe
