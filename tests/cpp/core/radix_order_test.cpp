#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>
#include <random>

#include "column_builders.h"
#include "core/column/order.h"

namespace sarnel {
namespace {

using namespace testing_columns;

// The stable order by compare_at, present rows first: the definition the fast sort must equal.
std::vector<std::uint64_t> reference_order(std::vector<std::uint64_t> positions, const Column& c, bool ascending) {
    std::stable_sort(positions.begin(), positions.end(), [&](std::uint64_t x, std::uint64_t y) {
        const bool px = c.is_valid(x), py = c.is_valid(y);
        if (px != py) return px;
        if (!px) return false;
        const int cmp = c.compare_at(x, y);
        return ascending ? cmp < 0 : cmp > 0;
    });
    return positions;
}

std::vector<Column> adversarial_columns(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::vector<double> d(n);
    std::vector<float> f(n);
    std::vector<std::int64_t> i64v(n), t(n);
    std::vector<std::int32_t> i32v(n);
    std::vector<std::uint8_t> present(n);
    // Narrow ranges, which sort by counting: small integers, the top of int64, instants with NaT.
    std::vector<std::int64_t> narrow(n), top(n), close(n);
    std::vector<std::int32_t> narrow32(n);
    const double specials[] = {kNaN, 0.0, -0.0, INFINITY, -INFINITY, 1.5, -1.5, 1e-310, -1e-310};
    const std::int64_t ints[] = {I64_MIN, I64_MAX, 0, -1, 1, (std::int64_t{1} << 53) + 1, std::int64_t{1} << 53};
    for (std::size_t k = 0; k < n; ++k) {
        d[k] = gen() % 3 == 0 ? specials[gen() % 9] : static_cast<double>(static_cast<int>(gen() % 41) - 20) / 4.0;
        f[k] = static_cast<float>(d[k]);
        i64v[k] = gen() % 3 == 0 ? ints[gen() % 7] : static_cast<std::int64_t>(gen() % 21) - 10;
        i32v[k] = gen() % 4 == 0 ? (gen() % 2 ? I32_MIN : I32_MAX) : static_cast<std::int32_t>(gen() % 21) - 10;
        t[k] = gen() % 7 == 0 ? NAT : static_cast<std::int64_t>(gen() % 50) * 1'000'000'000 - 7;
        present[k] = gen() % 6 != 0;
        narrow[k] = static_cast<std::int64_t>(gen() % 21) - 10;
        top[k] = I64_MAX - static_cast<std::int64_t>(gen() % 5);
        close[k] = gen() % 7 == 0 ? NAT : static_cast<std::int64_t>(gen() % 30) - 15;
        narrow32[k] = static_cast<std::int32_t>(gen() % 3) - 1;
    }
    // Without a negative zero (which shares +0's key) and with NaN payloads of both signs, wide
    // integers and instants without a bitmap: the sorted values come back from the keys.
    std::vector<double> d_pos(d);
    std::vector<float> f_pos(f);
    std::vector<std::int64_t> wide(n), instants(t);
    for (std::size_t k = 0; k < n; ++k) {
        if (d_pos[k] == 0.0) d_pos[k] = 0.0;
        if (f_pos[k] == 0.0f) f_pos[k] = 0.0f;
        if (std::isnan(d_pos[k])) d_pos[k] = std::bit_cast<double>(std::bit_cast<std::uint64_t>(kNaN) ^ (gen() % 2 ? 0 : std::uint64_t{1} << 63) ^ (gen() % 64));
        if (std::isnan(f_pos[k])) f_pos[k] = std::bit_cast<float>(std::bit_cast<std::uint32_t>(static_cast<float>(kNaN)) ^ (gen() % 2 ? 0u : 0x80000000u) ^ static_cast<std::uint32_t>(gen() % 64));
        wide[k] = gen() % 9 == 0 ? ints[gen() % 7] : static_cast<std::int64_t>(gen());
        if (k % 11 == 0) instants[k] = static_cast<std::int64_t>(gen() % 1'000'000) * 60'000'000'000;
    }
    auto validity = ValidityBitmap::into_shared(ValidityBitmap::from_flags(n, present));
    return {Column::from_f64(d), Column::from_f32(f), Column::from_i64_with_validity(i64v, validity),
            Column::from_i32_with_validity(i32v, validity), Column::from_datetime_ns(t),
            Column::from_i64_with_validity(narrow, validity), Column::from_i64(top), Column::from_datetime_ns(close),
            Column::from_i32_with_validity(narrow32, validity), Column::from_f64(d_pos), Column::from_f32(f_pos),
            Column::from_i64(wide), Column::from_datetime_ns(instants)};
}

// Same kind, values and validity bit for bit.
bool same_bits(const Column& a, const Column& b) {
    if (a.len() != b.len()) return false;
    return a.visit([&](const auto& x) {
        using D = std::decay_t<decltype(x)>;
        const D* y = b.as<D>();
        if (!y) return false;
        if constexpr (std::is_same_v<D, StrData>) {
            return false;  // never sorted by radix
        } else {
            const auto xs = x.values.span(), ys = y->values.span();
            if (xs.size() != ys.size() || std::memcmp(xs.data(), ys.data(), xs.size_bytes()) != 0) return false;
            if constexpr (requires { x.validity; }) {
                if (!x.validity != !y->validity) return false;
                for (std::uint64_t k = 0; x.validity && k < a.len(); ++k)
                    if (x.validity->get(k) != y->validity->get(k)) return false;
            }
            return true;
        }
    });
}

// Long inputs take the radix path: it must give exactly the stable comparison order, also for a
// subset of rows in a shuffled input order.
TEST(RadixOrder, EqualsTheStableComparisonSort) {
    for (std::size_t n : {300, 1000, 4097, 90000}) {
        for (const Column& c : adversarial_columns(n, static_cast<unsigned>(n))) {
            std::vector<std::uint64_t> all(n);
            for (std::size_t k = 0; k < n; ++k) all[k] = k;
            std::vector<std::uint64_t> shuffled = all;
            std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(n));
            shuffled.resize(n - n / 5);
            for (bool ascending : {true, false}) {
                for (const auto& input : {all, shuffled}) {
                    std::vector<std::uint64_t> fast = input;
                    order::sort_positions(fast, c, ascending);
                    EXPECT_EQ(fast, reference_order(input, c, ascending)) << dtype_name(c.dtype()) << " n " << n;
                    // Values written from the counts or recovered from the keys, where given, are
                    // the rows in that order, bit for bit (NaN payloads and signed zeros too).
                    std::vector<std::uint64_t> again = input;
                    std::optional<Column> values;
                    order::sort_positions(again, c, ascending, values);
                    EXPECT_EQ(again, fast);
                    if (values) {
                        const Column want = c.take(fast);
                        ASSERT_EQ(values->dtype(), want.dtype());
                        EXPECT_TRUE(same_bits(*values, want)) << dtype_name(c.dtype()) << " n " << n;
                        EXPECT_EQ(values->null_count(), want.null_count());
                    }
                }
            }
        }
    }
}

// The rows of float64, int64 and datetime columns sorted straight from their values are the stable
// comparison order (the missing block after or before the present rows), and the values written are
// those rows bit for bit: NaN payloads, both zeros, the extremes. Long and skewed columns reach the
// split of long parts (normal values crowd a few exponents; a dense cluster beside a few far values).
TEST(RadixOrder, SortedRowsAreTheStableOrderWithTheirValues) {
    // Past 2^18 rows the first split stores whole lines around the caches: there the shaped columns
    // below and the wide ones only.
    constexpr std::size_t kLong = 270000;
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{20}, std::size_t{21},
                          std::size_t{47}, std::size_t{300}, std::size_t{1000}, std::size_t{4097}, std::size_t{90000}, kLong}) {
        std::vector<Column> columns = adversarial_columns(n, static_cast<unsigned>(n) + 5);
        if (n == kLong) columns = {columns[0], columns[11]};
        std::mt19937_64 gen(n);
        std::normal_distribution<double> normal;
        // Values whose range the rows sampled for the first count miss: mostly missing, or equal but
        // for a last stretch spread wide.
        std::vector<double> spread(n), cluster(n), sparse(n), tail(n);
        for (std::size_t k = 0; k < n; ++k) {
            spread[k] = k % 97 == 0 ? -0.0 : normal(gen);
            cluster[k] = k % 1000 == 0 ? std::ldexp(normal(gen), 900) : 1.0 + static_cast<double>(gen() % 5000) * 0x1p-40;
            sparse[k] = k % 501 == 7 ? normal(gen) : kNaN;
            tail[k] = k + 40 < n ? 2.5 : std::ldexp(normal(gen), static_cast<int>(gen() % 200) - 100);
        }
        for (auto* v : {&spread, &cluster, &sparse, &tail}) columns.push_back(Column::from_f64(*v));
        for (const Column& c : columns) {
            const bool fast = c.kind() == ColumnKind::F64 || c.kind() == ColumnKind::Datetime ||
                              (c.kind() == ColumnKind::I64 && c.null_count() == 0 && !c.as<I64Data>()->validity);
            std::vector<std::uint64_t> all(n);
            for (std::size_t k = 0; k < n; ++k) all[k] = k;
            for (bool ascending : {true, false}) {
                const std::vector<std::uint64_t> order = fast ? reference_order(all, c, ascending) : all;
                for (bool missing_first : {false, true}) {
                    const auto sorted = order::sorted_rows(c, ascending, missing_first);
                    ASSERT_EQ(sorted.has_value(), fast) << dtype_name(c.dtype());
                    if (!sorted) continue;
                    std::vector<std::uint64_t> want = order;
                    if (missing_first) {
                        const auto present_end = std::find_if(want.begin(), want.end(), [&](std::uint64_t p) { return !c.is_valid(p); });
                        std::rotate(want.begin(), present_end, want.end());
                    }
                    const auto rows = sorted->rows.span();
                    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), want.begin(), want.end(),
                                           [](std::int64_t r, std::uint64_t w) { return static_cast<std::uint64_t>(r) == w; }))
                        << dtype_name(c.dtype()) << " n " << n << " ascending " << ascending;
                    EXPECT_TRUE(same_bits(sorted->values, c.take(want))) << dtype_name(c.dtype()) << " n " << n;
                }
            }
        }
    }
}

