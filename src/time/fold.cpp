#include "time/fold.h"

#include <cmath>

#include "core/util/int_math.h"

namespace sarnel::fold {
namespace {

constexpr const char* NAT_MESSAGE =
    "cannot append a NaT-timestamped bar to a time_frame DataFrame; a missing instant has no period (drop it or "
    "supply a real timestamp)";
constexpr const char* ORDER_MESSAGE =
    "cannot append an out-of-order bar to a time_frame DataFrame (its timestamp precedes the forming period's latest "
    "bar); handle late / re-ordered feed data before folding so the OHLCV stays monotonic";

const Buffer<std::int64_t>* datetime_labels(const Frame& f) {
    const auto* d = f.index().as<DatetimeLabels>();
    return d ? &d->labels : nullptr;
}

std::optional<std::int64_t> last_label(const Frame& f) {
    const auto* l = datetime_labels(f);
    if (!l || l->empty()) return std::nullopt;
    return l->back();
}

Result<void> check_labels(const TfState& st, const Frame& frame, std::span<const std::int64_t> ts) {
    std::optional<std::int64_t> latest = st.pending ? last_label(*st.pending) : last_label(frame);
    for (std::int64_t t : ts) {
        if (t == NAT) return fail(CoreError::value(NAT_MESSAGE));
        if (latest && t < *latest) return fail(CoreError::value(ORDER_MESSAGE));
        latest = t;
    }
    return {};
}

// The bar's labels read in the receiving frame's zone (the instants do not change).
void set_zone(Frame& f, TzSpec zone) {
    if (auto* d = f.index_mut().as_mut<DatetimeLabels>()) d->tz = zone;
}

// ---- the incremental path ----

bool plan_valid(const FoldPlan& plan, const Frame& frame, const Frame& bar) {
    if (plan.names_ref.get() != frame.names_shared().get()) return false;
    if (plan.bar_names != bar.names()) return false;
    if (plan.kinds.size() != frame.width()) return false;
    for (std::uint64_t i = 0; i < frame.width(); ++i) {
        if (plan.kinds[i] != frame.columns()[i].kind()) return false;
    }
    return true;
}

// The plan, or none when this bar must take the full path: a bool or str data column (no scalar
// update for them), a pending column the bar lacks (the full path folds its missing cell), a
// column whose kind differs between bar and frame, or an aggregator the dtype does not take (the
// full path then refuses the bar with the aggregation's own error).
std::optional<FoldPlan> build_plan(const Frame& frame, const Frame& bar, const Frame& pending, const AggregatorMap& map) {
    FoldPlan plan;
    plan.names_ref = frame.names_shared();
    plan.bar_names = bar.names();
    plan.kinds.reserve(frame.width());
    for (const Column& c : frame.columns()) plan.kinds.push_back(c.kind());
    for (const std::string& name : pending.names()) {
        if (!bar.has_column(name)) return std::nullopt;
    }
    for (std::uint64_t i = 0; i < frame.width(); ++i) {
        const std::string& name = frame.names()[i];
        if (frame.is_computed(name)) continue;
        const Column& col = frame.columns()[i];
        if (col.kind() == ColumnKind::Bool || col.kind() == ColumnKind::Str) return std::nullopt;
        const auto b = bar.column_position(name);
        if (!b || !pending.has_column(name)) continue;
        if (bar.columns()[*b].kind() != col.kind()) return std::nullopt;
        const Aggregator op = map.get(name);
        if (!agg::applies(op, col.dtype())) return std::nullopt;
        if (op != Aggregator::First) plan.steps.push_back({i, *b, op});
    }
    return plan;
}

double fold_float(Aggregator op, double cell, double v) {
    switch (op) {
        case Aggregator::Max: return std::fmax(cell, v);
        case Aggregator::Min: return std::fmin(cell, v);
        case Aggregator::Sum: return cell + v;
        default: return v;
    }
}

std::int64_t fold_int(Aggregator op, std::int64_t cell, std::int64_t v) {
    switch (op) {
        case Aggregator::Max: return std::max(cell, v);
        case Aggregator::Min: return std::min(cell, v);
        case Aggregator::Sum: return util::wrapping_add(cell, v);
        default: return v;
    }
}

template <class D>
bool present(const D& d, std::uint64_t row) {
    return !d.validity || d.validity->get(row);
}

// One scalar update of the forming row's cell `row` from the bar's row 0. Kinds are equal (plan).
void apply_step(Column& cell_col, std::uint64_t row, const Column& bar_col, Aggregator op) {
    if (auto* f = cell_col.as_mut<F64Data>()) {
        const double v = bar_col.as<F64Data>()->values.span()[0];
        double& cell = f->values.writable_from(row)[0];
        cell = fold_float(op, cell, v);
    } else if (auto* f32 = cell_col.as_mut<F32Data>()) {
        // Only first and last reach a float32 column.
        f32->values.writable_from(row)[0] = bar_col.as<F32Data>()->values.span()[0];
    } else if (auto* d = cell_col.as_mut<DatetimeData>()) {
        const std::int64_t v = bar_col.as<DatetimeData>()->values.span()[0];
        std::int64_t& cell = d->values.writable_from(row)[0];
        cell = fold_int(op, cell, v);
    } else if (auto* i = cell_col.as_mut<I64Data>()) {
        // A missing cell takes no part in max, min and sum; last carries the bar's presence.
        const auto& b = *bar_col.as<I64Data>();
        const bool bar_present = present(b, 0);
        const std::int64_t v = b.values.span()[0];
        const std::uint64_t len = i->values.size();
        if (op == Aggregator::Last) {
            i->values.writable_from(row)[0] = v;
            ValidityBitmap::set_valid(i->validity, row, len, bar_present);
        } else if (bar_present) {
            std::int64_t& cell = i->values.writable_from(row)[0];
            cell = present(*i, row) ? fold_int(op, cell, v) : v;
            ValidityBitmap::set_valid(i->validity, row, len, true);
        }
    } else if (auto* i32 = cell_col.as_mut<I32Data>()) {
        const auto& b = *bar_col.as<I32Data>();
        i32->values.writable_from(row)[0] = b.values.span()[0];
        ValidityBitmap::set_valid(i32->validity, row, i32->values.size(), present(b, 0));
    } else {
        internal_error("fold: a planned step on a bool or str column");
    }
}

// ---- the full path: writing a cumulated bar over the forming row ----

template <class D>
void copy_value(D& dst, std::uint64_t row, const D& src) {
    dst.values.writable_from(row)[0] = src.values.span()[0];
}

template <class D>
void copy_valued(D& dst, std::uint64_t row, const D& src) {
    copy_value(dst, row, src);
    ValidityBitmap::set_valid(dst.validity, row, dst.values.size(), present(src, 0));
}

// Overwrites the last row's string with the bar's: the last row's bytes end the byte buffer.
void replace_last_string(StrData& dst, std::uint64_t row, const StrData& src) {
    const std::uint64_t rows = dst.strings.rows();
    if (row + 1 != rows) internal_error("fold: a string cell written above the last row");
    const std::string text(src.strings.row(0));
    const std::string_view old = dst.strings.row(row);  // checks the offsets against the bytes
    (void)old;
    auto& offsets = dst.strings.offsets.make_mut();
    auto& bytes = dst.strings.bytes.make_mut();
    bytes.resize(offsets[row]);
    bytes.insert(bytes.end(), text.begin(), text.end());
    offsets[row + 1] = offsets[row] + text.size();
    ValidityBitmap::set_valid(dst.validity, row, rows, present(src, 0));
}

void write_cell(Column& dst, std::uint64_t row, const Column& src) {
    dst.visit_mut([&](auto& d) {
        using D = std::decay_t<decltype(d)>;
        const D& s = *src.as<D>();
        if constexpr (std::is_same_v<D, StrData>) {
            replace_last_string(d, row, s);
        } else if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data> ||
                             std::is_same_v<D, DatetimeData>) {
            copy_value(d, row, s);
        } else {
            copy_valued(d, row, s);
        }
    });
}

std::string kind_message(const Column& bar, const Column& own) {
    std::string msg = "cannot append a ";
    write_dtype_name(msg, bar.dtype());
    msg += " column onto a ";
    write_dtype_name(msg, own.dtype());
    msg += " column";
    return msg;
}

// Writes the bar's data columns over row `row`; checks every column before writing any.
Result<void> write_row(Frame& frame, std::uint64_t row, const Frame& bar) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;  // (frame column, bar column)
    for (std::uint64_t j = 0; j < bar.width(); ++j) {
        const std::string& name = bar.names()[j];
        const auto i = frame.column_position(name);
        if (!i || frame.is_computed(name)) continue;
        if (frame.columns()[*i].kind() != bar.columns()[j].kind())
            return fail(CoreError::type(kind_message(bar.columns()[j], frame.columns()[*i])));
        pairs.emplace_back(*i, j);
    }
    for (auto [i, j] : pairs) write_cell(frame.column_mut(i), row, bar.columns()[j]);
    return {};
}

