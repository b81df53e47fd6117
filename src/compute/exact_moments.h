// The central moments of doubles in exact arithmetic: sums of the powers of the values (and of the
// products of two sequences' values) kept as exact binary fractions, and each central moment rounded
// once from them. The one-pass moments settle nearly every rounding in double-double arithmetic; what
// they cannot settle (a moment that almost cancels against the sums it is formed from: values that
// span hundreds of orders of magnitude, a third moment of nearly symmetric values) comes here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarnel::exact_moments {

// An exact value: a signed integer (32-bit limbs, least first) times 2^exponent.
struct Value {
    bool negative = false;
    std::vector<std::uint32_t> mag;
    std::int64_t exponent = 0;
};

// A sum of the k-th powers of doubles (k from 1 to 4), exact, in fixed point: 64-bit limbs covering every
// power of a finite double, positive and negative terms apart, each term added where its bits fall.
class PowerSum {
public:
    explicit PowerSum(int k);
    // Adds sign * m^k * 2^(k e), m < 2^53 (a double's whole mantissa and exponent): `mk` holds m^k in
    // 64-bit limbs, least first.
    void add(bool negative, const std::uint64_t* mk, int limbs, int e);
    // The same for a term m 2^exponent whose bits lie where a k-th power's may (a product of k doubles).
    void add_at(bool negative, const std::uint64_t* m, int limbs, std::int64_t exponent);
    Value value() const;

private:
    int k_;
    std::vector<std::uint64_t> pos_, neg_;
};

// The central sums of one sequence's values: M2, M3, M4 (as many as `powers` asks, 2 to 4), each the
// nearest double (ties to even) to the exact moment scaled by 2^(-k * scale) for the k-th; 0.0 for an
// exact zero, an infinity of its sign beyond the doubles.
class OneSequence {
public:
    explicit OneSequence(int powers);
    void take(double v);
    std::uint64_t count() const { return count_; }
    // m[0] = M2, m[1] = M3, m[2] = M4 (those asked for).
    void central(int scale, double (&m)[3]) const;

private:
    int powers_;
    std::uint64_t count_ = 0;
    std::vector<PowerSum> sums_;  // the sums of v, v^2, .. v^powers
};

// The central co-moment of two sequences' pairs and (Squares) their central sums of squares, each
// rounded after scaling by 2^-(ex + ey), 2^(-2 ex) and 2^(-2 ey).
class TwoSequences {
public:
    explicit TwoSequences(bool squares) : squares_(squares) {}
    void take(double x, double y);
    std::uint64_t count() const { return count_; }
    // xy, xx, yy (the last two when squares are asked for).
    void central(int ex, int ey, double& xy, double& xx, double& yy) const;

private:
    bool squares_;
    std::uint64_t count_ = 0;
    PowerSum x_{1}, y_{1}, xy_{2}, xx_{2}, yy_{2};
};

}  // namespace sarnel::exact_moments
