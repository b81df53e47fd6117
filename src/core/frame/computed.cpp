// The computed-column cache operations of a frame: entries, staleness, the refresh's write-back,
// invalidation, and the rule by which a row slice carries entries.
#include <algorithm>

#include "core/frame.h"

namespace sarnel {
namespace {

std::string tail_dtype_message(const Column& values, std::string_view name, const Column& stored) {
    std::string msg = "computed tail dtype ";
    write_dtype_name(msg, values.dtype());
    msg += " does not match column \"";
    msg += name;
    msg += "\" dtype ";
    write_dtype_name(msg, stored.dtype());
    return msg;
}

// Overwrites dst from start on and never grows it: with 10 stored values, start 8 and 5 new ones,
// count is 2 and the last 3 are dropped.
template <class T>
void write_tail(Buffer<T>& dst, std::uint64_t start, std::span<const T> src) {
    const std::uint64_t len = dst.size();
    // This test has to come before len - start, which would wrap round for a start past the end.
    if (start >= len || src.empty()) return;
    const std::uint64_t count = std::min<std::uint64_t>(src.size(), len - start);
    std::copy_n(src.begin(), count, dst.writable_from(start).begin());
}

}  // namespace

std::optional<ComputedEntry> Frame::insert_computed(std::string key, ComputedEntry entry) {
    return computed_.insert(std::move(key), std::move(entry));
}

ComputedEntry* Frame::computed_entry_mut(std::string_view name) { return computed_.find(name); }

std::optional<ComputedStateView> Frame::computed_state(std::string_view name) const {
    const ComputedEntry* e = computed_.find(name);
    // A missing entry and an entry without a state give the same answer. The span in the view
    // points into the entry's own vector, so it must not be used once that state is replaced or
    // erased.
    if (!e || !e->state) return std::nullopt;
    return ComputedStateView{*e->state, e->row_offset};
}

bool Frame::has_stale_computed() const noexcept {
    return std::any_of(computed_.items().begin(), computed_.items().end(),
                       [this](const ComputedCache::Item& it) { return it.second.valid_rows < height_; });
}

Result<void> Frame::write_computed_tail(std::string_view name, std::uint64_t start, const Column& values) {
    auto pos = column_position(name);
    if (!pos) return fail(CoreError::column_not_found(std::string(name)));
    Column& stored = columns_[*pos];
    // No conversion takes place: both sides must be float64 or both bool, and this is settled
    // before the stored column is opened for writing.
    const bool floats = stored.kind() == ColumnKind::F64 && values.kind() == ColumnKind::F64;
    const bool bools = stored.kind() == ColumnKind::Bool && values.kind() == ColumnKind::Bool;
    if (!floats && !bools) return fail(CoreError::type(tail_dtype_message(values, name, stored)));
    if (floats) {
        write_tail(stored.as_mut<F64Data>()->values, start, values.as<F64Data>()->values.span());
    } else {
        // The bool column's validity is left as it is.
        write_tail(stored.as_mut<BoolData>()->values, start, values.as<BoolData>()->values.span());
    }
    // The entry becomes final up to the height whatever start and the value count were, so the
    // caller must have covered all its stale rows. The state and nodes are not touched here.
    if (ComputedEntry* e = computed_.find(name)) e->valid_rows = height_;
    return {};
}

Result<void> Frame::write_computed_value(std::string_view name, std::uint64_t row, double value) {
    auto pos = column_position(name);
    if (!pos) return fail(CoreError::column_not_found(std::string(name)));
    Column& stored = columns_[*pos];
    auto* d = stored.as_mut<F64Data>();
    // Only float64 columns are accepted, so a bool column that write_computed_tail would take gets
    // the type error here.
    if (!d) {
        std::string msg = "computed scalar dtype F64 does not match column \"";
        msg += name;
        msg += "\" dtype ";
        write_dtype_name(msg, stored.dtype());
        return fail(CoreError::type(std::move(msg)));
    }
    if (row < d->values.size()) d->values.writable_from(row)[0] = value;
    if (ComputedEntry* e = computed_.find(name)) e->valid_rows = height_;
    return {};
}

void Frame::invalidate_computed(std::string_view name) {
    computed_.erase(name);
    // The remaining entries are reset without asking what they read. The directive text stays, so
    // they can still be recomputed, and the nodes go with the state because they mean nothing
    // without it.
    computed_.for_each_mut([](const std::string&, ComputedEntry& e) {
        e.valid_rows = 0;
        e.state.reset();
        e.nodes.clear();
    });
}

void Frame::carry_computed_slice(const Frame& source, std::uint64_t start, std::uint64_t end) {
    const std::uint64_t h = source.height_;
    const std::uint64_t s = std::min(start, h);
    // Both bounds are clamped, so a reversed or out-of-range slice becomes an empty one and len
    // cannot wrap.
    const std::uint64_t e = std::min(std::max(end, s), h);
    const std::uint64_t len = e - s;
    for (const auto& [key, entry] : source.computed_.items()) {
        if (entry.lookback > len) continue;
        ComputedEntry carried;
        carried.lookback = entry.lookback;
        // Of 100 rows with 90 final, the slice 20 to 100 keeps 70 final rows and the state; the
        // slice 20 to 50 has all its 30 rows final but loses the state, since 50 is below 90. The
        // comparison guards the unsigned subtraction.
        carried.valid_rows = std::min(len, entry.valid_rows > s ? entry.valid_rows - s : 0);
        carried.row_offset = entry.row_offset + s;
        // A state saved after the last final row fits only while that row is inside the slice.
        if (e >= entry.valid_rows) {
            carried.state = entry.state;
            carried.nodes = entry.nodes;
        }
        carried.directive = entry.directive;
        computed_.insert(key, std::move(carried));
    }
}

}  // namespace sarnel
