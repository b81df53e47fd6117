// Row selection by a mask of kept rows, one bit per row: a filter copies whole words of kept rows
// as they are and packs the others to the front, rather than gathering row by row.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/column.h"

namespace sarnel::ops {

// Rows [start, start + count) of a column.
struct RowRun {
    std::uint64_t start = 0;
    std::uint64_t count = 0;
};

// The rows whose bit is set among the first column.len() bits of `keep` (bit r of word r / 64; bits
// past the rows are not read as rows), in order: the column Column::take gives for those positions.
// `total` is how many of those bits are set.
Column take_set_bits(const Column& column, std::span<const std::uint64_t> keep, std::uint64_t total);

// The rows dropna keeps, one bit per row as ops::presence_words gives them: with `any`, rows present
// in some column, found column by column and reading in each later column only the rows none before
// it held (every column when they are many); otherwise rows present in every column.
std::vector<std::uint64_t> kept_row_words(std::span<const Column> columns, std::uint64_t rows, bool any);
// What dropna keeps of columns of one length (rows missing in any column dropped), in one pass over
// blocks of rows so that each column is read from memory once: `words` and `kept` as presence_words
// and set_bit_count give them; `columns` the kept rows of each column, bit for bit as kept_rows gives
// them, when they were copied along the way (only fixed-width columns without presence bitmaps, kept
// rows in more than one run, at most an eighth of the rows dropped all along: the storage has room
// for every row and is shared), else empty and the caller copies from the words.
struct KeptFrame {
    std::vector<std::uint64_t> words;
    std::uint64_t kept = 0;
    std::vector<Column> columns;
};
KeptFrame kept_rows_in_one_pass(std::span<const Column> columns, std::uint64_t rows);
// What dropna keeps of a column: the rows whose bit is set, as take_set_bits gives them, except that
// rows forming one run over at least 7/8 of the column share its storage (shared_rows) instead of
// being copied: dropping a few leading or trailing rows then copies nothing.
Column kept_rows(const Column& column, std::span<const std::uint64_t> keep, std::uint64_t total);
// Rows [start, end) of a column, as Column::slice gives them, but with the values shared with the
// column (read-only: a writer copies them first) rather than copied; str rows and presence bitmaps
// are copied. Requires start <= end <= len().
Column shared_rows(const Column& column, std::uint64_t start, std::uint64_t end);
// The set bits among the first `rows`, when they form a single run (never an empty one).
std::optional<RowRun> only_run(std::span<const std::uint64_t> keep, std::uint64_t rows);

// How many of the first `rows` bits of `keep` are set.
std::uint64_t set_bit_count(std::span<const std::uint64_t> keep, std::uint64_t rows);
// The values of in[0 .. rows) whose bit is set, in order, written to out[0 .. total); `total` must
// be set_bit_count(keep, rows).
void pack_set_bits(std::int64_t* out, const std::int64_t* in, std::span<const std::uint64_t> keep, std::uint64_t rows,
                   std::uint64_t total);
// The positions of the set bits among the first `rows` bits, in order, written from out on.
template <class I>
void write_set_bit_positions(std::span<const std::uint64_t> keep, std::uint64_t rows, I* out) noexcept {
    for (std::uint64_t w = 0; w * 64 < rows; ++w) {
        std::uint64_t bits = keep[w];
        if (rows - w * 64 < 64) bits &= (std::uint64_t{1} << (rows % 64)) - 1;
        for (; bits != 0; bits &= bits - 1) *out++ = static_cast<I>(w * 64 + static_cast<std::uint64_t>(std::countr_zero(bits)));
    }
}

}  // namespace sarnel::ops
