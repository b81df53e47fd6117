// Reading columns whatever their kind: presence, counts, float views, single values, and adding
// missing rows in place.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "core/column.h"
#include "core/column/elementwise.h"
#include "core/column/lanes.h"
#include "core/column/reduce.h"
#include "core/util/int_math.h"


namespace sarnel {
namespace {

// Stands in the float views for a missing row and for text.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Callers index the values straight after this with no further test, so it has to come first. On
// an empty column even row 0 fails.
void check_row(const Column& c, std::uint64_t row, const char* what) {
    if (row >= c.len()) internal_error(std::string(what) + ": row past the end");
}

// A null bitmap passes, since it means every row is present. A stored one must cover the whole
// column, because get and mark_missing index its words by row with no bound of their own.
void check_bitmap(const SharedBitmap& b, std::uint64_t len) {
    if (b && b->len != len) internal_error("column validity length differs from its values");
}

// Each element as widen_one converts it: four rows a step (bytes eight, as their truths), each lane
// the conversion the scalar cast performs, so the bits are those of a row-by-row loop.
SARNEL_WIDEN_LOOP void widen(const std::int64_t* in, double* out, std::size_t n) {
    ops::lanes::convert_rows<4, ops::lanes::Read::Value, true>(in, out, n);
}
SARNEL_WIDEN_LOOP void widen(const std::int32_t* in, double* out, std::size_t n) {
    ops::lanes::convert_rows<4, ops::lanes::Read::Value, true>(in, out, n);
}
SARNEL_WIDEN_LOOP void widen(const float* in, double* out, std::size_t n) { ops::lanes::convert_rows<4, ops::lanes::Read::Value, true>(in, out, n); }
SARNEL_WIDEN_LOOP void widen(const std::uint8_t* in, double* out, std::size_t n) { ops::lanes::convert_rows<8, ops::lanes::Read::Truth>(in, out, n); }

// NaN at out[i] for every row begin + i below end whose presence bit is clear; a word at a time, so
// a column with few missing rows costs one test per 64 rows.
void mark_missing(const ValidityBitmap& validity, std::uint64_t begin, std::uint64_t end, double* out,
                  std::ptrdiff_t stride) {
    // Rows 60 to 70 take two steps: row 60 has shift 60 and takes 4 rows, then row 64 has shift 0
    // and takes the last 6.
    std::uint64_t row = begin;
    while (row < end) {
        const std::uint64_t word = row >> 6;
        const std::uint64_t shift = row & 63;
        const std::uint64_t take = std::min<std::uint64_t>(64 - shift, end - row);
        std::uint64_t missing = ~validity.words[word] >> shift;
        // Inverting also sets the unused bits past len and the bits of rows past end, and the mask
        // drops both. A full word skips it, since shifting a 64-bit one by 64 is undefined.
        if (take < 64) missing &= (std::uint64_t{1} << take) - 1;
        while (missing != 0) {
            const std::uint64_t at = row - begin + static_cast<std::uint64_t>(std::countr_zero(missing));
            out[static_cast<std::ptrdiff_t>(at) * stride] = kNaN;
            // Clears the lowest set bit, so the loop runs once per missing row: 0b1010 writes
            // offsets 1 and 3, then ends.
            missing &= missing - 1;
        }
        row += take;
    }
}

}  // namespace

// Missing rows are encoded in three ways: NaN in the float kinds, NAT in datetimes, and a clear
// bit in the rest. A NaN stored as a value therefore counts as missing too.
bool Column::is_valid(std::uint64_t row) const {
    check_row(*this, row, "Column::is_valid");
    return visit([row](const auto& d) -> bool {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
            return !std::isnan(d.values.span()[row]);
        } else if constexpr (std::is_same_v<D, DatetimeData>) {
            return d.values.span()[row] != NAT;
        } else {
            return !d.validity || d.validity->get(row);
        }
    });
}

std::uint64_t Column::null_count() const noexcept {
    return visit([this](const auto& d) -> std::uint64_t {
        using D = std::decay_t<decltype(d)>;
        std::uint64_t n = 0;
        if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
            n = ops::nan_count(d.values.span());
        } else if constexpr (std::is_same_v<D, DatetimeData>) {
            for (auto v : d.values.span()) n += v == NAT ? 1 : 0;
        } else {
            // With 70 rows and 67 set bits the result is 3. Whole words are counted, so this
            // relies on the bits past len being zero.
            if (d.validity) n = d.validity->len - d.validity->count_set();
        }
        return n;
    });
}

std::vector<double> Column::to_f64_values() const {
    if (const auto* f = as<F64Data>()) {
        const auto v = f->values.span();
        return std::vector<double>(v.begin(), v.end());
    }
    std::vector<double> out(len());
    write_f64_rows(0, out.size(), out.data(), 1);
    return out;
}

Buffer<double> Column::f64_buffer() const {
    // An F64 column already has the right form, so its Buffer is returned with no conversion and
    // any NaN stays in place.
    if (const auto* f = as<F64Data>()) return f->values;
    double* out = nullptr;
    Buffer<double> result = ops::fresh_f64(len(), out);
    write_f64_rows(0, len(), out, 1);
    return result;
}

