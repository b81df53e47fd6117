// The C entry points of the kernel probe (see probe.h); tests/python/kernel_probe.py loads them.
#include "probe.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace sarnel::probe {

namespace {
std::vector<ProbeEntry>& registry() {
    static std::vector<ProbeEntry> entries;
    return entries;
}
}  // namespace

std::uint64_t ProbeCall::u(std::size_t i) const {
    const double v = params_[i];
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return ~std::uint64_t{0};
    return static_cast<std::uint64_t>(v);
}

void ProbeCall::put(std::size_t j, const std::vector<double>& v) { put_tail(j, 0, v); }

void ProbeCall::put(std::size_t j, std::span<const double> v) {
    if (out_ == nullptr || j >= n_out_) return;
    std::copy_n(v.begin(), std::min(v.size(), len_), out_ + j * len_);
}

void ProbeCall::put_tail(std::size_t j, std::size_t from, const std::vector<double>& v) {
    if (out_ == nullptr || j >= n_out_ || from > len_) return;
    const std::size_t n = std::min(v.size(), len_ - from);
    std::copy_n(v.begin(), n, out_ + j * len_ + from);
}

void ProbeCall::put_at(std::size_t j, std::size_t row, double v) {
    if (out_ != nullptr && j < n_out_ && row < len_) out_[j * len_ + row] = v;
}

ProbeTable::ProbeTable(std::initializer_list<ProbeEntry> entries) {
    registry().insert(registry().end(), entries.begin(), entries.end());
}

const ProbeEntry* find_probe(std::string_view name) {
    for (const auto& e : registry())
        if (e.name == name) return &e;
    return nullptr;
}

namespace {

// sarnel_probe_run, and when `seconds` is given the time of the kernel's run written there.
int run_probe(const char* name, const double* const* inputs, std::size_t n_inputs, std::size_t len,
              const double* params, std::size_t n_params, double* out, std::size_t n_out, double* seconds) {
    const auto* e = find_probe(name);
    if (!e) return -1;
    if (n_inputs != static_cast<std::size_t>(e->inputs) || n_params != static_cast<std::size_t>(e->params) ||
        n_out != static_cast<std::size_t>(e->outputs))
        return -2;
    if (out != nullptr) std::fill_n(out, n_out * len, std::nan(""));
    try {
        ProbeCall call(inputs, n_inputs, len, params, n_params, out, n_out);
        const auto start = std::chrono::steady_clock::now();
        e->run(call);
        if (seconds != nullptr)
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } catch (...) {
        return -3;
    }
    return 0;
}

}  // namespace

}  // namespace sarnel::probe

extern "C" {

// Shape of a probe: 0 and the counts, or -1 for an unknown name.
__attribute__((visibility("default"))) int sarnel_probe_info(const char* name, int* inputs, int* params,
                                                             int* outputs) {
    const auto* e = sarnel::probe::find_probe(name);
    if (!e) return -1;
    *inputs = e->inputs;
    *params = e->params;
    *outputs = e->outputs;
    return 0;
}

// Runs a probe. `out` holds n_out * len doubles (filled with NaN first), or is null to run the kernel
// and drop its results (for timing). 0 on success, -1 for an unknown name, -2 for a wrong count of
// inputs, parameters or outputs, -3 for an exception.
__attribute__((visibility("default"))) int sarnel_probe_run(const char* name, const double* const* inputs,
                                                            std::size_t n_inputs, std::size_t len,
                                                            const double* params, std::size_t n_params,
                                                            double* out, std::size_t n_out) {
    return sarnel::probe::run_probe(name, inputs, n_inputs, len, params, n_params, out, n_out, nullptr);
}

// Runs a probe with its results dropped and writes into `*seconds` how long the kernel took: its
// result's allocation, its run and the release of the result, without the caller's conversion of
// the arguments (through ctypes a few times a compiled binding's). Returns as sarnel_probe_run.
__attribute__((visibility("default"))) int sarnel_probe_time(const char* name, const double* const* inputs,
                                                             std::size_t n_inputs, std::size_t len,
                                                             const double* params, std::size_t n_params,
                                                             std::size_t n_out, double* seconds) {
    return sarnel::probe::run_probe(name, inputs, n_inputs, len, params, n_params, nullptr, n_out, seconds);
}

}  // extern "C"
