// Positional operations that build new columns: gather rows by position, copy a row range, and write
// values at positions into a copy. None changes its input or shares its buffers.
#include <algorithm>
#include <bit>
#include <cstring>

#include "core/column.h"
#include "core/column/elementwise.h"
#include "core/column/lanes.h"
#include "core/column/take.h"
#include "core/util/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
// Set for GCC on x86-64 only. The wide functions it enables carry their own target attributes, so
// the rest of the file needs no special flags, and util::has_avx2_bmi2() decides at run time
// whether they are called.
#define SARNEL_TAKE_WIDE 1
#endif

namespace sarnel {
namespace {

// Output row i is src[positions[i]], so positions may repeat and come in any order. `what` names
// the calling operation in the error.
template <class T>
Buffer<T> gather_values(std::span<const T> src, std::span<const std::uint64_t> positions, const char* what) {
    T* out = nullptr;
    // fresh_values returns the buffer and points `out` at its storage; the loop fills each element
    // before the buffer is handed on.
    Buffer<T> result = ops::fresh_values(positions.size(), out);
    // Each position checked as it is read: one pass over the positions rather than two.
    const std::uint64_t len = src.size();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const std::uint64_t p = positions[i];
        if (p >= len) internal_error(std::string(what) + ": position past the end");
        out[i] = src[p];
    }
    return result;
}

// Does not check the range itself: the caller must have made sure that start <= end <= src.size(),
// as Column::slice does.
template <class T>
std::vector<T> copy_range(std::span<const T> src, std::uint64_t start, std::uint64_t end) {
    return std::vector<T>(src.begin() + start, src.begin() + end);
}

StrBuf gather_strings(const StrBuf& src, std::span<const std::uint64_t> positions) {
    StrBuf out = StrBuf::empty();
    // One offset per row plus the leading 0, which the empty buffer already holds.
    out.offsets.make_mut().reserve(positions.size() + 1);
    for (std::uint64_t p : positions) out.push_row(src.row(p));
    return out;
}

// Must run before values are written through positions, because the scatter and presence loops in
// Column::put index with them directly.
void check_positions(std::span<const std::uint64_t> positions, std::uint64_t len, const char* what) {
    for (std::uint64_t p : positions) {
        if (p >= len) internal_error(std::string(what) + ": position past the end");
    }
}

std::string dtype_message(std::string_view head, DType d, std::string_view tail) {
    std::string msg(head);
    write_dtype_name(msg, d);
    msg += tail;
    return msg;
}

// Says which kinds may be written into a numeric column. Bool counts here, though Column::put does
// not treat a bool column as a numeric target: bools go into numbers, but not numbers into bools.
bool is_numeric_kind(ColumnKind k) {
    return k == ColumnKind::F64 || k == ColumnKind::F32 || k == ColumnKind::Bool || k == ColumnKind::I64 ||
           k == ColumnKind::I32;
}

}  // namespace

Column Column::take(std::span<const std::uint64_t> positions) const {
    return visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            // Checked up front so that the bitmap gather sees only positions inside the column.
            // For the other kinds gather_values does the check, which is why it runs before their
            // bitmap is gathered.
            check_positions(positions, len(), "Column::take");
            return Column(StrData{ValidityBitmap::gather(d.validity, positions), gather_strings(d.strings, positions)});
        } else {
            D out;
            out.values = gather_values(d.values.span(), positions, "Column::take");
            if constexpr (requires { d.validity; }) out.validity = ValidityBitmap::gather(d.validity, positions);
            return Column(std::move(out));
        }
    });
}

// The range is half open, so start == end gives a column without rows, even at the very end of the
// column.
Column Column::slice(std::uint64_t start, std::uint64_t end) const {
    if (start > end || end > len()) internal_error("Column::slice: range outside the column");
    return visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            StrBuf out = StrBuf::empty();
            auto& offs = out.offsets.make_mut();
            auto& bytes = out.bytes.make_mut();
            offs.reserve(end - start + 1);
            for (std::uint64_t i = start; i < end; ++i) {
                const std::string_view r = d.strings.row(i);
                bytes.insert(bytes.end(), r.begin(), r.end());
                // Offsets are taken from the new byte buffer, so they start at 0 whatever the
                // source's first offset was: rows "ab" and "c" give [0, 2, 3].
                offs.push_back(bytes.size());
            }
            return Column(StrData{ValidityBitmap::slice(d.validity, start, end), std::move(out)});
        } else {
            D out;
            out.values = Buffer(copy_range(d.values.span(), start, end));
            if constexpr (requires { d.validity; }) out.validity = ValidityBitmap::slice(d.validity, start, end);
            return Column(std::move(out));
        }
    });
}