// Row begin + i goes to out[i * stride], with stride counted in doubles: stride 3 writes out[0],
// out[3], out[6] and leaves the gaps alone, which suits filling one column of a row-major matrix.
// The caller provides the room, and begin equal to end writes nothing.
void Column::write_f64_rows(std::uint64_t begin, std::uint64_t end, double* out, std::ptrdiff_t stride) const {
    if (begin > end || end > len()) internal_error("Column::write_f64_rows: rows past the end");
    const std::size_t n = static_cast<std::size_t>(end - begin);
    auto at = [out, stride](std::size_t i) -> double& { return out[static_cast<std::ptrdiff_t>(i) * stride]; };
    visit([&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            for (std::size_t i = 0; i < n; ++i) at(i) = kNaN;
        } else {
            const auto v = d.values.span().subspan(static_cast<std::size_t>(begin), n);
            if (stride == 1) {
                // Datetimes are stored as integers, so a plain conversion would turn NAT into an
                // ordinary number. The test has to be made on the integer.
                if constexpr (std::is_same_v<D, DatetimeData>) {
                    for (std::size_t i = 0; i < n; ++i) out[i] = v[i] == NAT ? kNaN : static_cast<double>(v[i]);
                } else if constexpr (std::is_same_v<D, F64Data>) {
                    std::copy(v.begin(), v.end(), out);
                } else {
                    widen(v.data(), out, n);
                }
            } else if constexpr (std::is_same_v<D, DatetimeData>) {
                for (std::size_t i = 0; i < n; ++i) at(i) = v[i] == NAT ? kNaN : static_cast<double>(v[i]);
            } else if constexpr (std::is_same_v<D, BoolData>) {
                // Any nonzero byte reads as true.
                for (std::size_t i = 0; i < n; ++i) at(i) = v[i] != 0 ? 1.0 : 0.0;
            } else {
                // Dense columns convert without presence tests.
                for (std::size_t i = 0; i < n; ++i) at(i) = static_cast<double>(v[i]);
            }
            // Must follow the conversion, which writes the filler stored under missing rows and
            // would otherwise overwrite the NaN. The bitmap is checked against the full column
            // because mark_missing looks up absolute rows, not rows counted from begin. Float and
            // datetime kinds carry missing rows in their values and need no second pass.
            if constexpr (std::is_same_v<D, BoolData> || std::is_same_v<D, I64Data> || std::is_same_v<D, I32Data>) {
                check_bitmap(d.validity, d.values.size());
                if (d.validity) mark_missing(*d.validity, begin, end, out, stride);
            }
        }
    });
}

// Gives the stored number without looking at validity: a missing integer row added by push_missing
// reads as 0, and NAT is cast like any other integer. Callers that care about missing rows have to
// ask is_valid. Integers beyond 2^53 may be rounded.
double Column::value_f64_at(std::uint64_t pos) const {
    check_row(*this, pos, "Column::value_f64_at");
    return visit([pos](const auto& d) -> double {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            return kNaN;
        } else if constexpr (std::is_same_v<D, BoolData>) {
            return d.values.span()[pos] != 0 ? 1.0 : 0.0;
        } else {
            return static_cast<double>(d.values.span()[pos]);
        }
    });
}

std::int64_t Column::first_as_i64() const {
    check_row(*this, 0, "Column::first_as_i64");
    return visit([](const auto& d) -> std::int64_t {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            return 0;
        } else if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>) {
            // A plain cast of a float outside the int64 range is undefined, so a value such as
            // 1e300 is held at the end of the range.
            return util::saturating_cast<std::int64_t>(d.values.span()[0]);
        } else {
            return static_cast<std::int64_t>(d.values.span()[0]);
        }
    });
}

// Bool bytes are handed over as stored, so true may be any nonzero byte. Other kinds go by their
// float view, where NaN differs from 0.0, so their missing rows and all text come out as 1.
std::vector<std::uint8_t> Column::truth_mask() const {
    if (const auto* b = as<BoolData>()) {
        const auto v = b->values.span();
        return std::vector<std::uint8_t>(v.begin(), v.end());
    }
    const std::vector<double> values = to_f64_values();
    std::vector<std::uint8_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] != 0.0 ? 1 : 0;
    return out;
}

void Column::push_missing(std::uint64_t n) {
    // Read before anything grows, because the bitmap is checked against the old row count.
    const std::uint64_t old_len = len();
    visit_mut([n, old_len](auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data>) {
            d.values.append_fill(n, std::numeric_limits<double>::quiet_NaN());
        } else if constexpr (std::is_same_v<D, F32Data>) {
            d.values.append_fill(n, std::numeric_limits<float>::quiet_NaN());
        } else if constexpr (std::is_same_v<D, DatetimeData>) {
            d.values.append_fill(n, NAT);
        } else {
            if (n > 0) {
                // The new rows are missing, so the grown bitmap always has a clear bit. A stored
                // bitmap grows in place (amortised constant time per row) when unshared.
                check_bitmap(d.validity, old_len);
                if (d.validity) {
                    ValidityBitmap& b = make_unique_bitmap(d.validity);
                    // New words are zero, and so are the spare bits of the last old word, so the
                    // added rows read as missing without a bit being touched. Going from 70 to 75
                    // rows adds no word and changes only len.
                    b.words.resize(ValidityBitmap::word_count(old_len + n), 0);
                    b.len = old_len + n;
                } else {
                    d.validity = ValidityBitmap::into_shared(ValidityBitmap::extend_to(nullptr, old_len, old_len + n));
                }
            }
            if constexpr (std::is_same_v<D, StrData>) {
                d.strings.push_empty_rows(n);
            } else {
                // The 0 is a filler that keeps values and bitmap equally long.
                d.values.append_fill(n, 0);
            }
        }
    });
}

}  // namespace sarnel
