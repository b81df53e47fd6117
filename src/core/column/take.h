// Row selection by runs of kept rows: a filter that keeps most rows copies each run of them whole
// rather than gathering row by row.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/column.h"

namespace sarnel::ops {

// Rows [start, start + count) of a column.
struct RowRun {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

// The maximal runs of set bits among the first `rows` bits (bit r of word r / 64), in order.
std::vector<RowRun> set_bit_runs(std::span<const std::uint64_t> words, std::uint64_t rows);
// How many rows the runs cover.
std::uint64_t covered_rows(std::span<const RowRun> runs) noexcept;
// The rows the runs cover, in order (a fresh buffer: large ones reuse released memory).
Buffer<std::uint64_t> run_positions(std::span<const RowRun> runs);

// The rows the runs cover, in order: the column Column::take gives for those positions. Every run
// must lie inside the column; `total` is the sum of their counts.
Column take_runs(const Column& column, std::span<const RowRun> runs, std::uint64_t total);

}  // namespace sarnel::ops
