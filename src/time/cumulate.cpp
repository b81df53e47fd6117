/*
 * Builds bars of a longer time frame from rows that arrive in batches. Cumulator::append joins new
 * rows to those of the still open period, folds each period that has closed into a bar in
 * finished, and keeps the rows of the last one unfolded in pending. Cumulator::current adds a bar
 * folded from pending to the finished ones without changing either. cumulate_frame runs both once
 * over a whole frame and hands on the open rows as state.
 */
#include "time/cumulate.h"

namespace sarnel {
namespace {

// The frame's columns and labels under a fresh, empty computed cache: directive columns of the
// source are cumulated as plain columns. Shares every buffer.
Frame plain_view(const Frame& rows) { return Frame::from_parts(rows, rows.columns(), rows.index()); }

Result<void> check_labels(const Frame& work) {
    const auto* labels = work.index().as<DatetimeLabels>();
    if (!labels) return fail(CoreError::value("cumulation target must have a DatetimeIndex"));
    const auto& ts = labels->labels;
    // A pass of its own, before the order check: a NaT in the first row would pass that check, as
    // it is the smallest value, and one further on would be reported as bars out of order.
    for (std::int64_t t : ts) {
        if (t == NAT) {
            return fail(CoreError::value(
                "cannot cumulate over a DatetimeIndex containing NaT; drop or fill the missing index timestamps first"));
        }
    }
    for (std::size_t i = 1; i < ts.size(); ++i) {
        // Equal timestamps are allowed; aggregate_rows lets the last of them count.
        if (ts[i] < ts[i - 1]) {
            return fail(CoreError::value(
                "cannot cumulate over a non-monotonic DatetimeIndex (bars out of order); sort the input by time first"));
        }
    }
    return {};
}

Result<void> add_bar(std::optional<Frame>& bars, Frame bar) {
    if (!bars) {
        bars = std::move(bar);
        return {};
    }
    return bars->append_rows(bar);
}

}  // namespace

Result<void> Cumulator::append(const Frame& rows) {
    if (rows.height() == 0) return fail(CoreError::value("the data frame to be appended is empty"));
    // Checked before the rows are joined, which would refuse them with its own message.
    if (!rows.index().as<DatetimeLabels>()) return fail(CoreError::value("cumulation target must have a DatetimeIndex"));
    // Works on a copy, so a failure further down leaves pending as it was.
    Frame work = pending ? *pending : plain_view(rows);
    if (pending) {
        if (auto r = work.append_rows(rows); !r) return r;
    }
    // Checks the joined rows, so a new row older than the last pending one is refused too.
    if (auto r = check_labels(work); !r) return r;

    const auto& labels = *work.index().as<DatetimeLabels>();
    const std::uint64_t h = work.height();
    if (labels.labels.size() != h) internal_error("Cumulator::append: index length differs from the height");
    const std::vector<Aggregator> aggs = agg::column_aggregators(work, map);

    // Fold every run but the last into its bar; nothing is kept unless every run folds.
    std::optional<Frame> done;
    std::uint64_t run_begin = 0;
    std::int64_t run_key = time_frame::bucket_key(target, labels.labels[0], labels.tz);
    // A change of key closes a run. With keys A A B B B, the step at r = 2 folds rows [0, 2) into
    // a bar and moves run_begin to 2; the loop ends without folding rows [2, 5).
    for (std::uint64_t r = 1; r < h; ++r) {
        const std::int64_t key = time_frame::bucket_key(target, labels.labels[r], labels.tz);
        if (key == run_key) continue;
        auto bar = agg::aggregate_rows(work, run_begin, r, aggs, target);
        if (!bar) return fail(std::move(bar.error()));
        if (auto a = add_bar(done, std::move(*bar)); !a) return a;
        run_begin = r;
        run_key = key;
    }
    if (done) {
        if (finished) {
            // Joined on a copy, so finished keeps its old bars if append_rows fails.
            Frame merged = *finished;
            if (auto a = merged.append_rows(*done); !a) return a;
            finished = std::move(merged);
        } else {
            finished = std::move(*done);
        }
    }
    // The last run stays as plain rows because the next batch may add to its period or re-send its
    // latest timestamp, and a folded bar could not take that in.
    pending = work.slice_rows_plain(run_begin, h);
    return {};
}

Result<Frame> Cumulator::current() const {
    // append leaves pending set whenever it succeeds, so this is the case before the first rows
    // arrive.
    if (!pending) return finished ? *finished : Frame();
    auto bar = agg::aggregate_period(*pending, map, target);
    if (!bar) return bar;
    if (!finished) return bar;
    Frame out = *finished;
    if (auto a = out.append_rows(*bar); !a) return fail(std::move(a.error()));
    return out;
}

namespace cumulate {

Result<Cumulated> cumulate_frame(const Frame& source, const AggregatorMap& map, TimeFrame target) {
    Cumulator c{std::nullopt, std::nullopt, map, target};
    if (auto a = c.append(source); !a) return fail(std::move(a.error()));
    auto frame = c.current();
    if (!frame) return fail(std::move(frame.error()));
    TfState state = TfState::fresh(target, map);
    // Moved out only after current() has read it; the other way round, the frame would lack its
    // last bar.
    state.pending = std::move(c.pending);
    return Cumulated{std::move(*frame), std::move(state)};
}

}  // namespace cumulate
}  // namespace sarnel
