/*
 * Builds, reads and compacts string rows kept as one run of bytes plus offsets, where row i spans
 * offsets[i] to offsets[i + 1]. Single reads check the pair of offsets they use, and the
 * conversion to strings goes through them; compacting checks the offsets in bulk before it copies
 * bytes. Buffers built here from strings or by compacting start at offset 0. The push methods
 * extend the buffers in place, bytes first and then the offset that closes the row.
 */
#include "core/column/strbuf.h"

#include "core/column/bitmap.h"
#include "core/error.h"
#include "core/util/large_pages.h"

namespace sarnel {

std::string_view StrBuf::row(std::uint64_t i) const {
    const auto offs = offsets.span();
    const auto data = bytes.span();
    // The size test comes first because offs.size() - 2 would wrap round with fewer than two
    // offsets. With offsets [0, 3, 5] the last valid i is 1.
    if (offs.size() < 2 || i > offs.size() - 2) internal_error("StrBuf::row: row past the end");
    const std::uint64_t lo = offs[i];
    const std::uint64_t hi = offs[i + 1];
    if (lo > hi || hi > data.size()) internal_error("StrBuf::row: offsets outside the bytes");
    return {reinterpret_cast<const char*>(data.data()) + lo, static_cast<std::size_t>(hi - lo)};
}

StrBuf StrBuf::from_strings(std::vector<std::string> strings) {
    std::vector<std::uint64_t> offs;
    offs.reserve(strings.size() + 1);
    offs.push_back(0);
    std::size_t total = 0;
    // Summing the sizes first lets the byte buffer be allocated once instead of growing row by
    // row.
    for (const std::string& s : strings) total += s.size();
    std::vector<std::uint8_t> data;
    data.reserve(total);
    for (std::string& s : strings) {
        data.insert(data.end(), s.begin(), s.end());
        offs.push_back(data.size());
        // Swapping with a temporary gives up the string's storage at once, so the source shrinks
        // while the buffer fills.
        std::string().swap(s);
    }
    return StrBuf{Buffer<std::uint64_t>(std::move(offs)), Buffer<std::uint8_t>(std::move(data))};
}

std::vector<std::string> StrBuf::to_strings() const {
    std::vector<std::string> out;
    const std::uint64_t n = rows();
    out.reserve(n);
    for (std::uint64_t i = 0; i < n; ++i) out.emplace_back(row(i));
    return out;
}

StrBuf StrBuf::compact(const ValidityBitmap* keep) const {
    const std::uint64_t n = rows();
    const auto offs = offsets.span();
    const auto data = bytes.span();
    // Comparing only the last offset is enough once the offsets are known not to decrease, since
    // it then bounds the others.
    bool ordered = n == 0 || offs[n] <= data.size();
    if (keep == nullptr) {
        // Every row: the bytes between the first and last offsets, in one copy. The offsets are checked
        // in one pass of ORs, which vectorises where comparing them one by one does not: with none at
        // or above 2^63, a row that ends before it starts shows as a difference with the top bit set.
        std::uint64_t bits = 0;
        // For example, offsets 5 then 3 give 3 - 5, which wraps to 2^64 - 2 and sets the top bit.
        for (std::uint64_t i = 0; i < n; ++i) bits |= offs[i] | (offs[i + 1] - offs[i]);
        if (!ordered || (bits >> 63) != 0) internal_error("StrBuf::compact: offsets outside the bytes");
        const std::uint64_t base = n == 0 ? 0 : offs[0];
        std::vector<std::uint64_t> out_offs;
        if (n == 0) {
            out_offs.assign(1, 0);
        } else if (base == 0) {
            out_offs = util::copy_to_vector(offs.data(), static_cast<std::size_t>(n + 1));
        } else {
            out_offs.assign(static_cast<std::size_t>(n + 1), 0);
            // Rebasing turns [4, 6, 9] into [0, 2, 5], and the byte copy below starts at 4 to
            // match.
            for (std::uint64_t i = 1; i <= n; ++i) out_offs[i] = offs[i] - base;
        }
        std::vector<std::uint8_t> out = util::copy_to_vector(data.data() + base, static_cast<std::size_t>(out_offs[n]));
        return StrBuf{Buffer<std::uint64_t>(std::move(out_offs)), Buffer<std::uint8_t>(std::move(out))};
    }
    std::vector<std::uint64_t> out_offs(n + 1, 0);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        ordered &= offs[i] <= offs[i + 1];
        // An absent row adds nothing, so its two offsets are equal. Offsets [0, 2, 5, 6] with the
        // middle row absent become [0, 2, 2, 3].
        if (keep->get(i)) total += offs[i + 1] - offs[i];
        out_offs[i + 1] = total;
    }
    // Checked before total is used, as a decreasing pair could have wrapped it.
    if (!ordered) internal_error("StrBuf::compact: offsets outside the bytes");
    std::vector<std::uint8_t> out = util::reserved_vector<std::uint8_t>(static_cast<std::size_t>(total));
    // Rows next to each other are next to each other in the bytes: one copy per run of kept rows.
    for (std::uint64_t i = 0; i < n;) {
        if (!keep->get(i)) {
            ++i;
            continue;
        }
        std::uint64_t end = i + 1;
        while (end < n && keep->get(end)) ++end;
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(offs[i]), data.begin() + static_cast<std::ptrdiff_t>(offs[end]));
        i = end;
    }
    return StrBuf{Buffer<std::uint64_t>(std::move(out_offs)), Buffer<std::uint8_t>(std::move(out))};
}

StrBuf StrBuf::empty() { return StrBuf{Buffer<std::uint64_t>(std::vector<std::uint64_t>{0}), Buffer<std::uint8_t>()}; }

void StrBuf::push_row(std::string_view text) {
    // Without offsets there is no start for the first row, so the current end of the bytes is
    // recorded as one.
    if (offsets.empty()) offsets.push_back(bytes.size());
    bytes.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    offsets.push_back(bytes.size());
}

void StrBuf::push_empty_rows(std::uint64_t n) {
    if (offsets.empty()) offsets.push_back(bytes.size());
    offsets.append_fill(n, bytes.size());
}

}  // namespace sarnel
