// Strings of a Str column: rows + 1 offsets into one UTF-8 byte buffer. Offsets are absolute
// positions into the bytes, so an imported buffer whose first offset is not 0 reads correctly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/column/buffer.h"

namespace sarnel {

struct ValidityBitmap;

struct StrBuf {
    Buffer<std::uint64_t> offsets;
    Buffer<std::uint8_t> bytes;

    std::uint64_t rows() const noexcept {
        const std::uint64_t n = offsets.size();
        return n == 0 ? 0 : n - 1;
    }

    // Row i's text. Offsets are checked against the bytes, so a malformed import fails loudly
    // instead of reading out of bounds.
    std::string_view row(std::uint64_t i) const;

    static StrBuf from_strings(std::vector<std::string> strings);
    std::vector<std::string> to_strings() const;

    // A buffer with no rows: offsets [0], no bytes.
    static StrBuf empty();

    // The rows copied into new buffers, offsets from 0, each row `keep` marks absent left empty (all
    // kept without it).
    StrBuf compact(const ValidityBitmap* keep) const;

    // Writers: make both buffers unique first, then append whole rows.
    void push_row(std::string_view text);
    void push_empty_rows(std::uint64_t n);
};

}  // namespace sarnel
