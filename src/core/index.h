// The row labels of a frame or series: a range 0..n-1 (nothing stored), 64-bit integer labels,
// datetime labels (UTC nanoseconds with the zone they are shown in) or strings, and an optional
// name. Frames and series share one `Index` by reference count; only `append` changes one, on an
// index its caller holds alone.
//
// index/index.cpp builds, converts, takes, slices, appends and compares; index/search.cpp finds
// labels and orders them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/column.h"
#include "core/error.h"
#include "core/tz.h"

namespace sarnel {

// One label for lookups: an integer (a datetime label's UTC nanoseconds too) or a string.
struct Label {
    std::variant<std::int64_t, std::string> value;

    static Label Int(std::int64_t v) { return Label{v}; }
    static Label Str(std::string s) { return Label{std::move(s)}; }

    const std::int64_t* as_int() const noexcept { return std::get_if<std::int64_t>(&value); }
    const std::string* as_str() const noexcept { return std::get_if<std::string>(&value); }

    bool operator==(const Label&) const = default;
};

struct RangeLabels {
    std::uint64_t n = 0;
};
// Integer and datetime labels share their storage as column values do (core/column/buffer.h): a
// frame that appends keeps growing its labels in place while series hold the rows they were made with.
struct Int64Labels {
    Buffer<std::int64_t> labels;
};
struct DatetimeLabels {
    Buffer<std::int64_t> labels;  // NAT marks a missing label
    TzSpec tz;                         // how the labels are shown; never changes the instants
};
struct StrLabels {
    std::vector<std::string> labels;
};

using IndexLabels = std::variant<RangeLabels, Int64Labels, DatetimeLabels, StrLabels>;

struct Index {
    std::optional<std::string> name;
    IndexLabels labels;

    static Index range(std::uint64_t n) { return Index{std::nullopt, RangeLabels{n}}; }
    static Index int64(std::vector<std::int64_t> v) {
        return Index{std::nullopt, Int64Labels{Buffer<std::int64_t>(std::move(v))}};
    }
    static Index datetime(std::vector<std::int64_t> v, TzSpec tz) {
        return Index{std::nullopt, DatetimeLabels{Buffer<std::int64_t>(std::move(v)), tz}};
    }
    static Index strings(std::vector<std::string> v) { return Index{std::nullopt, StrLabels{std::move(v)}}; }

    template <class L>
    const L* as() const noexcept {
        return std::get_if<L>(&labels);
    }
    template <class L>
    L* as_mut() noexcept {
        return std::get_if<L>(&labels);
    }
    bool is_str() const noexcept { return std::holds_alternative<StrLabels>(labels); }

    // ---- index/index.cpp ----
    // Int64 and Str columns must have no missing and no repeated label; Datetime takes anything.
    static Result<Index> from_column(const Column& column, TzSpec tz);
    // The same, taking over the column's labels when nothing else shares them (no copy).
    static Result<Index> from_column(Column&& column, TzSpec tz);
    Column to_column() const;
    std::uint64_t len() const noexcept;
    // Range labels are not compared with n; stored labels require pos < len().
    Label label_at(std::uint64_t pos) const;
    // Never called on a Str index.
    std::vector<std::int64_t> i64_labels() const;
    Index take(std::span<const std::uint64_t> positions) const;
    // The labels take gives for the rows whose bit is set among the first len() bits of `keep` (bit
    // r of word r / 64); `total` is how many are set.
    Index take_set_bits(std::span<const std::uint64_t> keep, std::uint64_t total) const;
    // Requires start <= end <= len(); slicing the head of a range keeps it a range.
    Index slice(std::uint64_t start, std::uint64_t end) const;
    // The same labels as slice gives, sharing this index's integer or datetime labels instead of
    // copying them (string labels are copied).
    Index shared_rows(std::uint64_t start, std::uint64_t end) const;
    // Concatenates other's labels in place; a string index pairs only with a string index, and a
    // datetime index with a datetime index.
    Result<void> append(const Index& other);
    // The refusal append would give for other's labels, without changing anything.
    Result<void> check_append(const Index& other) const;
    Index clone() const { return *this; }
    // A copy that takes over growing the labels, for a holder about to append to an index others
    // share: they keep the rows they see, and the appends copy no label.
    Index hand_over();
    bool eq(const Index& other) const;

    // ---- index/search.cpp ----
    // The first row carrying the label.
    std::optional<std::uint64_t> position_of(const Label& label) const;
    // Half-open rows of the inclusive label slice [start, stop] of sorted labels.
    std::pair<std::uint64_t, std::uint64_t> slice_locs(const std::optional<Label>& start,
                                                       const std::optional<Label>& stop) const;
    // Stable order of the labels; NaT last in both directions.
    std::vector<std::uint64_t> argsort(bool ascending) const;
    // Whether that order keeps every row where it is.
    bool in_order(bool ascending) const;
};

using SharedIndex = std::shared_ptr<Index>;

// The labels of every row taken in order: the index itself, shared, except that range labels become
// integer labels (with the name kept), as Index::take makes them.
SharedIndex all_rows_in_order(const SharedIndex& index);

}  // namespace sarnel