// The forming row changed: a cached directive column that counted it final is stale from it on.
// Saved resume states stay: they never include the forming row. The exception is the first bar
// folded into a frame of final bars (`was_final`): its last row turns into the forming bar, and a
// state that counted that row no longer describes the rows before the forming one.
void mark_forming_stale(Frame& frame, bool was_final = false) {
    const std::uint64_t forming = frame.height() - 1;
    for (const auto& [key, entry] : frame.computed().items()) {
        if (entry.valid_rows <= forming) continue;
        ComputedEntry* e = frame.computed_entry_mut(key);
        e->valid_rows = forming;
        if (was_final) e->state.reset();
    }
}

NameList data_names(const Frame& frame) {
    NameList names;
    for (const std::string& n : frame.names()) {
        if (!frame.is_computed(n)) names.push_back(n);
    }
    return names;
}

// Rows of the frame with its data columns only, read in the zone.
Frame data_rows(const Frame& frame, std::uint64_t begin, std::uint64_t end, TzSpec zone) {
    auto selected = frame.slice_rows_plain(begin, end).select_columns(data_names(frame));
    if (!selected) internal_error("fold: a column of the frame went missing");
    Frame rows = Frame::from_parts(*selected, selected->columns(), selected->index());
    set_zone(rows, zone);
    return rows;
}

