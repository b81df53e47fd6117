// Ranking a series: positions of the present rows sorted stably by value, then ranks given per tie
// group. Numbers and datetimes sort order-preserving keys by radix, bools (value, position) pairs,
// strings their positions; each orders like the stable sort of positions under the value order.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "core/column/order.h"
#include "core/util/quote.h"
#include "python/series/transform.h"

namespace sarnel::series_transform {

using glue::PyResult;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The enumerator order is tied to the codes in kMethods and kNaOptions, which rank_column casts
// straight to these enums. Reordering one side alone would silently select another method or
// option.
enum class RankMethod : std::uint8_t { Average, Min, Max, First, Dense };
enum class NaOption : std::uint8_t { Keep, Top, Bottom };

struct Named {
    std::string_view name;
    std::uint8_t code;
};
constexpr Named kMethods[] = {{"average", 0}, {"min", 1}, {"max", 2}, {"first", 3}, {"dense", 4}};
constexpr Named kNaOptions[] = {{"keep", 0}, {"top", 1}, {"bottom", 2}};

// The match is exact and case-sensitive, so "Min" finds nothing; the caller turns the empty result
// into a ValueError.
template <std::size_t N>
std::optional<std::uint8_t> lookup(const Named (&table)[N], std::string_view text) {
    for (const Named& n : table)
        if (n.name == text) return n.code;
    return std::nullopt;
}

// Present rows in rank order, and where each new tie group starts.
struct Ordered {
    // Both vectors run in parallel: group_start[i] is 1 when positions[i] holds a different value
    // from the entry before it. The first entry always starts a group.
    std::vector<std::uint64_t> positions;
    std::vector<std::uint8_t> group_start;
};

template <class T>
Ordered order_values(std::span<const T> values, auto present, bool ascending) {
    std::vector<std::pair<T, std::uint64_t>> pairs;
    pairs.reserve(values.size());
    for (std::uint64_t i = 0; i < values.size(); ++i)
        if (present(i)) pairs.emplace_back(values[i], i);
    // Equal values (0.0 and -0.0 among them) keep their row order in both directions.
    if (ascending) {
        // std::sort is not stable, so ties are broken by row position, which gives the same order
        // as a stable sort.
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
            return a.first < b.first || (!(b.first < a.first) && a.second < b.second);
        });
    } else {
        // Only the value test is reversed. Descending, the values 2, 1, 2 give positions 0, 2, 1
        // and group starts 1, 0, 1.
        std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
            return a.first > b.first || (!(b.first > a.first) && a.second < b.second);
        });
    }
    Ordered out;
    out.positions.resize(pairs.size());
    out.group_start.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        out.positions[i] = pairs[i].second;
        out.group_start[i] = i == 0 || pairs[i].first != pairs[i - 1].first;
    }
    return out;
}

using order::order_key;
using order::radix_sort;

template <class T>
Ordered order_by_keys(std::span<const T> values, auto present, bool ascending) {
    std::vector<std::uint64_t> keys, positions;
    keys.reserve(values.size());
    positions.reserve(values.size());
    for (std::uint64_t i = 0; i < values.size(); ++i) {
        if (!present(i)) continue;
        const std::uint64_t k = order_key(values[i]);
        // Complementing the key reverses its unsigned order, so one ascending sort serves both
        // directions. Reversing the sorted output instead would also reverse the row order within
        // ties.
        keys.push_back(ascending ? k : ~k);
        positions.push_back(i);
    }
    Ordered out;
    if (keys.empty()) return out;
    radix_sort(keys, positions);
    out.group_start.resize(keys.size());
    // Ties are found by comparing keys and not values, so order_key must give equal values equal
    // keys.
    for (std::size_t i = 0; i < keys.size(); ++i) out.group_start[i] = i == 0 || keys[i] != keys[i - 1];
    out.positions = std::move(positions);
    return out;
}

