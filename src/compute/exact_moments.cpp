// Exact sums of powers in fixed point, positive and negative terms kept apart so that adding a term
// only carries; read out as integers of 32-bit limbs times a power of two, on which the central
// moments are formed over a common denominator (n^(k-1) times the k-th) and rounded once by dividing
// the numerator by n that many times.
#include "compute/exact_moments.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/error.h"

namespace sarnel::exact_moments {

namespace {

using Limbs = std::vector<std::uint32_t>;

void trim(Limbs& a) {
    while (!a.empty() && a.back() == 0) a.pop_back();
}

std::int64_t bit_length(const Limbs& a) {
    if (a.empty()) return 0;
    return static_cast<std::int64_t>(a.size() - 1) * 32 + std::bit_width(a.back());
}

int compare(const Limbs& a, const Limbs& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// a += b << (32 * at)
void add_at(Limbs& a, const Limbs& b, std::size_t at) {
    if (a.size() < at + b.size()) a.resize(at + b.size(), 0);
    std::uint64_t carry = 0;
    std::size_t i = 0;
    for (; i < b.size(); ++i) {
        const std::uint64_t s = std::uint64_t{a[at + i]} + b[i] + carry;
        a[at + i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
    for (std::size_t j = at + i; carry != 0; ++j) {
        if (j == a.size()) a.push_back(0);
        const std::uint64_t s = std::uint64_t{a[j]} + carry;
        a[j] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
}

// a -= b, a >= b
void subtract(Limbs& a, const Limbs& b) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::int64_t d = static_cast<std::int64_t>(a[i]) - borrow - (i < b.size() ? static_cast<std::int64_t>(b[i]) : 0);
        borrow = d < 0 ? 1 : 0;
        a[i] = static_cast<std::uint32_t>(d + (borrow << 32));
    }
    trim(a);
}

Limbs shifted_left(const Limbs& a, std::int64_t bits) {
    if (a.empty()) return a;
    const auto limbs = static_cast<std::size_t>(bits / 32);
    const int rest = static_cast<int>(bits % 32);
    Limbs out(limbs, 0);
    out.reserve(limbs + a.size() + 1);
    std::uint32_t carry = 0;
    for (std::uint32_t v : a) {
        out.push_back(rest == 0 ? v : (v << rest) | carry);
        carry = rest == 0 ? 0 : v >> (32 - rest);
    }
    if (carry != 0) out.push_back(carry);
    return out;
}

Limbs multiply(const Limbs& a, const Limbs& b) {
    if (a.empty() || b.empty()) return {};
    Limbs out(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        std::uint64_t carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            const std::uint64_t t = std::uint64_t{a[i]} * b[j] + out[i + j] + carry;
            out[i + j] = static_cast<std::uint32_t>(t);
            carry = t >> 32;
        }
        out[i + b.size()] = static_cast<std::uint32_t>(carry);
    }
    trim(out);
    return out;
}

Limbs from_u64(std::uint64_t v) {
    Limbs out{static_cast<std::uint32_t>(v), static_cast<std::uint32_t>(v >> 32)};
    trim(out);
    return out;
}

// a / d, the remainder's being nonzero into `inexact`.
Limbs divide(const Limbs& a, std::uint64_t d, bool& inexact) {
    Limbs q(a.size(), 0);
    unsigned __int128 rem = 0;
    for (std::size_t i = a.size(); i-- > 0;) {
        const unsigned __int128 cur = (rem << 32) | a[i];
        q[i] = static_cast<std::uint32_t>(cur / d);
        rem = cur % d;
    }
    inexact = inexact || rem != 0;
    trim(q);
    return q;
}

// A signed integer times 2^exponent.
struct Dyadic {
    bool negative = false;
    Limbs mag;
    std::int64_t exponent = 0;
};

Dyadic product(const Dyadic& a, const Dyadic& b) {
    Dyadic out{a.negative != b.negative, multiply(a.mag, b.mag), a.exponent + b.exponent};
    if (out.mag.empty()) out.negative = false;
    return out;
}

Dyadic times(const Dyadic& a, std::uint64_t k, bool negative = false) {
    return product(a, Dyadic{negative, from_u64(k), 0});
}

Dyadic sum(const Dyadic& a, const Dyadic& b) {
    if (a.mag.empty()) return b;
    if (b.mag.empty()) return a;
    const std::int64_t e = std::min(a.exponent, b.exponent);
    Limbs x = shifted_left(a.mag, a.exponent - e), y = shifted_left(b.mag, b.exponent - e);
    if (a.negative == b.negative) {
        add_at(x, y, 0);
        return {a.negative, std::move(x), e};
    }
    if (compare(x, y) >= 0) {
        subtract(x, y);
        return {x.empty() ? false : a.negative, std::move(x), e};
    }
    subtract(y, x);
    return {b.negative, std::move(y), e};
}

// The nearest double (ties to even) to a / n^k / 2^scale.
double rounded(const Dyadic& a, std::uint64_t n, int k, std::int64_t scale) {
    if (a.mag.empty()) return 0.0;
    // Enough bits that the quotient keeps 56 of them.
    const std::int64_t shift = std::max<std::int64_t>(0, 56 + 64 * k - bit_length(a.mag));
    Limbs q = shifted_left(a.mag, shift);
    bool sticky = false;
    for (int i = 0; i < k; ++i) q = divide(q, n, sticky);
    const std::int64_t length = bit_length(q);
    const std::int64_t low = a.exponent - scale - shift;  // q's last bit weighs 2^low
    const std::int64_t top = low + length - 1;
    if (top > 1023) return a.negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // Bits kept: 53, fewer below the normal range.
    const std::int64_t precision = top >= -1022 ? 53 : 53 - (-1022 - top);
    const std::int64_t dropped = length - precision;  // >= 3: the quotient has 56 bits at least
    auto bit = [&q, length](std::int64_t i) {
        return i >= 0 && i < length && (q[static_cast<std::size_t>(i / 32)] >> (i % 32) & 1u) != 0;
    };
    std::uint64_t kept = 0;
    for (std::int64_t i = length - 1; i >= std::max<std::int64_t>(dropped, 0); --i) kept = kept << 1 | (bit(i) ? 1 : 0);
    const bool guard = bit(dropped - 1);
    for (std::int64_t i = 0; i < std::min(dropped - 1, length) && !sticky; ++i) sticky = bit(i);
    if (guard && (sticky || (kept & 1) != 0)) ++kept;
    const double v = std::ldexp(static_cast<double>(kept), static_cast<int>(std::clamp<std::int64_t>(low + dropped, -2000, 2000)));
    return a.negative ? -v : v;
}

}  // namespace

// A k-th power of a double is m^k 2^(k e) with m below 2^53 and e from -1074 to 971: its bits lie
// from 2^(-1074 k) to below 2^(1024 k), so limb i of a power sum holds the bits from 2^(64 i - 1074 k).
namespace {

constexpr int kLeastExponent = -1074;

int limbs_for(int k) { return (1024 * k - kLeastExponent * k) / 64 + 3; }

void add_shifted(std::vector<std::uint64_t>& acc, const std::uint64_t* mk, int limbs, std::int64_t bit) {
    const auto at = static_cast<std::size_t>(bit / 64);
    const int shift = static_cast<int>(bit % 64);
    unsigned __int128 carry = 0;
    std::uint64_t spill = 0;
    std::size_t i = 0;
    for (; i < static_cast<std::size_t>(limbs); ++i) {
        const std::uint64_t part = shift == 0 ? mk[i] : (mk[i] << shift) | spill;
        spill = shift == 0 ? 0 : mk[i] >> (64 - shift);
        carry += static_cast<unsigned __int128>(acc[at + i]) + part;
        acc[at + i] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
    carry += spill;
    for (std::size_t j = at + i; carry != 0; ++j) {
        carry += acc[j];
        acc[j] = static_cast<std::uint64_t>(carry);
        carry >>= 64;
    }
}

Limbs to_limbs(const std::vector<std::uint64_t>& a) {
    Limbs out;
    out.reserve(2 * a.size());
    for (std::uint64_t v : a) {
        out.push_back(static_cast<std::uint32_t>(v));
        out.push_back(static_cast<std::uint32_t>(v >> 32));
    }
    trim(out);
    return out;
}

}  // namespace

PowerSum::PowerSum(int k) : k_(k), pos_(static_cast<std::size_t>(limbs_for(k)), 0), neg_(pos_.size(), 0) {}

void PowerSum::add(bool negative, const std::uint64_t* mk, int limbs, int e) {
    add_at(negative, mk, limbs, static_cast<std::int64_t>(k_) * e);
}

void PowerSum::add_at(bool negative, const std::uint64_t* m, int limbs, std::int64_t exponent) {
    const std::int64_t bit = exponent - static_cast<std::int64_t>(k_) * kLeastExponent;
    if (bit < 0) internal_error("PowerSum::add_at: bits below the least double's power");
    add_shifted(negative ? neg_ : pos_, m, limbs, bit);
}

Value PowerSum::value() const {
    // The limbs below the least one either part uses hold nothing: they are left out, so that the
    // arithmetic on the sum spans only the bits the values reach.
    std::size_t low = 0;
    while (low < pos_.size() && pos_[low] == 0 && neg_[low] == 0) ++low;
    const std::int64_t exponent = static_cast<std::int64_t>(k_) * kLeastExponent + 64 * static_cast<std::int64_t>(low);
    auto part = [low](const std::vector<std::uint64_t>& a) {
        return to_limbs(std::vector<std::uint64_t>(a.begin() + static_cast<std::ptrdiff_t>(std::min(low, a.size())), a.end()));
    };
    Limbs pos = part(pos_), neg = part(neg_);
    const Dyadic d = sum(Dyadic{false, std::move(pos), exponent}, Dyadic{!neg.empty(), std::move(neg), exponent});
    return {d.negative, d.mag, d.exponent};
}

namespace {

Dyadic dyadic(const PowerSum& s) {
    const Value v = s.value();
    return {v.negative, v.mag, v.exponent};
}

}  // namespace

OneSequence::OneSequence(int powers) : powers_(powers) {
    for (int k = 1; k <= powers; ++k) sums_.emplace_back(k);
}

namespace {

// v (not zero, finite) as m 2^e, m below 2^53 and e at least -1074.
void split(double v, std::uint64_t& m, int& e) {
    const double f = std::frexp(std::fabs(v), &e);  // |v| = f 2^e, f in [0.5, 1)
    m = static_cast<std::uint64_t>(std::ldexp(f, 53));
    e -= 53;
    // A subnormal value's mantissa ends in zeros below 2^-1074: they go, so the exponent stays in range.
    if (e < kLeastExponent) {
        m >>= kLeastExponent - e;
        e = kLeastExponent;
    }
}

}  // namespace

void OneSequence::take(double v) {
    ++count_;
    if (v == 0.0) return;
    std::uint64_t m;
    int e;
    split(v, m, e);
    const bool negative = v < 0.0;
    // m^k in 64-bit limbs.
    std::uint64_t p[4] = {m, 0, 0, 0};
    int limbs = 1;
    sums_[0].add(negative, p, 1, e);
    for (int k = 2; k <= powers_; ++k) {
        unsigned __int128 carry = 0;
        for (int i = 0; i < limbs; ++i) {
            carry += static_cast<unsigned __int128>(p[i]) * m;
            p[i] = static_cast<std::uint64_t>(carry);
            carry >>= 64;
        }
        if (carry != 0) p[limbs++] = static_cast<std::uint64_t>(carry);
        sums_[static_cast<std::size_t>(k - 1)].add(negative && k % 2 == 1, p, limbs, e);
    }
}

void OneSequence::central(int scale, double (&m)[3]) const {
    const std::uint64_t n = count_;
    const Dyadic s1 = dyadic(sums_[0]), s2 = dyadic(sums_[1]);
    const Dyadic s1s1 = product(s1, s1);
    // n M2 = n S2 - S1^2
    m[0] = rounded(sum(times(s2, n), times(s1s1, 1, true)), n, 1, 2 * std::int64_t{scale});
    if (powers_ >= 3) {
        // n^2 M3 = n^2 S3 - 3 n S1 S2 + 2 S1^3
        const Dyadic s3 = dyadic(sums_[2]);
        const Dyadic a = times(times(s3, n), n);
        const Dyadic b = times(times(product(s1, s2), n), 3, true);
        const Dyadic c = times(product(s1s1, s1), 2);
        m[1] = rounded(sum(sum(a, b), c), n, 2, 3 * std::int64_t{scale});
    }
    if (powers_ >= 4) {
        // n^3 M4 = n^3 S4 - 4 n^2 S1 S3 + 6 n S1^2 S2 - 3 S1^4
        const Dyadic s3 = dyadic(sums_[2]), s4 = dyadic(sums_[3]);
        const Dyadic a = times(times(times(s4, n), n), n);
        const Dyadic b = times(times(times(product(s1, s3), n), n), 4, true);
        const Dyadic c = times(times(product(s1s1, s2), n), 6);
        const Dyadic d = times(product(s1s1, s1s1), 3, true);
        m[2] = rounded(sum(sum(a, b), sum(c, d)), n, 3, 4 * std::int64_t{scale});
    }
}

void TwoSequences::take(double x, double y) {
    ++count_;
    std::uint64_t mx = 0, my = 0;
    int ex = 0, ey = 0;
    if (x != 0.0) split(x, mx, ex);
    if (y != 0.0) split(y, my, ey);
    auto add_product = [](PowerSum& sum, bool negative, std::uint64_t a, std::uint64_t b, std::int64_t exponent) {
        if (a == 0 || b == 0) return;
        const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
        const std::uint64_t limbs[2] = {static_cast<std::uint64_t>(p), static_cast<std::uint64_t>(p >> 64)};
        sum.add_at(negative, limbs, limbs[1] != 0 ? 2 : 1, exponent);
    };
    if (mx != 0) x_.add(x < 0.0, &mx, 1, ex);
    if (my != 0) y_.add(y < 0.0, &my, 1, ey);
    add_product(xy_, (x < 0.0) != (y < 0.0), mx, my, std::int64_t{ex} + ey);
    if (squares_) {
        add_product(xx_, false, mx, mx, 2 * std::int64_t{ex});
        add_product(yy_, false, my, my, 2 * std::int64_t{ey});
    }
}

void TwoSequences::central(int ex, int ey, double& xy, double& xx, double& yy) const {
    const std::uint64_t n = count_;
    const Dyadic sx = dyadic(x_), sy = dyadic(y_);
    // n C = n Sxy - Sx Sy
    auto co = [n](const PowerSum& s, const Dyadic& a, const Dyadic& b, std::int64_t scale) {
        return rounded(sum(times(dyadic(s), n), times(product(a, b), 1, true)), n, 1, scale);
    };
    xy = co(xy_, sx, sy, std::int64_t{ex} + ey);
    if (squares_) {
        xx = co(xx_, sx, sx, 2 * std::int64_t{ex});
        yy = co(yy_, sy, sy, 2 * std::int64_t{ey});
    }
}

}  // namespace sarnel::exact_moments