// Copies the stored bytes without consulting the bitmap, so a missing row yields whatever value
// lies under it. Column::put carries presence over separately.
Result<std::vector<std::uint8_t>> Column::to_bool_values() const {
    const auto* d = as<BoolData>();
    if (!d) return fail(CoreError::type(dtype_message("expected a bool column, got ", dtype(), "")));
    const auto v = d->values.span();
    return std::vector<std::uint8_t>(v.begin(), v.end());
}

// Only a datetime column is accepted; an int64 column is refused although its values have the same
// type. Missing rows come through as NAT.
Result<std::vector<std::int64_t>> Column::to_datetime_values() const {
    const auto* d = as<DatetimeData>();
    if (!d) return fail(CoreError::type(dtype_message("cannot select a ", dtype(), " column as datetime")));
    const auto v = d->values.span();
    return std::vector<std::int64_t>(v.begin(), v.end());
}

// Converts `values` to this column's kind, checks the positions, then writes into a copy. A kind
// that does not fit comes back as an error result, while a bad position or too few values is an
// internal error. Where a position repeats, the last write wins for both value and presence,
// because both loops run in the same order.
Result<Column> Column::put(std::span<const std::uint64_t> positions, const Column& values) const {
    const std::uint64_t n = positions.size();
    const std::uint64_t v = values.len();
    // One value is broadcast to every position; otherwise position i takes values row i.
    auto source_row = [v](std::uint64_t i) -> std::uint64_t {
        // With one values row, each i maps to row 0. With none, the first position is refused
        // below; with more rows than positions, the extra ones are not read.
        const std::uint64_t r = v == 1 ? 0 : i;
        if (r >= v) internal_error("Column::put: too few values rows");
        return r;
    };
    // Indexes `converted` by values row, so a conversion must yield one entry per row, missing
    // ones included.
    auto scatter = [&]<class T>(std::span<const T> target, const std::vector<T>& converted) {
        std::vector<T> out(target.begin(), target.end());
        for (std::uint64_t i = 0; i < n; ++i) out[positions[i]] = converted[source_row(i)];
        return out;
    };
    // Presence for the bitmap-carrying kinds: the target's rows, then each written row takes the
    // presence of the value written there.
    auto put_validity = [&](const SharedBitmap& target) {
        const std::uint64_t rows = len();
        // Starts from all present because a target without a bitmap has no missing rows, yet the
        // written values may bring some in.
        std::vector<std::uint8_t> flags(rows, 1);
        if (target) {
            for (std::uint64_t r = 0; r < rows; ++r) flags[r] = target->get(r) ? 1 : 0;
        }
        for (std::uint64_t i = 0; i < n; ++i) flags[positions[i]] = values.is_valid(source_row(i)) ? 1 : 0;
        return ValidityBitmap::into_shared(ValidityBitmap::from_flags(rows, std::move(flags)));
    };
    const ColumnKind tk = kind();
    // Bool, datetime and str targets are left out because their cases below accept only their own
    // kind and report the mismatch themselves.
    const bool numeric_target = tk == ColumnKind::F64 || tk == ColumnKind::F32 || tk == ColumnKind::I64 ||
                                tk == ColumnKind::I32;
    if (numeric_target && !is_numeric_kind(values.kind())) {
        std::string msg = "cannot assign ";
        write_dtype_name(msg, values.dtype());
        msg += " values into a ";
        write_dtype_name(msg, dtype());
        msg += " column";
        return fail(CoreError::type(std::move(msg)));
    }

    switch (tk) {
        case ColumnKind::F64: {
            // This conversion has no error to return, so the kind test above must already have
            // turned away datetimes and strings. Presence needs no separate step, as a float
            // column has no bitmap.
            const std::vector<double> conv = values.to_f64_values();
            check_positions(positions, len(), "Column::put");
            return from_f64(scatter(as<F64Data>()->values.span(), conv));
        }
        case ColumnKind::F32: {
            const std::vector<float> conv = values.to_f32_values();
            check_positions(positions, len(), "Column::put");
            return from_f32(scatter(as<F32Data>()->values.span(), conv));
        }
        case ColumnKind::I64: {
            // An integer conversion can fail, and its error is returned before the positions are
            // looked at.
            auto conv = values.to_i64_values();
            if (!conv) return fail(std::move(conv.error()));
            check_positions(positions, len(), "Column::put");
            const auto* d = as<I64Data>();
            return from_i64_with_validity(scatter(d->values.span(), *conv), put_validity(d->validity));
        }
        case ColumnKind::I32: {
            auto conv = values.to_i32_values();
            if (!conv) return fail(std::move(conv.error()));
            check_positions(positions, len(), "Column::put");
            const auto* d = as<I32Data>();
            return from_i32_with_validity(scatter(d->values.span(), *conv), put_validity(d->validity));
        }
        case ColumnKind::Bool: {
            auto conv = values.to_bool_values();
            if (!conv) return fail(std::move(conv.error()));
            check_positions(positions, len(), "Column::put");
            const auto* d = as<BoolData>();
            return from_bool_with_validity(scatter(d->values.span(), *conv), put_validity(d->validity));
        }
        case ColumnKind::Datetime: {
            auto conv = values.to_datetime_values();
            if (!conv) return fail(std::move(conv.error()));
            check_positions(positions, len(), "Column::put");
            return from_datetime_ns(scatter(as<DatetimeData>()->values.span(), *conv));
        }
        case ColumnKind::Str: {
            const auto* vs = values.as<StrData>();
            if (!vs) return fail(CoreError::type(dtype_message("cannot select a ", values.dtype(), " column as str")));
            check_positions(positions, len(), "Column::put");
            const auto* d = as<StrData>();
            // New text may differ in length from the old and so move the offsets after it; the
            // rows are therefore taken apart into strings and the buffers rebuilt from them.
            std::vector<std::string> out = d->strings.to_strings();
            for (std::uint64_t i = 0; i < n; ++i) out[positions[i]] = std::string(vs->strings.row(source_row(i)));
            return from_strings(std::move(out), put_validity(d->validity));
        }
    }
    internal_error("Column::put: unknown kind");
}

