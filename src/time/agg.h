// How the rows of one period fold into one bar: an aggregator per column (first, max, min, last,
// sum), chosen by column name, and the fold of a period's rows into a one-row frame stamped with the
// period's start.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/frame.h"
#include "core/util/fxhash.h"
#include "time/time_frame.h"

namespace sarnel {

enum class Aggregator : std::uint8_t { First = 0, Max = 1, Min = 2, Last = 3, Sum = 4 };

inline constexpr std::array<std::string_view, 5> AGGREGATOR_NAMES = {"first", "max", "min", "last", "sum"};

struct AggregatorMap {
    std::unordered_map<std::string, Aggregator, util::FxHash, std::equal_to<>> entries;
    Aggregator fallback = Aggregator::Last;  // for every column `entries` does not name

    // open first, high max, low min, close last, volume sum; everything else last.
    static AggregatorMap defaults();

    Aggregator get(std::string_view column) const {
        auto it = entries.find(column);
        return it == entries.end() ? fallback : it->second;
    }
    void set(std::string column, Aggregator a) { entries.insert_or_assign(std::move(column), a); }
};

namespace agg {

constexpr std::string_view name(Aggregator a) noexcept { return AGGREGATOR_NAMES[static_cast<std::size_t>(a)]; }
// Exact, lower-case names only.
std::optional<Aggregator> parse(std::string_view text) noexcept;

// Whether the aggregator folds a column of this dtype: first and last take any dtype; max, min
// and sum only float64, int64 and datetime64[ns].
bool applies(Aggregator a, DType d) noexcept;
// "cannot {aggregator} a {dtype} column".
CoreError not_applicable(Aggregator a, DType d);

// The rows [begin, end) of `rows` (at least one, timestamps non-decreasing) folded into one bar
// stamped with the start of the period of its first counted row. Of every run of rows with equal
// timestamps only the last counts (a re-sent bar replaces the earlier one). `aggregators` holds
// one aggregator per column of `rows`. The result shares `rows`' column names.
Result<Frame> aggregate_rows(const Frame& rows, std::uint64_t begin, std::uint64_t end,
                             std::span<const Aggregator> aggregators, TimeFrame tf);

// The aggregator of every column of `frame`, in column order.
std::vector<Aggregator> column_aggregators(const Frame& frame, const AggregatorMap& map);

// Every row of `period` folded into one bar (aggregate_rows over the whole frame).
Result<Frame> aggregate_period(const Frame& period, const AggregatorMap& map, TimeFrame tf);

}  // namespace agg
}  // namespace sarnel
