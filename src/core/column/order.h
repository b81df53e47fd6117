// Stable ordering of row positions by a column's values: present rows first in value order (equal
// values keep their input order in both directions), missing rows last in input order.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/column.h"

namespace sarnel::order {

void sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending);
// The same, and where it costs less than gathering them, the column's values in that order into
// `values` (left empty otherwise): a column without a validity bitmap sorted by radix (float columns
// with no negative zero) recovers the present values from their sorted keys.
void sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending,
                    std::optional<Column>& values);

// The rows of a float64 column, an int64 column without a validity bitmap or a datetime column in
// the stable order of sort_positions (missing rows as one block in input order, after the present
// ones or, with `missing_first`, before them), made by radix from the values themselves: their values
// in that order (a NaN with its payload, each zero with its sign) and their row numbers, both in one
// new block. Nothing for any other column (sort_positions serves it).
struct SortedRows {
    Column values;
    Buffer<std::int64_t> rows;
};
std::optional<SortedRows> sorted_rows(const Column& column, bool ascending, bool missing_first);

// An unsigned key per value whose order is the value order: floats by their bits with the sign
// handled (the two zeros share one key, since they compare equal), integers offset by the sign bit.
// Descending order inverts the keys.
template <class T>
std::uint64_t order_key(T v) {
    if constexpr (std::is_floating_point_v<T>) {
        const std::uint64_t bits = std::bit_cast<std::uint64_t>(static_cast<double>(v) == 0.0 ? 0.0 : static_cast<double>(v));
        return (bits >> 63) ? ~bits : bits | (std::uint64_t{1} << 63);
    } else {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) ^ (std::uint64_t{1} << 63);
    }
}

// The value a key of order_key stands for (the key the two zeros share stands for +0).
template <class T>
T value_of_key(std::uint64_t key) {
    if constexpr (std::is_floating_point_v<T>) {
        const std::uint64_t bits = (key >> 63) ? key & ~(std::uint64_t{1} << 63) : ~key;
        return static_cast<T>(std::bit_cast<double>(bits));
    } else {
        return static_cast<T>(static_cast<std::int64_t>(key ^ (std::uint64_t{1} << 63)));
    }
}

// How radix_sort reduced the keys: a reduced key r stands for the key (r << shared) + lo.
struct KeyReduction {
    std::uint64_t lo = 0;
    int shared = 0;
    std::uint64_t key_of(std::uint64_t reduced) const { return (reduced << shared) + lo; }
};

// Radix sort of (key, position) pairs; every step is stable, so equal keys keep their input order.
// Only the bits in which the keys differ are sorted.
// The keys come back in order but reduced (less the least key, without the trailing bits all share):
// equal keys stay equal, so they still mark ties.
KeyReduction radix_sort(std::vector<std::uint64_t>& keys, std::vector<std::uint64_t>& positions);
KeyReduction radix_sort(std::span<std::uint64_t> keys, std::span<std::uint64_t> positions);
// The same order by straight insertion, for short inputs.
void insertion_sort_positions(std::vector<std::uint64_t>& positions, const Column& column, bool ascending);

}  // namespace sarnel::order