// Bit a is set only if gathered[a] names a row and that row is present in `source`. Entries
// missing from a short `gathered` stay absent, and those past `count` are ignored.
ValidityBitmap ValidityBitmap::from_gathered(std::uint64_t count, std::span<const std::optional<std::uint64_t>> gathered,
                                             const Column& source) {
    ValidityBitmap b = all_clear(count);
    const std::uint64_t n = std::min<std::uint64_t>(count, gathered.size());
    for (std::uint64_t a = 0; a < n; ++a) {
        if (gathered[a] && source.is_valid(*gathered[a])) b.set(a);
    }
    return b;
}

}  // namespace sarnel

namespace sarnel::ops {

namespace {

// The first row at or after `from` whose bit is `set`, or rows.
std::uint64_t next_bit(std::span<const std::uint64_t> words, std::uint64_t from, std::uint64_t rows, bool set) {
    if (from >= rows) return rows;
    std::uint64_t w = from >> 6;
    // Searching for a clear bit is searching for a set one in the inverted word. The shift drops
    // the rows before `from`: from = 70 looks at word 1 with its low 6 bits cleared.
    std::uint64_t x = (set ? words[w] : ~words[w]) & (~std::uint64_t{0} << (from & 63));
    while (x == 0) {
        if (++w >= words.size()) return rows;
        x = set ? words[w] : ~words[w];
    }
    // A partial last word may yield a bit past the last row; min turns that into `rows`, the
    // answer for nothing found.
    return std::min(rows, (w << 6) + static_cast<std::uint64_t>(std::countr_zero(x)));
}

// Packing the kept rows of one 64-row word to the front of the output, in order: bit k of `bits`
// keeps in[k]. The plain form moves each kept value on its own; the wide one (AVX2 and BMI2) moves
// four or eight values per step through a lane permutation looked up by their mask, writing whole
// vectors whose lanes past the kept ones the next step writes over, so it needs room for 64 values
// at `out`. Both move bits, never values through arithmetic: NaN payloads and signs stay as they are.
struct PlainWords {
    // The plain pack writes exactly the kept values and nothing after them, so it can work right
    // up to the end of the output.
    static constexpr bool kNeedsRoom = false;
    template <class T>
    static void copy(T* out, const T* in) noexcept {
        std::memcpy(out, in, 64 * sizeof(T));
    }
    template <class T>
    static unsigned pack(T* out, const T* in, std::uint64_t bits) noexcept {
        unsigned at = 0;
        // Clearing the lowest set bit each time makes the cost follow the number of kept rows:
        // 0b1010 copies in[1], then in[3].
        for (; bits != 0; bits &= bits - 1) out[at++] = in[std::countr_zero(bits)];
        return at;
    }
    // The bits of `value` at the set bits of `keep`, gathered to the low end in order.
    static std::uint64_t compress(std::uint64_t value, std::uint64_t keep) noexcept {
        // For example, value 0b0110 with keep 0b1010 reads bits 1 and 3, which are 1 and 0, and
        // gives 0b01.
        std::uint64_t out = 0;
        for (unsigned at = 0; keep != 0; keep &= keep - 1, ++at)
            out |= ((value >> std::countr_zero(keep)) & 1U) << at;
        return out;
    }
};

#ifdef SARNEL_TAKE_WIDE

// For each mask of kept lanes, the 32-bit lane indices that move those lanes to the front in order
// (Lanes lanes of 32 / Lanes bytes); the lanes after them repeat lane 0 and are written over.
template <unsigned Lanes>
struct PackTable {
    // Each row of the table is 32 bytes, so aligning the array aligns them all, which the aligned
    // load in WideWords::pack needs. With 4 lanes and mask 0b0101, the row is 0, 1, 4, 5 followed
    // by zeros.
    alignas(32) std::int32_t index[1U << Lanes][8]{};
    constexpr PackTable() {
        constexpr unsigned pieces = 8 / Lanes;
        for (unsigned m = 0; m < (1U << Lanes); ++m) {
            unsigned j = 0;
            for (unsigned lane = 0; lane < Lanes; ++lane)
                if ((m >> lane) & 1U)
                    for (unsigned p = 0; p < pieces; ++p) index[m][j++] = static_cast<std::int32_t>(lane * pieces + p);
        }
    }
};
// Built at compile time with one 32-byte row per mask: 16 rows for 8-byte values and 256 rows, or
// 8 KiB, for 4-byte ones.
constexpr PackTable<4> kPackEight;  // 8-byte values
constexpr PackTable<8> kPackFour;   // 4-byte values

struct WideWords {
    static constexpr bool kNeedsRoom = true;
    // In whole vectors: a copy of this size would otherwise be a string move, slow to start.
    template <class T>
    [[gnu::target("avx2,bmi,bmi2,popcnt")]] static void copy(T* out, const T* in) noexcept {
        // 64 values are a multiple of 32 bytes for each value size, down to two vectors for 1-byte
        // values, so no tail is left.
        for (unsigned k = 0; k < 64 * sizeof(T); k += 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(reinterpret_cast<unsigned char*>(out) + k),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(reinterpret_cast<const unsigned char*>(in) + k)));
    }
    template <class T>
    [[gnu::target("avx2,bmi,bmi2,popcnt")]] static unsigned pack(T* out, const T* in, std::uint64_t bits) noexcept {
        unsigned at = 0;
        if constexpr (sizeof(T) == 8 || sizeof(T) == 4) {
            constexpr unsigned lanes = 32 / sizeof(T);
            const auto& table = sizeof(T) == 8 ? kPackEight.index : kPackFour.index;
            for (unsigned k = 0; k < 64; k += lanes) {
                const unsigned m = static_cast<unsigned>(bits >> k) & ((1U << lanes) - 1);
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k));
                const __m256i order = _mm256_load_si256(reinterpret_cast<const __m256i*>(table[m]));
                // Stores a whole vector, although only the first popcount(m) lanes count. Since
                // `at` cannot be above k here, the store ends at or before out + 64, which is the
                // room this form asks for.
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at), _mm256_permutevar8x32_epi32(v, order));
                at += static_cast<unsigned>(std::popcount(m));
            }
        } else {
            static_assert(sizeof(T) == 1);
            for (unsigned k = 0; k < 64; k += 8) {
                const std::uint64_t m = (bits >> k) & 0xFF;
                std::uint64_t v;
                std::memcpy(&v, in + k, 8);
                // The deposit puts one mask bit in each byte and the multiplication fills those
                // bytes, so the extract moves whole bytes. m = 0b101 gives 0xFF00FF, which keeps
                // bytes 0 and 2 and packs them into the low 16 bits.
                const std::uint64_t packed = _pext_u64(v, _pdep_u64(m, 0x0101010101010101ULL) * 0xFF);
                std::memcpy(out + at, &packed, 8);
                at += static_cast<unsigned>(std::popcount(m));
            }
        }
        return at;
    }
    [[gnu::target("avx2,bmi,bmi2,popcnt")]] static std::uint64_t compress(std::uint64_t value, std::uint64_t keep) noexcept {
        return _pext_u64(value, keep);
    }
};

