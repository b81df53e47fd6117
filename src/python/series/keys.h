// The one equality of cells for counting, duplicates, membership and replacement, and the distinct
// values of a column under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "python/glue/error.h"

namespace sarnel::series {

// The equality key of a cell: none when missing, else a kind letter and the value: f and the hex
// bits of the value as a 64-bit float (float32 widened), b and true/false, i and the decimal integer
// (int64 and int32 alike), s and the text, d and the decimal nanoseconds.
std::optional<std::string> cell_key(const Column& column, std::uint64_t row);

// The kind letter of cell_key for a column's cells: cells of columns with different letters never
// compare equal.
char key_letter(ColumnKind kind) noexcept;

// The distinct keys of a column, numbered in order of first appearance. Two cells get one id
// exactly when their cell_key texts are equal; missing cells get `kMissing`.
struct DistinctValues {
    static constexpr std::uint64_t kMissing = ~std::uint64_t{0};
    std::vector<std::uint64_t> ids;         // per row
    std::vector<std::uint64_t> first_rows;  // per id
};
DistinctValues distinct_values(const Column& column);
// One 64-bit value per row, equal for two rows of the column exactly when their cell keys are equal
// (every missing cell one value): the key's bits where they say it alone, else distinct_values' ids.
std::vector<std::uint64_t> row_keys(const Column& column);
// The first row of each distinct value in order of first appearance, the first missing row among
// them if any: values equal as `unique` compares them, by cell key except that 0.0 and -0.0 are one.
std::vector<std::uint64_t> unique_rows(const Column& column);
// The number of distinct keys among the present cells.
std::uint64_t distinct_count(const Column& column);
// The number of distinct values among the present cells as nunique counts them: by cell key, except
// that 0.0 and -0.0 are one value.
std::uint64_t unique_count(const Column& column);
// The distinct keys of the present cells in order of first appearance: where each appears first, and
// how often it appears.
struct ValueCounts {
    std::vector<std::uint64_t> first_rows;
    std::vector<std::int64_t> counts;
};
ValueCounts count_values(const Column& column);

// Which cells of `column` have a key among the present cells of `values`; missing cells never do.
std::vector<std::uint8_t> member_mask(const Column& column, const Column& values);
// Rows of `column` whose key equals the key of row 0 of `one` (missing rows when that is missing).
std::vector<std::uint64_t> rows_equal_to(const Column& column, const Column& one);

// One flag per row, 1 for each occurrence of a key other than the kept one ("first" or "last");
// missing cells count as one value.
glue::PyResult<std::vector<std::uint8_t>> duplicate_mask(const Column& column, std::string_view keep);
// The rows duplicate_mask leaves unflagged, in order.
glue::PyResult<std::vector<std::uint64_t>> kept_rows(const Column& column, std::string_view keep);

}  // namespace sarnel::series