// The frame's last row as the first pending bar of its period: its data columns only, labelled by
// its period start. Folding a bar into it equals folding the bar into the rows it was made from.
Frame last_row_as_pending(const Frame& frame, TzSpec zone) {
    const std::uint64_t h = frame.height();
    return data_rows(frame, h - 1, h, zone);
}

// The bar that opens a period as its pending rows, with the frame's data columns: those the bar
// lacks hold missing cells, so that a later bar of the period that has them folds them in, as
// cumulating the frame's rows would.
Frame bar_as_pending(const Frame& frame, Frame bar) {
    std::uint64_t matched = 0;
    bool same = true;
    for (const std::string& n : frame.names()) {
        if (frame.is_computed(n)) continue;
        same = same && matched < bar.width() && bar.names()[matched] == n;
        ++matched;
    }
    if (same && matched == bar.width()) return bar;
    Frame pending = data_rows(frame, frame.height(), frame.height(), bar.index().as<DatetimeLabels>()->tz);
    if (!pending.append_rows(bar)) return bar;  // not met: the frame has just taken the bar's columns
    return pending;
}

struct BarContext {
    TfState& st;
    Frame& frame;
    Frame& bar;         // row k of the bars, labelled in the frame's zone
    std::int64_t t;     // its instant
    std::int64_t key;   // its period key
};

Result<void> fold_same_period(BarContext& c, Frame& pending, std::optional<Frame>& adopted) {
    const std::uint64_t h = c.frame.height();
    if (h == 0) internal_error("fold: rows pending but no forming row");
    const auto pending_last = last_label(pending);
    if (!pending_last) internal_error("fold: pending rows without datetime labels");
    const bool resent = *pending_last == c.t;

    if (!resent) {
        std::optional<FoldPlan> built;
        const FoldPlan* plan = nullptr;
        if (c.st.fold_plan && !adopted && plan_valid(*c.st.fold_plan, c.frame, c.bar)) {
            plan = &*c.st.fold_plan;
        } else {
            built = build_plan(c.frame, c.bar, pending, c.st.map);
            if (built) plan = &*built;
        }
        if (plan) {
            // Joining the pending rows is the only step that can fail; it changes nothing then.
            if (auto r = pending.append_rows(c.bar); !r) return r;
            for (const FoldStep& s : plan->steps)
                apply_step(c.frame.column_mut(s.frame_column), h - 1, c.bar.columns()[s.bar_column], s.op);
            mark_forming_stale(c.frame, adopted.has_value());
            if (built) c.st.fold_plan = std::move(built);
            if (adopted) c.st.pending = std::move(*adopted);
            c.st.forming_key = c.key;
            c.st.forming_key_known = true;
            return {};
        }
    }

    // Full path: re-cumulate the period's rows, the re-sent bar replacing its predecessor.
    Frame work = resent ? pending.slice_rows_plain(0, pending.height() - 1) : pending;
    if (auto r = work.append_rows(c.bar); !r) return r;
    auto bar = agg::aggregate_period(work, c.st.map, c.st.time_frame);
    if (!bar) return fail(std::move(bar.error()));
    if (auto r = write_row(c.frame, h - 1, *bar); !r) return r;
    mark_forming_stale(c.frame, adopted.has_value());
    c.st.pending = std::move(work);
    c.st.forming_key = c.key;
    c.st.forming_key_known = true;
    return {};
}