#endif

// The kept rows of in[0 .. rows) written to out[0 .. total), a word of 64 rows at a time: a word
// that keeps every row is copied whole, the others packed.
template <class Words, class T>
void pack_rows(T* out, const T* in, std::span<const std::uint64_t> keep, std::uint64_t rows, std::uint64_t total) noexcept {
    // `at` counts the values written. `total` is the room at `out` and must be at least the number
    // of set bits within `rows`; it may be more, as when packing goes block by block. With less,
    // total - at below would wrap.
    std::uint64_t at = 0;
    const std::uint64_t full = rows / 64;
    for (std::uint64_t w = 0; w < full; ++w) {
        const std::uint64_t bits = keep[w];
        const T* from = in + w * 64;
        // One prefetch for each 64 bytes of the word, so 8-byte values take eight.
        for (unsigned k = 0; k < 64 * sizeof(T); k += 64)
            lanes::prefetch_ahead(reinterpret_cast<const unsigned char*>(from) + k, lanes::kReadAhead);
        if (bits == ~std::uint64_t{0}) {
            // Whole words in a row are one library copy, which moves a long run much faster than
            // vector loads and stores do.
            std::uint64_t end = w + 1;
            while (end < full && keep[end] == ~std::uint64_t{0}) ++end;
            if (end - w == 1) {
                Words::copy(out + at, from);
            } else {
                std::memcpy(out + at, from, static_cast<std::size_t>((end - w) * 64 * sizeof(T)));
            }
            at += (end - w) * 64;
            // Stops one short because the loop's own ++w then moves to the word after the run.
            w = end - 1;
        } else if (!Words::kNeedsRoom || total - at >= 64) {
            at += Words::pack(out + at, from, bits);
        } else {
            // The wide form may write up to 64 values however few it keeps, so the plain one takes
            // over near the end of the output. With total = 100 and at = 40 there are 60 slots
            // left, and the word is packed here.
            at += PlainWords::pack(out + at, from, bits);
        }
    }
    // The last partial word goes through the plain form, since fewer than 64 input values remain
    // to be read. Bits past the last row are masked off: with rows % 64 = 6 the mask is 0x3F. The
    // test also avoids reading a word that need not exist.
    if (rows % 64 != 0) PlainWords::pack(out + at, in + full * 64, keep[full] & ((std::uint64_t{1} << (rows % 64)) - 1));
}

