// Operations that change which rows a frame has.
#include <algorithm>

#include "core/frame.h"
#include "core/util/int_math.h"
#include "core/util/interleave.h"

namespace sarnel {
namespace {

// A half-open row range. As clamp returns it, start <= end <= height holds, which slicing relies
// on.
struct Bounds {
    std::uint64_t start, end;
};

// Out-of-range input shrinks the result instead of failing, and an end before the start gives an
// empty range. With height 10, (4, 99) becomes {4, 10}, (7, 3) becomes {7, 7} and (20, 30) becomes
// {10, 10}.
Bounds clamp(std::uint64_t start, std::uint64_t end, std::uint64_t height) {
    const std::uint64_t s = std::min(start, height);
    return {s, std::min(std::max(end, s), height)};
}

// Cached directive columns are float64, float32 or bool; no other dtype has a placeholder that
// reads as "not computed yet".
bool has_computed_placeholder(const Column& c) {
    return c.kind() == ColumnKind::F64 || c.kind() == ColumnKind::F32 || c.kind() == ColumnKind::Bool;
}

// Adds n "not computed yet" rows. Callers check has_computed_placeholder first, since a column of
// another kind would get plain missing values here.
void fill_computed(Column& c, std::uint64_t n) {
    if (auto* b = c.as_mut<BoolData>()) {
        // `false`, not missing; a bitmap (if any) grows with present rows to keep its length.
        ValidityBitmap::concat(b->validity, b->values.size(), nullptr, n);
        // Must follow the concat above, which reads values.size() as the length before the new
        // rows.
        b->values.append_fill(n, 0);
        return;
    }
    c.push_missing(n);  // float64 and float32: quiet NaN
}

// How each of the frame's columns takes the other frame's rows.
enum class Extend : std::uint8_t { Append, FillComputed, PushMissing };

// Entry i of a plan belongs to the frame's own column i. other_column counts for Append alone; the
// other two kinds set it to 0.
struct ExtendStep {
    Extend how;
    std::uint64_t other_column;
};

}  // namespace

Frame Frame::slice_rows_plain(std::uint64_t start, std::uint64_t end) const {
    const Bounds b = clamp(start, end, height_);
    std::vector<Column> cols;
    cols.reserve(columns_.size());
    for (const Column& c : columns_) cols.push_back(c.slice(b.start, b.end));
    // A frame without columns may keep index labels past its height of 0; slice within both.
    const Bounds ib = clamp(b.start, b.end, index_->len());
    // Index::slice stops with an internal error on a range outside its labels, so it gets the
    // bounds clamped to the index and not those clamped to the height.
    return from_parts(*this, std::move(cols), index_->slice(ib.start, ib.end));
}

// The slice itself is clamped, but carry_computed_slice receives the bounds as the caller gave
// them.
Frame Frame::slice_rows(std::uint64_t start, std::uint64_t end) const {
    Frame out = slice_rows_plain(start, end);
    out.carry_computed_slice(*this, start, end);
    return out;
}

// Moves origin_ on by the rows really dropped, not by the rows asked for: cutting 15 rows from a
// frame of 10 with origin 100 leaves an empty frame with origin 110.
Frame Frame::cut_front(std::uint64_t rows) const {
    Frame out = slice_rows(rows, height_);
    // Past 2^64 rows the count wraps, which keeps its remainder by every restart period (a power of two).
    out.origin_ = origin_ + std::min(rows, height_);
    return out;
}

// Callers must pass positions below the height; a larger one is an internal error, not a returned
// one. The whole list is checked before a column is read, because range labels do no check of
// their own in Index::take.
Frame Frame::take_rows(std::span<const std::uint64_t> positions) const {
    for (std::uint64_t p : positions) {
        if (p >= height_) internal_error("Frame::take_rows: position past the height");
    }
    std::vector<Column> cols;
    cols.reserve(columns_.size());
    for (const Column& c : columns_) cols.push_back(c.take(positions));
    return from_parts(*this, std::move(cols), index_->take(positions));
}

// Keeps the rows whose mask byte is exactly 1, so {1, 0, 0, 1} takes positions 0 and 3. The length
// check bounds every position by the height, which is what take_rows demands. A range index comes
// out with integer labels, here 0 and 3, even when every row is kept.
Result<Frame> Frame::filter_rows(std::span<const std::uint8_t> mask) const {
    if (mask.size() != height_) {
        return fail(CoreError::shape("boolean mask length " + std::to_string(mask.size()) + " != frame height " +
                                     std::to_string(height_)));
    }
    std::vector<std::uint64_t> positions;
    for (std::uint64_t i = 0; i < mask.size(); ++i) {
        if (mask[i] == 1) positions.push_back(i);
    }
    return take_rows(positions);
}

namespace {

// How the frame takes each of the other frame's columns, checked before anything changes: a column
// of the other frame under the same name appends, a cached directive column it lacks gets its
// placeholder, any other column missing values.
Result<std::vector<ExtendStep>> plan_append(const Frame& self, const Frame& other) {
    // The plan follows the frame's own columns, so a column that only the other frame has gets no
    // step and is left out of the append.
    const NameList& names = self.names();
    const auto& own = self.columns();
    std::vector<ExtendStep> plan;
    plan.reserve(own.size());
    if (names == other.names()) {
        // The same names pair the columns by position.
        for (std::uint64_t i = 0; i < own.size(); ++i) {
            if (auto ok = own[i].check_append(other.columns()[i]); !ok) return fail(std::move(ok.error()));
            plan.push_back({Extend::Append, i});
        }
    } else {
        for (std::uint64_t i = 0; i < own.size(); ++i) {
            // Own columns {a, b} against {b, c}: b appends from position 0, a gets placeholders or
            // missing values, and c is not read.
            if (auto pos = other.column_position(names[i])) {
                if (auto ok = own[i].check_append(other.columns()[*pos]); !ok) return fail(std::move(ok.error()));
                plan.push_back({Extend::Append, *pos});
            } else if (self.is_computed(names[i])) {
                // Refused while planning, when no column has grown yet; fill_computed would have
                // no value that reads as "not computed yet" for this dtype.
                if (!has_computed_placeholder(own[i])) {
                    std::string msg = "column type ";
                    write_dtype_name(msg, own[i].dtype());
                    msg += " has no missing-value placeholder";
                    return fail(CoreError::type(std::move(msg)));
                }
                plan.push_back({Extend::FillComputed, 0});
            } else {
                plan.push_back({Extend::PushMissing, 0});
            }
        }
    }
    // The index can refuse too, for example strings against integers, so it is asked before the
    // caller changes its first column.
    if (auto ok = self.index().check_append(other.index()); !ok) return fail(std::move(ok.error()));
    return plan;
}

}  // namespace

// Runs the planning of append_rows and drops the plan, so both give the same refusal for the same
// frame.
Result<void> Frame::check_append_rows(const Frame& other) const {
    auto plan = plan_append(*this, other);
    if (!plan) return fail(std::move(plan.error()));
    return {};
}

Result<void> Frame::append_rows(const Frame& other_ref) {
    // Appending a frame to itself reads the rows as they were before.
    std::optional<Frame> self_copy;
    if (&other_ref == this) self_copy.emplace(other_ref);
    const Frame& other = self_copy ? *self_copy : other_ref;
    const std::uint64_t n = other.height_;

    // Every column is checked before anything changes, so a refused append leaves the frame exactly
    // as it was.
    auto plan = plan_append(*this, other);
    if (!plan) return fail(std::move(plan.error()));
    // From here on there is no way back: earlier columns have already grown when a later one is
    // reached. A refusal now contradicts plan_append, so it is an internal error rather than a
    // returned one.
    for (std::uint64_t i = 0; i < columns_.size(); ++i) {
        const ExtendStep& step = (*plan)[i];
        switch (step.how) {
            case Extend::Append:
                if (!columns_[i].append(other.columns_[step.other_column]))
                    internal_error("Frame::append_rows: a checked column append failed");
                break;
            case Extend::FillComputed:
                fill_computed(columns_[i], n);
                break;
            case Extend::PushMissing:
                columns_[i].push_missing(n);
                break;
        }
    }
    // Frames and series can share one index, so it is changed through index_mut and not through
    // index_ directly.
    if (!index_mut().append(*other.index_)) internal_error("Frame::append_rows: a checked index append failed");
    // Raised last, once the columns and the index have taken their rows.
    height_ += n;
    return {};
}

// Takes one cell per column, in column order. The cell given for a computed column is ignored in
// favour of its placeholder, and a range index ignores the label. Wrong cell counts and missing
// integer or string labels are caller errors and stop internally; the one returned error is a
// computed column without a placeholder.
Result<void> Frame::append_row(std::span<const RowCell> cells, const RowCell& label) {
    if (cells.size() != columns_.size()) internal_error("Frame::append_row: one cell per column is required");
    const bool range = index_->as<RangeLabels>() != nullptr;
    const bool dt = index_->as<DatetimeLabels>() != nullptr;
    if (!range && !dt && !label.present) internal_error("Frame::append_row: a missing integer or string label");
    // The check runs as a separate loop so that a refusal comes before the first cell is pushed;
    // otherwise some columns would be a row longer than others. Without computed columns both
    // loops skip the lookup by name.
    const bool any_computed = !computed_.empty();
    for (std::uint64_t i = 0; any_computed && i < columns_.size(); ++i) {
        if (is_computed((*names_)[i]) && !has_computed_placeholder(columns_[i])) {
            std::string msg = "column type ";
            write_dtype_name(msg, columns_[i].dtype());
            msg += " has no missing-value placeholder";
            return fail(CoreError::type(std::move(msg)));
        }
    }
    for (std::uint64_t i = 0; i < columns_.size(); ++i) {
        if (any_computed && is_computed((*names_)[i])) fill_computed(columns_[i], 1);
        else columns_[i].push_cell(cells[i]);
    }
    Index& index = index_mut();
    if (auto* r = index.as_mut<RangeLabels>()) {
        // A range stores only its count, so a range of 5 (labels 0 to 4) gains label 5.
        ++r->n;
    } else if (auto* d = index.as_mut<DatetimeLabels>()) {
        d->labels.push_back(label.present ? label.i : NAT);
    } else if (auto* n = index.as_mut<Int64Labels>()) {
        // Reads label.i unconditionally: a missing label was ruled out at the top for this kind
        // and for strings.
        n->labels.push_back(label.i);
    } else {
        // Strings are the one kind left after the three tests above, so the pointer is not null.
        index.as_mut<StrLabels>()->labels.emplace_back(label.text);
    }
    ++height_;
    return {};
}

// Writes either one value to all the given rows or one value per row: for 3 rows, values must hold
// 1 or 3. Column, length and row positions are checked before the column is asked to change.
Result<void> Frame::set_values_at(std::uint64_t column, std::span<const std::uint64_t> rows, const Column& values) {
    if (column >= columns_.size()) {
        return fail(CoreError::shape("column position " + std::to_string(column) + " is out of range (width " +
                                     std::to_string(columns_.size()) + ")"));
    }
    if (values.len() != 1 && values.len() != rows.size()) {
        return fail(CoreError::shape("cannot assign " + std::to_string(values.len()) + " values to " +
                                     std::to_string(rows.size()) + " selected rows"));
    }
    for (std::uint64_t r : rows) {
        if (r >= height_) {
            return fail(CoreError::shape("row position " + std::to_string(r) + " is out of range (height " +
                                         std::to_string(height_) + ")"));
        }
    }
    // The changed column arrives as a separate result and replaces the old one only on success.
    // Computed state is invalidated after that, under the name of the column that changed.
    auto changed = columns_[column].put(rows, values);
    if (!changed) return fail(std::move(changed.error()));
    columns_[column] = std::move(*changed);
    invalidate_computed((*names_)[column]);
    return {};
}

// Cell (r, c) lands at r * w + c, so with 3 columns row 2 of column 1 is value 7. The positions 0
// to w - 1 select every column in its own order.
RowMajor<double> Frame::to_f64_row_major() const {
    const std::uint64_t w = columns_.size();
    RowMajor<double> out{std::vector<double>(height_ * w), height_, w};
    std::vector<std::uint64_t> positions(w);
    for (std::uint64_t c = 0; c < w; ++c) positions[c] = c;
    write_row_major(std::span<double>(out.values), positions, false);
    return out;
}

namespace {

// Float64 columns are read in place; any other kind is converted a block of rows at a time into a
// small buffer that stays in the caches, so the destination is still written in one pass.
template <class T>
void write_interleaved(const std::vector<Column>& columns, std::uint64_t height,
                       std::span<const std::uint64_t> positions, std::span<T> out, bool stream) {
    const std::size_t w = positions.size();
    // These checks come before the early return, so a destination of the wrong size is reported
    // even when there is nothing to write. A column position may repeat, as each output column is
    // handled separately.
    if (out.size() != height * w) internal_error("Frame::write_row_major: destination size differs");
    for (std::uint64_t p : positions)
        if (p >= columns.size()) internal_error("Frame::write_row_major: column position past the end");
    if (w == 0 || height == 0) return;
    // Indexed by output column: a pointer to float64 values, or null for a column that must be
    // converted. Null is unambiguous because the height is above 0 here, so a float64 column has
    // storage to point to.
    std::vector<const double*> in_place(w, nullptr);
    std::vector<std::size_t> staged;
    for (std::size_t j = 0; j < w; ++j) {
        const Column& c = columns[positions[j]];
        // interleave gets bare pointers and one row count, so a shorter column would be read past
        // its end.
        if (c.len() != height) internal_error("Frame::write_row_major: a column's length differs from the height");
        if (const auto* f = c.as<F64Data>()) in_place[j] = f->values.span().data();
        else staged.push_back(j);
    }
    if (staged.empty()) return util::interleave(in_place, static_cast<std::size_t>(height), out.data(), stream);
    constexpr std::uint64_t kRows = 1024;
    // Staged column k owns the kRows doubles from k * kRows on, 8 KiB each, and refills them for
    // every block.
    std::vector<double> buffer(staged.size() * kRows);
    std::vector<const double*> block(w);
    for (std::uint64_t begin = 0; begin < height; begin += kRows) {
        const std::uint64_t end = std::min(height, begin + kRows);
        // Pointers to float64 columns move on with the block, while staged ones return to the same
        // buffer. A height of 2500 gives the blocks [0, 1024), [1024, 2048) and [2048, 2500).
        for (std::size_t j = 0; j < w; ++j)
            if (in_place[j]) block[j] = in_place[j] + begin;
        for (std::size_t k = 0; k < staged.size(); ++k) {
            double* to = buffer.data() + k * kRows;
            columns[positions[staged[k]]].write_f64_rows(begin, end, to, 1);
            block[staged[k]] = to;
        }
        // Rows before this block fill begin * w cells: with 3 columns the second block starts at
        // cell 3072.
        util::interleave(block, static_cast<std::size_t>(end - begin), out.data() + begin * w, stream);
    }
}

}  // namespace

void Frame::write_row_major(std::span<double> out, std::span<const std::uint64_t> positions, bool stream) const {
    write_interleaved(columns_, height_, positions, out, stream);
}

// The columns are still read or converted as doubles; they become float when interleave writes
// them.
void Frame::write_row_major(std::span<float> out, std::span<const std::uint64_t> positions, bool stream) const {
    write_interleaved(columns_, height_, positions, out, stream);
}

// Calls take with the first row's position and a row-major block, in row order. The span points
// into one buffer that the next block overwrites, so take must copy what it wants to keep. With no
// positions or no rows, take is not called.
void Frame::for_each_row_block(std::span<const std::uint64_t> positions,
                               const std::function<void(std::uint64_t, std::span<const double>)>& take) const {
    const std::uint64_t w = positions.size();
    for (std::uint64_t p : positions)
        if (p >= columns_.size()) internal_error("Frame::for_each_row_block: column position past the end");
    if (w == 0) return;
    // A block small enough to stay in L1 while every column writes its part, so that the destination
    // is then written once, from start to end.
    const std::uint64_t block_rows = std::max<std::uint64_t>(1, 2048 / w);
    std::vector<double> block(block_rows * w);
    for (std::uint64_t begin = 0; begin < height_; begin += block_rows) {
        const std::uint64_t end = std::min(height_, begin + block_rows);
        // Column c starts at cell c and steps by w, which leaves the block row-major.
        for (std::uint64_t c = 0; c < w; ++c)
            columns_[positions[c]].write_f64_rows(begin, end, block.data() + c, static_cast<std::ptrdiff_t>(w));
        // The last block can be shorter, so the span ends at its last filled row and leaves out
        // values of the block before.
        take(begin, {block.data(), static_cast<std::size_t>((end - begin) * w)});
    }
}

// Lays out cells as to_f64_row_major does, but converts each kind itself. It reads stored values
// without consulting a validity bitmap, and a string column keeps the zeros the output starts
// with.
RowMajor<std::int64_t> Frame::to_i64_row_major() const {
    const std::uint64_t w = columns_.size();
    RowMajor<std::int64_t> out{std::vector<std::int64_t>(height_ * w, 0), height_, w};
    for (std::uint64_t c = 0; c < w; ++c) {
        auto put = [&](std::uint64_t r, std::int64_t x) { out.values[r * w + c] = x; };
        columns_[c].visit([&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, StrData>) {
                return;  // zeros
            } else {
                const auto v = d.values.span();
                for (std::uint64_t r = 0; r < height_; ++r) {
                    if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
                        // A plain cast of a float outside the int64 range is undefined behaviour
                        // in C++, so the conversion saturates.
                        put(r, util::saturating_cast<std::int64_t>(v[r]));
                    } else if constexpr (std::is_same_v<D, BoolData>) {
                        put(r, v[r] != 0 ? 1 : 0);
                    } else {
                        put(r, static_cast<std::int64_t>(v[r]));
                    }
                }
            }
        });
    }
    return out;
}

// Returns a new frame without the chosen column, whose values become the labels. The labels are
// built first because that step can refuse: an int64 or string column must have no missing and no
// repeated value, and other kinds except datetime are rejected.
Result<Frame> Frame::set_index_from_column(std::string_view name) const {
    auto pos = column_position(name);
    if (!pos) return fail(CoreError::column_not_found(std::string(name)));
    // The column is const here, so from_column works on a clone and this frame keeps its own.
    // Datetime labels start out with the naive zone.
    auto idx = Index::from_column(columns_[*pos], TzSpec::naive());
    if (!idx) return fail(std::move(idx.error()));
    idx->name = std::string(name);
    NameList names;
    std::vector<Column> cols;
    names.reserve(columns_.size());
    cols.reserve(columns_.size());
    for (std::uint64_t i = 0; i < columns_.size(); ++i) {
        if (i == *pos) continue;
        names.push_back((*names_)[i]);
        cols.push_back(columns_[i]);
    }
    return create(std::move(names), std::move(cols), std::move(*idx));
}

}  // namespace sarnel
