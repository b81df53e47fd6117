// The registry of the kernel probe. A probe entry names a kernel, says how many input series,
// parameters and output series it has, and runs it on a `ProbeCall`. Register entries from any .cpp in
// this directory with a static `ProbeTable`:
//
//     static const sarnel::probe::ProbeTable kTable{{
//         {"sma", 1, 1, 1, [](sarnel::probe::ProbeCall& c) { c.put(0, kernels::rolling_mean(c.in(0), c.u(0))); }},
//     }};
//
// Parameters travel as f64; `u(i)` reads one as a period (saturating, negatives as 0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace sarnel::probe {

class ProbeCall {
public:
    ProbeCall(const double* const* inputs, std::size_t n_inputs, std::size_t len, const double* params,
              std::size_t n_params, double* out, std::size_t n_out)
        : inputs_(inputs), n_inputs_(n_inputs), len_(len), params_(params), n_params_(n_params), out_(out),
          n_out_(n_out) {}

    std::size_t len() const { return len_; }
    std::span<const double> in(std::size_t i) const { return {inputs_[i], len_}; }
    double f(std::size_t i) const { return params_[i]; }
    std::uint64_t u(std::size_t i) const;
    // Writes output series j (length len); shorter vectors leave the rest untouched.
    void put(std::size_t j, const std::vector<double>& v);
    void put(std::size_t j, std::span<const double> v);
    // Writes `values` at rows from..: for resume forms that return a tail.
    void put_tail(std::size_t j, std::size_t from, const std::vector<double>& v);
    void put_at(std::size_t j, std::size_t row, double v);

private:
    const double* const* inputs_;
    std::size_t n_inputs_, len_;
    const double* params_;
    std::size_t n_params_;
    double* out_;
    std::size_t n_out_;
};

struct ProbeEntry {
    std::string_view name;
    int inputs;
    int params;
    int outputs;
    void (*run)(ProbeCall&);
};

struct ProbeTable {
    ProbeTable(std::initializer_list<ProbeEntry> entries);
};

const ProbeEntry* find_probe(std::string_view name);

}  // namespace sarnel::probe