// The presence bits of the kept rows, in order, or-ed into `out` (whose bits start clear).
template <class Words>
void pack_bits(ValidityBitmap& out, const ValidityBitmap& in, std::span<const std::uint64_t> keep, std::uint64_t rows) noexcept {
    std::uint64_t at = 0;
    for (std::uint64_t w = 0; w * 64 < rows; ++w) {
        std::uint64_t bits = keep[w];
        if (rows - w * 64 < 64) bits &= (std::uint64_t{1} << (rows % 64)) - 1;
        // Skipping is needed for more than speed: when the bits written so far fill the output's
        // words exactly, at >> 6 points past the last of them.
        if (bits == 0) continue;
        const std::uint64_t packed = Words::compress(in.words[w], bits);
        const unsigned shift = static_cast<unsigned>(at & 63);
        out.words[at >> 6] |= packed << shift;
        const auto count = static_cast<unsigned>(std::popcount(bits));
        // With shift = 60 and 10 kept bits, the low 4 go into this word and the other 6 into the
        // next. As count is at most 64, passing the test means shift is at least 1, which keeps
        // the right shift below 64.
        if (shift + count > 64) out.words[(at >> 6) + 1] |= packed >> (64 - shift);
        at += count;
    }
}

template <class T>
void pack_rows_plain(T* out, const T* in, std::span<const std::uint64_t> keep, std::uint64_t rows, std::uint64_t total) noexcept {
    pack_rows<PlainWords>(out, in, keep, rows, total);
}
void pack_bits_plain(ValidityBitmap& out, const ValidityBitmap& in, std::span<const std::uint64_t> keep, std::uint64_t rows) noexcept {
    pack_bits<PlainWords>(out, in, keep, rows);
}

#ifdef SARNEL_TAKE_WIDE
// flatten inlines the shared loop into this function, so that it is compiled for these instruction
// sets as a whole. Call it only where util::has_avx2_bmi2() holds.
template <class T>
[[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::flatten]] void pack_rows_wide(T* out, const T* in,
                                                                          std::span<const std::uint64_t> keep,
                                                                          std::uint64_t rows, std::uint64_t total) noexcept {
    pack_rows<WideWords>(out, in, keep, rows, total);
    // Clears the upper vector halves, so that SSE code running afterwards does not pay for mixing
    // with 256-bit state.
    _mm256_zeroupper();
}
[[gnu::target("avx2,bmi,bmi2,popcnt"), gnu::flatten]] void pack_bits_wide(ValidityBitmap& out, const ValidityBitmap& in,
                                                                          std::span<const std::uint64_t> keep,
                                                                          std::uint64_t rows) noexcept {
    pack_bits<WideWords>(out, in, keep, rows);
}
#endif

// Picks the wide or plain form; both leave the same kept values in order. Neither checks `total`,
// so callers must pass a room that holds the kept rows.
template <class T>
void kept_values(T* out, const T* in, std::span<const std::uint64_t> keep, std::uint64_t rows, std::uint64_t total) noexcept {
#ifdef SARNEL_TAKE_WIDE
    if (util::has_avx2_bmi2()) return pack_rows_wide(out, in, keep, rows, total);
#endif
    pack_rows_plain(out, in, keep, rows, total);
}

SharedBitmap kept_validity(const SharedBitmap& bitmap, std::span<const std::uint64_t> keep, std::uint64_t rows,
                           std::uint64_t total) {
    // A column without a bitmap has no missing rows, and a selection of its rows has none either.
    if (!bitmap) return nullptr;
    // Here `total` is the length of the new bitmap, so it must be the exact number of kept rows
    // and not just enough room. The bits must start clear because packing only ors into them.
    ValidityBitmap b = ValidityBitmap::all_clear(total);
#ifdef SARNEL_TAKE_WIDE
    if (util::has_avx2_bmi2()) {
        pack_bits_wide(b, *bitmap, keep, rows);
        return ValidityBitmap::into_shared(std::move(b));
    }
#endif
    pack_bits_plain(b, *bitmap, keep, rows);
    return ValidityBitmap::into_shared(std::move(b));
}

}  // namespace