// Each storage type has its own sign of a missing cell: NaN for floats, NAT for datetimes, and the
// validity bitmap for integers and bools, where a null bitmap means that no row is missing.
// Missing rows are left out of the result altogether.
Ordered order_rows(const Column& c, bool ascending) {
    return c.visit([&](const auto& d) -> Ordered {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            Ordered out;
            for (std::uint64_t i = 0; i < c.len(); ++i)
                if (c.is_valid(i)) out.positions.push_back(i);
            // Strings are sorted through their positions, so no text is copied; neighbours are
            // compared again afterwards to find the tie groups.
            order::sort_positions(out.positions, c, ascending);
            out.group_start.resize(out.positions.size());
            for (std::size_t i = 0; i < out.positions.size(); ++i)
                out.group_start[i] = i == 0 || c.compare_at(out.positions[i], out.positions[i - 1]) != 0;
            return out;
        } else {
            const auto v = d.values.span();
            if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
                return order_by_keys(v, [&](std::uint64_t i) { return !std::isnan(v[i]); }, ascending);
            } else if constexpr (std::is_same_v<D, DatetimeData>) {
                return order_by_keys(v, [&](std::uint64_t i) { return v[i] != NAT; }, ascending);
            } else if constexpr (std::is_same_v<D, I64Data> || std::is_same_v<D, I32Data>) {
                const ValidityBitmap* b = d.validity.get();
                return order_by_keys(v, [&](std::uint64_t i) { return !b || b->get(i); }, ascending);
            } else {
                const ValidityBitmap* b = d.validity.get();
                if constexpr (std::is_same_v<D, BoolData>) {
                    // Any nonzero byte is true; compare truth values, not bytes.
                    std::vector<std::uint8_t> truth(v.size());
                    // Without this step, bytes 1 and 2 would sort apart and form two groups
                    // although both mean true.
                    for (std::size_t i = 0; i < v.size(); ++i) truth[i] = v[i] != 0;
                    return order_values(std::span<const std::uint8_t>(truth),
                                        [&](std::uint64_t i) { return !b || b->get(i); }, ascending);
                } else {
                    return order_values(v, [&](std::uint64_t i) { return !b || b->get(i); }, ascending);
                }
            }
        }
    });
}

}  // namespace

PyResult<SeriesRecord> rank_column(const SeriesRecord& s, std::string_view method_text, bool ascending, bool pct,
                                   std::string_view na_text) {
    // Both option texts are checked before any sorting, so a bad argument fails even on an empty
    // series.
    const auto na = lookup(kNaOptions, na_text);
    if (!na) return glue::value_error("rank: na_option must be 'keep', 'top' or 'bottom', got " + util::quoted(na_text));
    const auto code = lookup(kMethods, method_text);
    if (!code) return glue::value_error("rank: unknown method '" + std::string(method_text) + "'");
    const auto method = static_cast<RankMethod>(*code);
    const auto na_option = static_cast<NaOption>(*na);

    const Column& c = s.column;
    const std::uint64_t len = c.len();
    const Ordered ordered = order_rows(c, ascending);
    const std::uint64_t k = ordered.positions.size();
    // NaN marks a row without a rank. Missing rows keep it under "keep", and the "top" shift below
    // relies on it to skip them.
    std::vector<double> out(len, kNaN);
    std::uint64_t groups = 0;
    for (std::uint64_t i = 0; i < k;) {
        // Entries i to j - 1 form one tie group and hold the 1-based ranks i + 1 to j.
        std::uint64_t j = i + 1;
        while (j < k && !ordered.group_start[j]) ++j;
        ++groups;
        for (std::uint64_t t = i; t < j; ++t) {
            double r = 0.0;
            // For the values 10, 20, 20, 30 the group of 20s has i = 1 and j = 3. Average gives
            // both 0.5 * (2 + 3) = 2.5, Min gives 2, Max gives 3, First gives 2 and 3 in row
            // order, and Dense gives 2 as the second group.
            switch (method) {
                case RankMethod::Average: r = 0.5 * (static_cast<double>(i + 1) + static_cast<double>(j)); break;
                case RankMethod::Min: r = static_cast<double>(i + 1); break;
                case RankMethod::Max: r = static_cast<double>(j); break;
                case RankMethod::First: r = static_cast<double>(t + 1); break;
                case RankMethod::Dense: r = static_cast<double>(groups); break;
            }
            out[ordered.positions[t]] = r;
        }
        i = j;
    }
    if (pct && k > 0) {
        // Dense ranks end at the number of groups and not at k, so dividing by `groups` makes the
        // highest one exactly 1.0.
        const double scale = static_cast<double>(method == RankMethod::Dense ? groups : k);
        for (double& r : out) r = r / scale;  // NaN stays NaN
    }
    const std::uint64_t m = len - k;
    if (na_option != NaOption::Keep && !pct && m > 0) {
        // Missing rows take consecutive ranks in row order whatever the method, so they never tie.
        // With "top", the present ranks first move up by m: for NaN, 5, NaN the 5 goes from 1 to 3
        // and the missing rows get 1 and 2. With "bottom" they start at k + 1 and the present
        // ranks stay put.
        std::uint64_t next = na_option == NaOption::Top ? 1 : k + 1;
        if (na_option == NaOption::Top) {
            for (double& r : out)
                if (!std::isnan(r)) r += static_cast<double>(m);
        }
        // is_valid must reject exactly the rows that order_rows left out; otherwise a computed
        // rank would be overwritten or a missing row left as NaN.
        for (std::uint64_t row = 0; row < len; ++row)
            if (!c.is_valid(row)) out[row] = static_cast<double>(next++);
    }
    return SeriesRecord{Column::from_f64(std::move(out)), s.name, s.index};
}

}  // namespace sarnel::series_transform
