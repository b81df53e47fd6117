/*
 * Builds, grows, cuts and joins the bits that record which rows of a column are present. Builders
 * start from all-clear or all-set bits and change what differs, and a newly built result of
 * concat, gather or slice ends in into_shared, which turns an all-present one into a null slot.
 * The code needs words to have exactly word_count(len) entries with zero bits past len, since
 * counting and equality read whole words. In-place changes go through make_unique_bitmap first, so
 * other holders of the old bits keep them.
 */
#include "core/column/bitmap.h"

#include <algorithm>

#include "core/error.h"

namespace sarnel {

ValidityBitmap ValidityBitmap::all_clear(std::uint64_t n) {
    return ValidityBitmap{std::vector<std::uint64_t>(word_count(n), 0), n};
}

ValidityBitmap ValidityBitmap::all_set(std::uint64_t n) {
    // For 70 rows this makes two words, and the last is then cut to its low 6 bits, 0x3F. A
    // multiple of 64 leaves the last word full, and 0 rows have no word to cut.
    ValidityBitmap b{std::vector<std::uint64_t>(word_count(n), ~std::uint64_t{0}), n};
    // Bits at len and above stay zero so that whole-word counts count rows.
    if (n % 64 != 0) b.words.back() = (std::uint64_t{1} << (n % 64)) - 1;
    return b;
}

std::uint64_t ValidityBitmap::count_set() const noexcept {
    std::uint64_t total = 0;
    for (std::uint64_t w : words) total += static_cast<std::uint64_t>(std::popcount(w));
    return total;
}

void ValidityBitmap::push(bool present) {
    // At a multiple of 64 there is no room left, so a zero word must be added before set writes to
    // it. A missing row needs no write, its bit being zero already.
    if (len % 64 == 0) words.push_back(0);
    if (present) set(len);
    ++len;
}

SharedBitmap ValidityBitmap::into_shared(ValidityBitmap bitmap) {
    if (bitmap.count_set() == bitmap.len) return nullptr;
    return std::make_shared<ValidityBitmap>(std::move(bitmap));
}

ValidityBitmap ValidityBitmap::from_flags(std::uint64_t len, std::vector<std::uint8_t> flags) {
    ValidityBitmap b = all_clear(len);
    // Flags past len are ignored, and rows past the flags keep their clear bit.
    const std::uint64_t n = std::min<std::uint64_t>(len, flags.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        if (flags[i] != 0) b.set(i);
    }
    return b;
}

ValidityBitmap ValidityBitmap::from_null_flags(std::uint64_t len, std::span<const std::uint8_t> null_flags) {
    ValidityBitmap b = all_clear(len);
    const std::uint64_t n = std::min<std::uint64_t>(len, null_flags.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        // The opposite sense to from_flags: here 0 marks a present row.
        if (null_flags[i] == 0) b.set(i);
    }
    return b;
}

ValidityBitmap ValidityBitmap::from_options(std::uint64_t len, std::span<const std::optional<std::string>> values) {
    ValidityBitmap b = all_clear(len);
    const std::uint64_t n = std::min<std::uint64_t>(len, values.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        if (values[i].has_value()) b.set(i);
    }
    return b;
}

ValidityBitmap ValidityBitmap::extend_to(const SharedBitmap& old, std::uint64_t n, std::uint64_t m) {
    // Covers shrinking as well: when m is below n, only the first m rows carry over.
    const std::uint64_t keep = std::min(n, m);
    ValidityBitmap b = all_set(keep);
    if (old) {
        if (old->len < keep) internal_error("ValidityBitmap::extend_to: bitmap shorter than its column");
        std::copy_n(old->words.begin(), b.words.size(), b.words.begin());
        // The old bitmap may be longer than keep, and its extra rows in the last copied word would
        // otherwise show up as present. With keep = 70, word 1 retains its low 6 bits, and growing
        // to 130 rows then adds a zero third word.
        if (keep % 64 != 0) b.words.back() &= (std::uint64_t{1} << (keep % 64)) - 1;
    }
    b.words.resize(word_count(m), 0);
    b.len = m;
    return b;
}

std::vector<std::uint8_t> ValidityBitmap::null_flags_range(const SharedBitmap& bitmap, std::uint64_t start,
                                                           std::uint64_t end) {
    // Also keeps end - start from wrapping around when the range is reversed.
    if (end <= start) return {};
    std::vector<std::uint8_t> out(end - start, 0);
    if (!bitmap) return out;
    if (end > bitmap->len) internal_error("ValidityBitmap::null_flags_range: range past the bitmap");
    for (std::uint64_t k = 0; k < out.size(); ++k) out[k] = bitmap->get(start + k) ? 0 : 1;
    return out;
}

ValidityBitmap& make_unique_bitmap(SharedBitmap& slot) {
    // The slot must hold a bitmap, since it is dereferenced either way. After a copy, a reference
    // taken from the slot earlier still points at the old bits.
    if (slot.use_count() != 1) slot = std::make_shared<ValidityBitmap>(*slot);
    return *slot;
}

void ValidityBitmap::set_valid(SharedBitmap& slot, std::uint64_t row, std::uint64_t len, bool present) {
    if (row >= len) internal_error("ValidityBitmap::set_valid: row past the end");
    if (slot) {
        if (slot->len != len) internal_error("ValidityBitmap::set_valid: bitmap length differs from the column");
        // Nothing would change, so a shared bitmap is not copied for it.
        if (present && slot->get(row)) return;
        ValidityBitmap& b = make_unique_bitmap(slot);
        if (!present) {
            b.clear(row);
            return;
        }
        b.set(row);
        // Setting the last clear bit leaves every row present, which is stored as a null slot.
        // Clearing a bit cannot lead there, so that branch does not count.
        if (b.count_set() == b.len) slot.reset();
        return;
    }
    if (present) return;
    ValidityBitmap b = all_set(len);
    b.clear(row);
    slot = std::make_shared<ValidityBitmap>(std::move(b));
}

void ValidityBitmap::concat(SharedBitmap& slot, std::uint64_t n, const SharedBitmap& other, std::uint64_t m) {
    if (!slot && !other) return;
    if (slot && slot->len != n) internal_error("ValidityBitmap::concat: bitmap length differs from the column");
    if (other && other->len != m) internal_error("ValidityBitmap::concat: other bitmap length differs");
    // Keep a reference to other's bits: it may be the very bitmap in the slot.
    const SharedBitmap src = other;
    if (slot) {
        // A stored bitmap always has a clear bit, so the result keeps one: extend in place instead
        // of rebuilding, which keeps a one-row append of a sparse column amortised constant time.
        ValidityBitmap& b = make_unique_bitmap(slot);
        b.words.reserve(word_count(n + m));
        // A null src stands for m present rows. If src is the slot's own bitmap, holding it raised
        // the use count, so b is a copy and src does not grow while it is read.
        for (std::uint64_t i = 0; i < m; ++i) b.push(!src || src->get(i));
        return;
    }
    // Only other has missing rows here, so src is not null. With n = 2 and other bits 1, 0 the
    // result is 1, 1, 1, 0.
    ValidityBitmap b = all_set(n);
    b.words.reserve(word_count(n + m));
    for (std::uint64_t i = 0; i < m; ++i) b.push(src->get(i));
    slot = into_shared(std::move(b));
}

// Positions may repeat and come in any order. Without a bitmap they are not checked against a
// length.
SharedBitmap ValidityBitmap::gather(const SharedBitmap& bitmap, std::span<const std::uint64_t> positions) {
    if (!bitmap) return nullptr;
    ValidityBitmap b = all_clear(positions.size());
    for (std::uint64_t i = 0; i < positions.size(); ++i) {
        const std::uint64_t p = positions[i];
        if (p >= bitmap->len) internal_error("ValidityBitmap::gather: position past the end");
        if (bitmap->get(p)) b.set(i);
    }
    return into_shared(std::move(b));
}

SharedBitmap ValidityBitmap::slice(const SharedBitmap& bitmap, std::uint64_t start, std::uint64_t end) {
    if (!bitmap) return nullptr;
    if (start > end || end > bitmap->len) internal_error("ValidityBitmap::slice: range outside the bitmap");
    ValidityBitmap b = all_clear(end - start);
    // The new bitmap is all clear, so or-ing the range in amounts to a copy, made by words instead
    // of rows.
    b.or_range(bitmap.get(), start, 0, end - start);
    return into_shared(std::move(b));
}

void ValidityBitmap::or_range(const ValidityBitmap* src, std::uint64_t from, std::uint64_t at, std::uint64_t count) {
    // Comparing count with what is left, instead of adding it to the start, keeps a huge count
    // from wrapping past the test.
    if (at > len || count > len - at || (src && (from > src->len || count > src->len - from)))
        internal_error("ValidityBitmap::or_range: range outside a bitmap");
    // Each step fills the destination up to the end of its word; the source bits may straddle two.
    for (std::uint64_t i = 0; i < count;) {
        const std::uint64_t d = at + i, s = from + i;
        const std::uint64_t take = std::min<std::uint64_t>(64 - (d & 63), count - i);
        std::uint64_t bits = ~std::uint64_t{0};
        if (src) {
            bits = src->words[s >> 6] >> (s & 63);
            // With from = 60, at = 0 and count = 10, word 0 gives its top 4 bits and word 1, moved
            // up by 4, gives the other 6. When s & 63 is 0 the test fails, which also avoids a
            // shift by 64.
            if ((s & 63) + take > 64) bits |= src->words[(s >> 6) + 1] << (64 - (s & 63));
        }
        if (take < 64) bits &= (std::uint64_t{1} << take) - 1;
        // Bits are only added: rows already present in the destination stay present where the
        // source bit is clear.
        words[d >> 6] |= bits << (d & 63);
        i += take;
    }
}

}  // namespace sarnel
