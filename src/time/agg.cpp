/*
 * Folds a range of time-stamped rows into a one-row frame, each column by its own aggregator.
 * aggregate_rows does the work: it checks every column first, picks the rows that count, finds the
 * start of the period and then has fold_column reduce each column over those same rows.
 * aggregate_period is the form for a whole frame and looks up the aggregators by column name.
 * Mistakes in the data come back as errors, while a bad range or aggregator list from the caller
 * is an internal error.
 */
#include "time/agg.h"

#include <cmath>

#include "core/datetime.h"
#include "core/util/int_math.h"

namespace sarnel::agg {
namespace {

// Float max and min pass a NaN over (fmax/fmin), starting from NaN, so a period without a number
// stays NaN; the sum starts from -0.0, the additive identity that keeps a lone -0.0.
struct FloatFold {
    Aggregator op;
    double acc;

    // With -0.0 as the start, a sum over a lone -0.0 stays -0.0; starting from 0.0 it would turn
    // into 0.0.
    explicit FloatFold(Aggregator a) : op(a), acc(a == Aggregator::Sum ? -0.0 : std::nan("")) {}
    void add(double v) {
        switch (op) {
            case Aggregator::Max: acc = std::fmax(acc, v); break;
            case Aggregator::Min: acc = std::fmin(acc, v); break;
            // Only Sum gets here, as fold_column handles First and Last itself. Unlike max and
            // min, the sum does not pass over NaN: one NaN makes the whole result NaN.
            default: acc = acc + v; break;
        }
    }
};

// Integer max, min and wrapping sum over the present values; none when no value is present.
struct IntFold {
    Aggregator op;
    std::optional<std::int64_t> acc;