// Finds the first kept row, the first dropped row after it, and then looks for another kept row
// beyond. Bits 0b0111100 give start 2 and count 4. The result is empty both when no row is kept
// and when there is more than one run.
std::optional<RowRun> only_run(std::span<const std::uint64_t> keep, std::uint64_t rows) {
    if (keep.size() < (rows + 63) / 64) internal_error("ops::only_run: fewer words than rows");
    const std::uint64_t start = next_bit(keep, 0, rows, true);
    if (start >= rows) return std::nullopt;
    const std::uint64_t end = next_bit(keep, start, rows, false);
    if (next_bit(keep, end, rows, true) < rows) return std::nullopt;
    return RowRun{start, end - start};
}

// Fixed-width values are taken as a range of the existing buffer and keep its storage alive.
// Strings go through slice, which copies them, and a bitmap is sliced for the new range.
Column shared_rows(const Column& column, std::uint64_t start, std::uint64_t end) {
    if (start > end || end > column.len()) internal_error("ops::shared_rows: range outside the column");
    return column.visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            return column.slice(start, end);
        } else {
            D out;
            out.values = d.values.rows(start, end);
            if constexpr (requires { d.validity; }) out.validity = ValidityBitmap::slice(d.validity, start, end);
            return Column(std::move(out));
        }
    });
}

// With `any` set and two or more columns, starts from the first column's presence and lets each
// later one only add rows. Other cases need no such shortcut and go straight to presence_words.
std::vector<std::uint64_t> kept_row_words(std::span<const Column> columns, std::uint64_t rows, bool any) {
    if (!any || columns.size() < 2) return presence_words(columns, rows, any);
    std::vector<std::uint64_t> acc = presence_words(columns.first(1), rows, true);
    for (const Column& c : columns.subspan(1)) {
        if (c.len() != rows) internal_error("ops::kept_row_words: a column's length differs from the rows");
        const std::uint64_t missing = rows - set_bit_count(acc, rows);
        // With no row left to add, the remaining columns cannot change the result.
        if (missing == 0) break;
        // Above one missing row per 64 on average, the column's whole mask is built and or-ed in;
        // otherwise only the missing rows are probed one at a time. For 6400 rows the full mask is
        // used from 101 missing rows on.
        if (missing > rows / 64) {
            const std::vector<std::uint64_t> more = presence_words({&c, 1}, rows, true);
            for (std::size_t w = 0; w < acc.size(); ++w) acc[w] |= more[w];
            continue;
        }
        for (std::uint64_t w = 0; w * 64 < rows; ++w) {
            std::uint64_t absent = ~acc[w];
            // The inverted last word has bits set past the last row; without this mask, is_valid
            // would be asked about rows that do not exist.
            if (rows - w * 64 < 64) absent &= (std::uint64_t{1} << (rows % 64)) - 1;
            for (; absent != 0; absent &= absent - 1) {
                const auto r = static_cast<unsigned>(std::countr_zero(absent));
                if (c.is_valid(w * 64 + r)) acc[w] |= std::uint64_t{1} << r;
            }
        }
    }
    return acc;
}

namespace {

// Where the kept rows seen so far stand: none yet, one run still open, one run closed, or more than
// one run (the only state in which dropna must copy rows rather than maybe share them).
enum class RunState { None, Open, Closed, Many };

// Takes the state after the earlier words and the next 64 rows, and must be fed the words in
// order. Many is final: no later word can bring the kept rows back to one run.
RunState after_word(RunState state, std::uint64_t bits) noexcept {
    constexpr std::uint64_t all = ~std::uint64_t{0};
    // Adding 1 carries through an unbroken block of low bits: 0b0111 & 0b1000 is 0, but 0b0101 &
    // 0b0110 is 0b0100. Zero and all ones pass too.
    const bool low_run = (bits & (bits + 1)) == 0;  // bits set from bit 0 up, none above
    switch (state) {
        case RunState::None: {
            if (bits == 0) return state;
            // Moving the first kept row down to bit 0 lets the same test recognise a single run
            // anywhere in the word: 0b0110 becomes 0b011 and passes, 0b1010 becomes 0b101 and does
            // not.
            const std::uint64_t from_first = bits >> std::countr_zero(bits);
            if ((from_first & (from_first + 1)) != 0) return RunState::Many;
            // A run that reaches bit 63 may go on in the next word, so it is still open.
            return (bits >> 63) != 0 ? RunState::Open : RunState::Closed;
        }
        // An empty word counts as low_run and closes the run, which then ended exactly at the word
        // boundary.
        case RunState::Open: return bits == all ? state : (low_run ? RunState::Closed : RunState::Many);
        case RunState::Closed: return bits == 0 ? state : RunState::Many;
        case RunState::Many: return state;
    }
    return state;
}

// One column's output while rows are packed block by block: room for every row at `out`.
struct PackedColumn {
    Column result;
    // Points into the values that `result` holds, typed by the column's own kind, and is of use
    // only while `result` keeps that storage.
    void* out = nullptr;
};

// Strings are left out because they have no fixed-width values to pack. A column with a bitmap is
// too, as block packing moves values only and its presence bits would be lost. Floats and
// datetimes carry absence in the values and so qualify.
bool packs_by_block(const Column& column) {
    return column.visit([](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            return false;
        } else if constexpr (requires { d.validity; }) {
            return !d.validity;
        } else {
            return true;
        }
    });
}

}  // namespace

