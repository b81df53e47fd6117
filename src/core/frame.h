// The table of the core: named columns of equal length over one row index, with the cache of
// computed directive columns. Column data, the name list, the name map and the index are shared by
// reference count and copied on the first write, so cloning, selecting or renaming copies no column
// data; only the computed cache belongs to one frame and is deep-copied with it.
//
// frame/frame.cpp holds the record and its column set, frame/rows.cpp the row operations,
// frame/computed.cpp the computed-column cache operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/column.h"
#include "core/error.h"
#include "core/frame/computed.h"
#include "core/frame/name_index.h"
#include "core/index.h"
#include "core/util/fxhash.h"

namespace sarnel {

using RenameMap = std::unordered_map<std::string, std::string, util::FxHash, std::equal_to<>>;

template <class T>
struct RowMajor {
    std::vector<T> values;  // row r, column c at r * cols + c
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
};

// What a refresh resumes from: the saved state and the row numbering it was saved in.
struct ComputedStateView {
    std::span<const double> state;
    std::uint64_t row_offset = 0;
};

class Frame {
public:
    // An empty frame: no columns, no rows, an unnamed range index.
    Frame();

    // ---- record and column set (frame/frame.cpp) ----
    // Checks the name count, every column's length and the index length; without an index the
    // frame gets an unnamed range index.
    static Result<Frame> create(NameList names, std::vector<Column> columns, std::optional<Index> index = std::nullopt);
    // Shares the source's names and name map; no checks; empty cache.
    static Frame from_parts(const Frame& source, std::vector<Column> columns, Index index);
    // The same around a shared index of the columns' length.
    static Frame from_parts(const Frame& source, std::vector<Column> columns, SharedIndex index);
    // This frame's names, name map and index (shared, not copied) over new columns, with the checks
    // of create; empty cache.
    Result<Frame> with_columns(std::vector<Column> columns) const;

    // Columns and shared parts shared, computed cache deep-copied.
    Frame clone() const { return *this; }

    std::uint64_t height() const noexcept { return height_; }
    std::uint64_t width() const noexcept { return columns_.size(); }
    // The absolute number of row 0: the rows cut from the front over the frame's life (a bounded
    // frame's trims, cut_front). Copies and select_columns (the same rows) keep it; any other frame
    // made from a frame's rows or columns starts at 0 unless given one. The window sums of the
    // directive kernels place their restart rows by it, so they fall where they fell before the cuts.
    std::uint64_t origin() const noexcept { return origin_; }
    void set_origin(std::uint64_t origin) noexcept { origin_ = origin; }
    // The same columns, names and index (shared), numbered from `origin`, without the computed cache.
    Frame with_origin(std::uint64_t origin) const;
    const std::vector<Column>& columns() const noexcept { return columns_; }
    const NameList& names() const noexcept { return *names_; }
    const std::shared_ptr<NameList>& names_shared() const noexcept { return names_; }
    const Index& index() const noexcept { return *index_; }
    const SharedIndex& index_shared() const noexcept { return index_; }
    const ComputedCache& computed() const noexcept { return computed_; }

    // The column at a position for writing in place; the caller keeps its length at the height.
    Column& column_mut(std::uint64_t pos);

    Result<const Column*> column_by_name(std::string_view name) const;
    std::optional<std::uint64_t> column_position(std::string_view name) const;
    bool has_column(std::string_view name) const { return column_position(name).has_value(); }

    Result<Frame> select_columns(std::span<const std::string> names) const;
    // Inserts or replaces one column (a new name goes last).
    Result<void> set_column(std::string name, Column column);
    Frame rename_columns(const RenameMap& mapping) const;
    bool equals(const Frame& other) const;
    bool is_computed(std::string_view name) const { return computed_.contains(name); }

    // The index for writing, copied first when another holder shares it.
    Index& index_mut();
    // Replaces the index by one of the same length.
    Result<void> set_index(Index index);