    void add(std::int64_t v) {
        // The first value becomes the accumulator as it is, so max and min need no artificial
        // starting value.
        if (!acc) {
            acc = v;
            return;
        }
        switch (op) {
            case Aggregator::Max: acc = std::max(*acc, v); break;
            case Aggregator::Min: acc = std::min(*acc, v); break;
            // Plain signed addition is undefined on overflow; the wrapping form is defined and
            // takes INT64_MAX + 1 to INT64_MIN.
            default: acc = util::wrapping_add(*acc, v); break;
        }
    }
};

// rows must not be empty: first(1), last(1) and the datetime branch's *fold.acc all rely on at
// least one entry. First and Last are settled before the dtype is looked at, which is why they
// work on any column, and they take the row as it stands, even if its value is missing.
Column fold_column(const Column& c, Aggregator a, std::span<const std::uint64_t> rows) {
    if (a == Aggregator::First) return c.take(rows.first(1));
    if (a == Aggregator::Last) return c.take(rows.last(1));
    if (const auto* f = c.as<F64Data>()) {
        const auto v = f->values.span();
        FloatFold fold(a);
        for (std::uint64_t r : rows) fold.add(v[r]);
        return Column::from_f64({fold.acc});
    }
    if (const auto* d = c.as<DatetimeData>()) {
        // NaT is an ordinary value here: the smallest instant.
        const auto v = d->values.span();
        IntFold fold{a, std::nullopt};
        for (std::uint64_t r : rows) fold.add(v[r]);
        return Column::from_datetime_ns({*fold.acc});
    }
    if (const auto* i = c.as<I64Data>()) {
        const auto v = i->values.span();
        IntFold fold{a, std::nullopt};
        for (std::uint64_t r : rows) {
            // No validity bitmap means that every value is present.
            if (!i->validity || i->validity->get(r)) fold.add(v[r]);
        }
        if (fold.acc) return Column::from_i64({*fold.acc});
        // A period whose integers are all missing gives a missing value, not 0, and the column
        // keeps its dtype.
        return Column::all_missing(DType::Int64, 1);
    }
    internal_error("agg: an aggregator applied to a dtype it does not fold");
}

std::string bar_text(std::int64_t instant, TzSpec tz) { return datetime::format_timestamp(instant, tz); }

}  // namespace

std::optional<Aggregator> parse(std::string_view text) noexcept {
    for (std::size_t i = 0; i < AGGREGATOR_NAMES.size(); ++i) {
        // The index doubles as the enum value, so AGGREGATOR_NAMES must keep the order of
        // Aggregator: "min" is found at 2, which is Aggregator::Min.
        if (AGGREGATOR_NAMES[i] == text) return static_cast<Aggregator>(i);
    }
    return std::nullopt;
}

bool applies(Aggregator a, DType d) noexcept {
    if (a == Aggregator::First || a == Aggregator::Last) return true;
    return d == DType::Float64 || d == DType::Int64 || d == DType::Datetime;
}

CoreError not_applicable(Aggregator a, DType d) {
    std::string msg = "cannot ";
    msg += name(a);
    msg += " a ";
    write_dtype_name(msg, d);
    msg += " column";
    return CoreError::type(std::move(msg));
}

std::vector<Aggregator> column_aggregators(const Frame& frame, const AggregatorMap& map) {
    std::vector<Aggregator> out;
    out.reserve(frame.width());
    for (const std::string& n : frame.names()) out.push_back(map.get(n));
    return out;
}

Result<Frame> aggregate_rows(const Frame& rows, std::uint64_t begin, std::uint64_t end,
                             std::span<const Aggregator> aggregators, TimeFrame tf) {
    const auto* labels = rows.index().as<DatetimeLabels>();
    if (!labels) return fail(CoreError::value("cumulation period must have a DatetimeIndex"));
    if (begin >= end || end > rows.height() || end > labels->labels.size() || aggregators.size() != rows.width())
        internal_error("agg::aggregate_rows: a bad row range or aggregator list");
    // A separate pass ahead of the folding, so fold_column only meets pairs that applies has
    // accepted and does not reach its internal error.
    for (std::uint64_t c = 0; c < rows.width(); ++c) {
        if (!applies(aggregators[c], rows.columns()[c].dtype()))
            return fail(not_applicable(aggregators[c], rows.columns()[c].dtype()));
    }

    const auto& ts = labels->labels;
    std::vector<std::uint64_t> counted;
    counted.reserve(end - begin);
    for (std::uint64_t r = begin; r < end; ++r) {
        // Keeps the last row of each run of equal timestamps: for 10, 10, 12 it keeps rows 1 and
        // 2. The final row of the range is kept in any case, so counted is not empty. Only
        // neighbours are compared, which is why the timestamps have to be in order.
        if (r + 1 == end || ts[r] != ts[r + 1]) counted.push_back(r);
    }
    // The bar is stamped with the start of its period, not with the first row's own time. That
    // start can fall before the earliest timestamp that can be represented, hence the error below.
    const auto start = time_frame::period_start(tf, ts[counted.front()], labels->tz);
    if (!start) {
        return fail(CoreError::value("the " + std::string(time_frame::label(tf)) + " period of the bar at " +
                                     bar_text(ts[counted.front()], labels->tz) +
                                     " starts outside the representable range of timestamps"));
    }

    std::vector<Column> columns;
    columns.reserve(rows.width());
    for (std::uint64_t c = 0; c < rows.width(); ++c) columns.push_back(fold_column(rows.columns()[c], aggregators[c], counted));
    Index index = Index::datetime({*start}, labels->tz);
    index.name = rows.index().name;
    return Frame::from_parts(rows, std::move(columns), std::move(index));
}

// The frame needs at least one row; an empty one fails the range check in aggregate_rows as an
// internal error.
Result<Frame> aggregate_period(const Frame& period, const AggregatorMap& map, TimeFrame tf) {
    if (!period.index().as<DatetimeLabels>()) return fail(CoreError::value("cumulation period must have a DatetimeIndex"));
    const std::vector<Aggregator> aggs = column_aggregators(period, map);
    return aggregate_rows(period, 0, period.height(), aggs, tf);
}

}  // namespace sarnel::agg

namespace sarnel {

AggregatorMap AggregatorMap::defaults() {
    AggregatorMap m;
    m.set("open", Aggregator::First);
    m.set("high", Aggregator::Max);
    m.set("low", Aggregator::Min);
    m.set("close", Aggregator::Last);
    m.set("volume", Aggregator::Sum);
    return m;
}

}  // namespace sarnel