// Builds the mask and, when it pays, packs the kept rows in the same pass over the data. The words
// and the kept count are filled on each return, but the columns only if packing ran to the end;
// otherwise the caller has to copy the rows from the mask.
KeptFrame kept_rows_in_one_pass(std::span<const Column> columns, std::uint64_t rows) {
    KeptFrame frame;
    frame.words.assign(static_cast<std::size_t>((rows + 63) / 64), 0);
    for (const Column& c : columns)
        if (c.len() != rows) internal_error("ops::kept_rows_in_one_pass: a column's length differs from the rows");
    if (!std::all_of(columns.begin(), columns.end(), packs_by_block)) {
        presence_words(columns, 0, rows, false, frame.words.data());
        frame.kept = set_bit_count(frame.words, rows);
        return frame;
    }
    // Blocks of about half a MiB over all the columns: small enough that every column's block is
    // still cached when its kept rows are packed, large enough that reading the columns side by side
    // for the mask costs no more than reading them one after the other.
    std::uint64_t row_bytes = 0;
    // Adds up the bytes one row takes over all the columns: a double and an int32 column make 12.
    for (const Column& c : columns) row_bytes += c.visit([](const auto& d) -> std::uint64_t {
        if constexpr (requires { d.values.span(); }) return sizeof(typename std::decay_t<decltype(d.values.span())>::value_type);
        return 0;
    });
    // Rounding down to a multiple of 64 makes each block start on a mask word. Ten 8-byte columns
    // give 524288 / 80 = 6553 rows, rounded to 6528. The inner max avoids dividing by zero when
    // there are no columns.
    const std::uint64_t block_rows = std::clamp<std::uint64_t>((std::uint64_t{512} << 10) / std::max<std::uint64_t>(row_bytes, 1),
                                                               1024, std::uint64_t{1} << 16) / 64 * 64;
    // Packing stops (the caller then copies column by column from the whole mask) once more than an
    // eighth of the rows seen is dropped: the outputs have room for every row, and at most an eighth
    // of that storage may stay alive beyond the rows; a frame dropping more is seldom one that keeps
    // few enough to gain here.
    std::vector<PackedColumn> packed;
    RunState state = RunState::None;
    // Counts the kept rows in the mask so far, while frame.kept counts those already packed; the
    // two agree after each call of pack_to.
    std::uint64_t kept = 0;
    std::uint64_t packed_upto = 0;
    bool packing = false;
    // Packs the rows from packed_upto to `end` in each column. The first call also covers the
    // blocks seen before packing began, because packed_upto is still 0 then.
    auto pack_to = [&](std::uint64_t end) {
        // Whole words can be skipped because packing has so far stopped at a block end, and each
        // block but the last ends on a multiple of 64.
        const std::span<const std::uint64_t> keep = std::span<const std::uint64_t>(frame.words).subspan(packed_upto / 64);
        const std::uint64_t count = set_bit_count(keep, end - packed_upto);
        for (std::size_t k = 0; k < columns.size(); ++k) {
            columns[k].visit([&](const auto& d) {
                using D = std::decay_t<decltype(d)>;
                if constexpr (!std::is_same_v<D, StrData>) {
                    using T = typename std::decay_t<decltype(d.values.span())>::value_type;
                    T* out = static_cast<T*>(packed[k].out);
                    // Passes the room left in the output rather than `count`, so the wide form may
                    // spill past the kept values; the next block writes over the spill.
                    kept_values(out + frame.kept, d.values.data() + packed_upto, keep, end - packed_upto, rows - frame.kept);
                }
            });
        }
        // Moved on only after the loop, since each column must write its block at the same output
        // row.
        frame.kept += count;
        packed_upto = end;
    };
    for (std::uint64_t b = 0; b < rows; b += block_rows) {
        const std::uint64_t e = std::min(rows, b + block_rows);
        std::uint64_t* block = frame.words.data() + b / 64;
        presence_words(columns, b, e, false, block);
        const std::uint64_t block_words = (e - b + 63) / 64;
        for (std::uint64_t w = 0; w < block_words; ++w) {
            kept += static_cast<std::uint64_t>(std::popcount(block[w]));
            if (!packing) state = after_word(state, block[w]);
        }
        // After 8192 rows, for example, up to 1024 may have been dropped before packing is given
        // up.
        if (e - kept > e / 8) {
            // The caller still needs the mask for the whole frame, so the rows after this block
            // are filled in before leaving the loop.
            if (e < rows) presence_words(columns, e, rows, false, frame.words.data() + e / 64);
            packing = false;
            packed.clear();
            break;
        }
        // As long as the kept rows form one run they might be shared without a copy, so no output
        // is allocated until a second run shows up.
        if (!packing && state == RunState::Many) {
            packing = true;
            packed.resize(columns.size());
            for (std::size_t k = 0; k < columns.size(); ++k) {
                columns[k].visit([&](const auto& d) {
                    using D = std::decay_t<decltype(d)>;
                    if constexpr (!std::is_same_v<D, StrData>) {
                        using T = typename std::decay_t<decltype(d.values.span())>::value_type;
                        T* out = nullptr;
                        // The final count is not known yet, so there is room for all rows. `out`
                        // has to keep pointing at this storage while the buffer is moved into the
                        // column below.
                        Buffer<T> room = fresh_values(rows, out);
                        D result;
                        result.values = std::move(room);
                        packed[k] = PackedColumn{Column(std::move(result)), out};
                    }
                });
            }
        }
        if (packing) pack_to(e);
    }
    if (!packing) {
        // Counts afresh from the mask, replacing whatever pack_to had added before packing was
        // given up.
        frame.kept = set_bit_count(frame.words, rows);
        return frame;
    }
    // The kept rows as columns of their own length, sharing the storage written above.
    frame.columns.reserve(columns.size());
    for (PackedColumn& p : packed) frame.columns.push_back(shared_rows(p.result, 0, frame.kept));
    return frame;
}