// Keys shaped to reach every step of the radix sort: straight insertion for short runs, digit passes
// for runs that fit the cache (over the leading bits of wide keys, then the runs sharing them), and
// the split by leading bits (repeated on long parts) above that;
// wide and narrow key ranges, shared trailing bits, long runs of ties, already sorted and reversed.
// The order must be the stable order of the keys, and the keys returned must mark the same ties.
TEST(RadixOrder, RadixSortIsTheStableKeyOrder) {
    struct Shape {
        const char* name;
        std::uint64_t (*key)(std::mt19937_64&, std::size_t);
    };
    const Shape shapes[] = {
        {"wide", [](std::mt19937_64& g, std::size_t) { return static_cast<std::uint64_t>(g()); }},
        {"ties", [](std::mt19937_64& g, std::size_t) { return static_cast<std::uint64_t>(g() % 7) << 40; }},
        {"floats", [](std::mt19937_64& g, std::size_t) {
             return order::order_key(std::ldexp(static_cast<double>(g() % 1000) - 500.0, static_cast<int>(g() % 40) - 20));
         }},
        {"minutes", [](std::mt19937_64& g, std::size_t) { return static_cast<std::uint64_t>(g() % 100000 * 60'000'000'000); }},
        {"clustered", [](std::mt19937_64& g, std::size_t i) {  // one dense cluster and a few far keys
             return i % 1000 == 0 ? static_cast<std::uint64_t>(g()) : (std::uint64_t{1} << 62) + g() % 300000;
         }},
        {"sorted", [](std::mt19937_64&, std::size_t i) { return static_cast<std::uint64_t>(i / 3); }},
        {"reversed", [](std::mt19937_64&, std::size_t i) { return ~static_cast<std::uint64_t>(i / 2); }},
        {"extremes", [](std::mt19937_64& g, std::size_t) { return g() % 2 ? ~std::uint64_t{0} : std::uint64_t{0}; }},
        // Wide keys of which many share their leading bits: runs left after a pass over the leading
        // bits, themselves wide (a few thousand leading values over 40 random bits) or holding ties
        // far apart in their bits.
        {"shared_lead", [](std::mt19937_64& g, std::size_t) { return (g() % 4096) << 44 | g() >> 24; }},
        {"far_ties", [](std::mt19937_64& g, std::size_t) { return (g() % 512) << 52 | (g() % 3) << 30 | (g() % 2); }},
    };
    for (std::size_t n : {0, 1, 2, 47, 48, 49, 300, 5000, 65536, 65537, 200000}) {
        for (const Shape& shape : shapes) {
            std::mt19937_64 gen(n * 31 + 7);
            std::vector<std::uint64_t> keys(n), positions(n);
            for (std::size_t i = 0; i < n; ++i) {
                keys[i] = shape.key(gen, i);
                positions[i] = (i * 7919) % (n + 1);  // any labels: they only ride along
            }
            std::vector<std::size_t> order(n);
            for (std::size_t i = 0; i < n; ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
            std::vector<std::uint64_t> sorted_keys = keys, sorted_positions = positions;
            order::radix_sort(sorted_keys, sorted_positions);
            bool same = true;
            for (std::size_t i = 0; i < n && same; ++i) {
                same = sorted_positions[i] == positions[order[i]];
                if (i > 0) {
                    const bool tie = keys[order[i]] == keys[order[i - 1]];
                    same = same && sorted_keys[i] >= sorted_keys[i - 1] && (sorted_keys[i] == sorted_keys[i - 1]) == tie;
                }
            }
            EXPECT_TRUE(same) << shape.name << " n " << n;
        }
    }
}

// The one-pass fill of float and datetime columns equals filling from the nearest present row.
TEST(RadixOrder, DirectionalFillOfValueMarkedKinds) {
    for (const Column& c : adversarial_columns(257, 3)) {
        for (bool forward : {true, false}) {
            const Column filled = c.fill_direction(forward);
            for (std::uint64_t i = 0; i < c.len(); ++i) {
                std::optional<std::uint64_t> source;
                for (std::uint64_t k = 0; k < c.len(); ++k) {
                    const std::uint64_t j = forward ? i - k : i + k;
                    if (j >= c.len() || (forward && k > i)) break;
                    if (c.is_valid(j)) {
                        source = j;
                        break;
                    }
                }
                ASSERT_EQ(filled.is_valid(i), source.has_value());
                if (source) {
                    ASSERT_EQ(filled.compare_at(i, i), 0) << i;
                }
                if (source && c.kind() != ColumnKind::I64 && c.kind() != ColumnKind::I32) {
                    ASSERT_EQ(filled.value_f64_at(i), c.value_f64_at(*source));
                }
            }
        }
    }
}

}  // namespace
}  // namespace sarnel
