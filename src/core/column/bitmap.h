// Presence bits of a Bool, I64, I32 or Str column: bit i of word i/64 (least significant first) is
// set when row i holds a value; bits at len and above are zero. A column carries a bitmap only while
// some row is missing: every new bitmap reaches a column through `into_shared`, which drops an
// all-set one. Clones share one bitmap; a change installs a new or unique one.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sarnel {

class Column;
struct ValidityBitmap;

// Absent means every row holds a value.
using SharedBitmap = std::shared_ptr<ValidityBitmap>;

struct ValidityBitmap {
    std::vector<std::uint64_t> words;
    std::uint64_t len = 0;

    static constexpr std::uint64_t word_count(std::uint64_t bits) noexcept { return (bits + 63) / 64; }

    // `n` rows, none present.
    static ValidityBitmap all_clear(std::uint64_t n);
    // `n` rows, all present (only as a starting point for clearing bits).
    static ValidityBitmap all_set(std::uint64_t n);

    bool get(std::uint64_t row) const noexcept { return (words[row >> 6] >> (row & 63)) & 1U; }
    void set(std::uint64_t row) noexcept { words[row >> 6] |= std::uint64_t{1} << (row & 63); }
    void clear(std::uint64_t row) noexcept { words[row >> 6] &= ~(std::uint64_t{1} << (row & 63)); }
    void assign(std::uint64_t row, bool present) noexcept { present ? set(row) : clear(row); }

    std::uint64_t count_set() const noexcept;
    // Appends one row at the end, growing the words as needed.
    void push(bool present);

    bool operator==(const ValidityBitmap&) const = default;

    // Bits [from, from + count) of `src` (every one set when src is null) or-ed into bits
    // [at, at + count) of this bitmap, up to a word at a time. Both ranges must lie inside.
    void or_range(const ValidityBitmap* src, std::uint64_t from, std::uint64_t at, std::uint64_t count);

    // Drops a bitmap whose rows are all present (and every bitmap of length 0).
    static SharedBitmap into_shared(ValidityBitmap bitmap);

    // Builders: rows beyond the input stay missing.
    static ValidityBitmap from_flags(std::uint64_t len, std::vector<std::uint8_t> flags);
    static ValidityBitmap from_null_flags(std::uint64_t len, std::span<const std::uint8_t> null_flags);
    static ValidityBitmap from_options(std::uint64_t len, std::span<const std::optional<std::string>> values);
    // The bitmap of a column of n rows grown to m rows; the rows n..m are missing.
    static ValidityBitmap extend_to(const SharedBitmap& old, std::uint64_t n, std::uint64_t m);
    // One byte per row in [start, end): 1 where missing.
    static std::vector<std::uint8_t> null_flags_range(const SharedBitmap& bitmap, std::uint64_t start,
                                                      std::uint64_t end);
    // Sets or clears one row's presence in place, keeping the slot's shape (dropped when all set).
    static void set_valid(SharedBitmap& slot, std::uint64_t row, std::uint64_t len, bool present);
    // Replaces the validity of a column of n rows by that of its rows followed by other's m rows.
    static void concat(SharedBitmap& slot, std::uint64_t n, const SharedBitmap& other, std::uint64_t m);
    // Rows gathered by position, or a contiguous range.
    static SharedBitmap gather(const SharedBitmap& bitmap, std::span<const std::uint64_t> positions);
    static SharedBitmap slice(const SharedBitmap& bitmap, std::uint64_t start, std::uint64_t end);
    // Bit a set when element a names a present row of `source`.
    static ValidityBitmap from_gathered(std::uint64_t count, std::span<const std::optional<std::uint64_t>> gathered,
                                        const Column& source);

    // Presence in both (column/ops.cpp): the other when one is absent, a new bitmap otherwise.
    static SharedBitmap intersect(const SharedBitmap& a, const SharedBitmap& b);
    // count rows: bit k set when both columns hold a value at row start + k (below end).
    static ValidityBitmap both_valid(std::uint64_t count, const Column& left, const Column& right, std::uint64_t start,
                                     std::uint64_t end);
};

// The slot made writable: copied when another column shares it.
ValidityBitmap& make_unique_bitmap(SharedBitmap& slot);

}  // namespace sarnel