    // ---- row operations (frame/rows.cpp) ----
    // Clamped bounds; carries the computed cache by the slice rule.
    Frame slice_rows(std::uint64_t start, std::uint64_t end) const;
    // The rows from `rows` on, the computed cache carried by the slice rule, the rows cut counted in
    // the origin.
    Frame cut_front(std::uint64_t rows) const;
    Frame slice_rows_plain(std::uint64_t start, std::uint64_t end) const;
    // Positions must be below the height.
    Frame take_rows(std::span<const std::uint64_t> positions) const;
    Result<Frame> filter_rows(std::span<const std::uint8_t> mask) const;
    // Adds other's rows below, in place. Everything is checked first: on failure the frame is
    // exactly as it was.
    Result<void> append_rows(const Frame& other);
    // The checks of append_rows alone: whether it would take the other frame's rows.
    Result<void> check_append_rows(const Frame& other) const;
    // Adds one row in place: one cell per column in column order, each already of its column's
    // type (a cached directive column takes its placeholder whatever its cell says), and the row's
    // label, read as the index kind says (a range index takes none; an int64 or string label must
    // be present). On failure the frame is exactly as it was.
    Result<void> append_row(std::span<const RowCell> cells, const RowCell& label);
    Result<void> set_values_at(std::uint64_t column, std::span<const std::uint64_t> rows, const Column& values);
    RowMajor<double> to_f64_row_major() const;
    // The columns at `positions` (each below width()) in that order, written row-major straight into
    // `out` (height() * positions.size() values, not overlapping a column): values as
    // Column::write_f64_rows gives them, rounded to float32 for a float destination. With `stream`,
    // `out` is written past the caches (util::interleave).
    void write_row_major(std::span<double> out, std::span<const std::uint64_t> positions, bool stream) const;
    void write_row_major(std::span<float> out, std::span<const std::uint64_t> positions, bool stream) const;
    // The row-major values of the columns at `positions`, a block of whole rows at a time:
    // take(first row, values of the block's rows).
    void for_each_row_block(std::span<const std::uint64_t> positions,
                            const std::function<void(std::uint64_t, std::span<const double>)>& take) const;
    RowMajor<std::int64_t> to_i64_row_major() const;
    Result<Frame> set_index_from_column(std::string_view name) const;

    // ---- zone of the datetime index (tz_frame.cpp) and dtype conversion (column/cast_frame.cpp) ----
    // New frames; the input is never changed. Only a datetime index qualifies.
    Result<Frame> tz_convert(TzSpec tz) const;
    Result<Frame> tz_localize(TzSpec tz) const;
    Result<Frame> set_index_tz(TzSpec tz) const;
    // The named columns cast in the mapping's order; names kept, computed cache empty.
    Result<Frame> astype(std::span<const std::pair<std::string, DType>> mapping) const;

    // ---- computed-column cache (frame/computed.cpp) ----
    std::optional<ComputedEntry> insert_computed(std::string key, ComputedEntry entry);
    ComputedEntry* computed_entry_mut(std::string_view name);
    std::optional<ComputedStateView> computed_state(std::string_view name) const;
    bool has_stale_computed() const noexcept;
    // Writes float64 or bool values from a start row (past-the-end values dropped) and marks the
    // entry final up to the height.
    Result<void> write_computed_tail(std::string_view name, std::uint64_t start, const Column& values);
    Result<void> write_computed_value(std::string_view name, std::uint64_t row, double value);
    // Drops the entry under the name and resets every other one to a full recomputation.
    void invalidate_computed(std::string_view name);
    // Drops the entry under the name alone (its column no longer holds the directive's values).
    void forget_computed(std::string_view name) { computed_.erase(name); }

private:
    Frame(std::vector<Column> columns, std::shared_ptr<NameList> names, std::shared_ptr<NameIndex> name_map,
          SharedIndex index, std::uint64_t height);

    NameList& names_mut();
    NameIndex& name_map_mut();
    void carry_computed_slice(const Frame& source, std::uint64_t start, std::uint64_t end);

    std::vector<Column> columns_;
    std::shared_ptr<NameList> names_;
    std::shared_ptr<NameIndex> name_map_;
    SharedIndex index_;
    ComputedCache computed_;
    std::uint64_t height_ = 0;
    std::uint64_t origin_ = 0;
};

}  // namespace sarnel