Column kept_rows(const Column& column, std::span<const std::uint64_t> keep, std::uint64_t total) {
    const std::uint64_t rows = column.len();
    // At most an eighth of the storage is kept alive beyond the rows.
    if (total >= rows - rows / 8 && total != 0) {
        // Sharing needs a single run whose length is `total`. For 80 rows it is tried from 70 kept
        // rows on. A total that does not match falls through to take_set_bits, which refuses it.
        if (const auto run = only_run(keep, rows); run && run->count == total)
            return shared_rows(column, run->start, run->start + run->count);
    }
    return take_set_bits(column, keep, total);
}

// Bits past the last row are not counted: rows = 70 uses word 0 and the low 6 bits of word 1. The
// mask is applied only to a partial last word, where rows % 64 is not 0.
std::uint64_t set_bit_count(std::span<const std::uint64_t> keep, std::uint64_t rows) {
    if (keep.size() < (rows + 63) / 64) internal_error("ops::set_bit_count: fewer words than rows");
    std::uint64_t set = 0;
    for (std::uint64_t w = 0; w * 64 < rows; ++w) {
        std::uint64_t bits = keep[w];
        if (rows - w * 64 < 64) bits &= (std::uint64_t{1} << (rows % 64)) - 1;
        set += static_cast<std::uint64_t>(std::popcount(bits));
    }
    return set;
}

void pack_set_bits(std::int64_t* out, const std::int64_t* in, std::span<const std::uint64_t> keep, std::uint64_t rows,
                   std::uint64_t total) {
    // Must come before the packing, which takes `total` as the room at `out` without checking it.
    // The caller provides space for that many values.
    if (set_bit_count(keep, rows) != total) internal_error("ops::pack_set_bits: the total differs from the set bits");
    kept_values(out, in, keep, rows, total);
}

Column take_set_bits(const Column& column, std::span<const std::uint64_t> keep, std::uint64_t total) {
    const std::uint64_t rows = column.len();
    if (set_bit_count(keep, rows) != total) internal_error("ops::take_set_bits: the total differs from the set bits");
    return column.visit([&](const auto& d) -> Column {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            // Strings are gathered by position instead of packed. The count checked above makes
            // this vector exactly as long as the positions written into it.
            std::vector<std::uint64_t> positions(static_cast<std::size_t>(total));
            write_set_bit_positions(keep, rows, positions.data());
            return column.take(positions);
        } else {
            using T = typename std::decay_t<decltype(d.values.span())>::value_type;
            T* out = nullptr;
            D result;
            result.values = fresh_values(total, out);
            kept_values(out, d.values.data(), keep, rows, total);
            // Packed with the same mask and in the same order as the values, so that bit k
            // describes output row k.
            if constexpr (requires { d.validity; }) result.validity = kept_validity(d.validity, keep, rows, total);
            return Column(std::move(result));
        }
    });
}

}  // namespace sarnel::ops