Result<void> open_period(BarContext& c, const FoldHooks& hooks) {
    auto bar = agg::aggregate_period(c.bar, c.st.map, c.st.time_frame);
    if (!bar) return fail(std::move(bar.error()));
    const std::uint64_t h = c.frame.height();
    if (h == 0 && !c.frame.index().as<DatetimeLabels>()) {
        // An empty frame takes the bars' labels as a datetime index, not as integers.
        Frame before = c.frame;
        Index empty = Index::datetime({}, c.bar.index().as<DatetimeLabels>()->tz);
        empty.name = c.frame.index().name;
        if (auto r = c.frame.set_index(std::move(empty)); !r) return r;
        if (auto r = c.frame.append_rows(*bar); !r) {
            c.frame = std::move(before);
            return r;
        }
    } else {
        // The last row becomes final only once this bar is sure to open the next one: a refused bar
        // leaves the period open, and a later bar may still fold into it.
        if (auto r = c.frame.check_append_rows(*bar); !r) return r;
        if (h > 0 && hooks.period_closed) hooks.period_closed(c.frame, h - 1, c.st.pending.has_value());
        if (!c.frame.append_rows(*bar)) internal_error("fold: a checked append of the new period's row failed");
    }
    c.st.pending = bar_as_pending(c.frame, std::move(c.bar));
    c.st.forming_key = c.key;
    c.st.forming_key_known = true;
    c.st.fold_plan.reset();
    return {};
}

}  // namespace

void open_last_row(TfState& st, const Frame& frame) {
    const auto* own = frame.index().as<DatetimeLabels>();
    if (!own || frame.height() == 0 || own->labels.size() != frame.height()) return;
    st.pending = last_row_as_pending(frame, own->tz);
    st.forming_key_known = false;
    st.fold_plan.reset();
}

Result<void> fold_bars(TfState& st, Frame& frame, const Frame& bars, const FoldHooks& hooks) {
    const auto* bl = bars.index().as<DatetimeLabels>();
    if (!bl) return fail(CoreError::value("append to a time_frame DataFrame requires a DatetimeIndex"));
    const std::uint64_t n = bars.height();
    if (n == 0) return {};
    if (bl->labels.size() != n) internal_error("fold: bars' index length differs from their height");
    if (auto r = check_labels(st, frame, bl->labels.span()); !r) return r;

    const auto* own = frame.index().as<DatetimeLabels>();
    const TzSpec zone = own ? own->tz : bl->tz;
    const TimeFrame tf = st.time_frame;
    for (std::uint64_t k = 0; k < n; ++k) {
        const std::int64_t t = bl->labels[k];
        // One bar alone is taken as it is (buffers shared, copied on write), not sliced.
        Frame bar = n == 1 ? Frame::from_parts(bars, bars.columns(), bars.index()) : bars.slice_rows_plain(k, k + 1);
        set_zone(bar, zone);
        BarContext c{st, frame, bar, t, time_frame::bucket_key(tf, t, zone)};

        std::optional<Frame> adopted;
        Frame* pending = st.pending ? &*st.pending : nullptr;
        std::optional<std::int64_t> forming;
        if (pending) {
            if (st.forming_key_known) {
                forming = st.forming_key;
            } else {
                const auto last = last_label(*pending);
                if (!last) internal_error("fold: pending rows without datetime labels");
                forming = time_frame::bucket_key(tf, *last, zone);
            }
        } else if (frame.height() > 0 && own && own->labels.size() == frame.height()) {
            // The first bar into a frame of final bars: one of the last row's period joins it.
            if (time_frame::bucket_key(tf, own->labels.back(), zone) == c.key) {
                adopted = last_row_as_pending(frame, zone);
                pending = &*adopted;
                forming = c.key;
            }
        }

        auto r = (pending && *forming == c.key) ? fold_same_period(c, *pending, adopted) : open_period(c, hooks);
        if (!r) return r;
        own = frame.index().as<DatetimeLabels>();
    }
    return {};
}

}  // namespace sarnel::fold
