/*
 * Turns column values, index labels and plain text into the strings that tables, HTML and CSV are
 * built from. Cells and labels are made for a list of chosen positions, checked against the length
 * first, and come back in that order. Some choices are shared by the whole result, such as the
 * float precision or whether datetimes shrink to bare dates, so they are settled before the first
 * string is made. The padding, escaping and quoting helpers work on finished text and know nothing
 * of columns.
 */
#include "io/format/cell_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/datetime.h"

namespace sarnel::format {

namespace {

constexpr std::int64_t kNsPerDay = tz::SEC_PER_DAY * tz::NS_PER_SEC;

// Runs before any cell is formatted, because the loops that follow index the values without a
// check of their own.
void check_positions(std::span<const std::uint64_t> positions, std::uint64_t len) {
    for (const std::uint64_t p : positions) {
        if (p >= len) internal_error("cell position past the end of the column");
    }
}

void append_int(std::string& out, std::int64_t v) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room and `ec` needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// "YYYY-MM-DD".
void append_date(std::string& out, const CivilFields& f) {
    char buf[48];
    const int n = std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(f.year),
                                static_cast<long long>(f.month), static_cast<long long>(f.day));
    out.append(buf, static_cast<std::size_t>(n));
}

// A number text behind its sign column.
std::string signed_cell(std::string text, bool negative) {
    if (negative) return text;
    text.insert(text.begin(), ' ');
    return text;
}

std::vector<std::string> float_cells(std::span<const double> values, std::span<const std::uint64_t> positions,
                                     std::string_view na_rep, const std::optional<FloatFormat>& float_format) {
    // Precision comes from all values of the column, not just the chosen positions, so a cell
    // keeps its decimals whichever rows are shown with it. The 0 is a placeholder that goes unused
    // when a format is given.
    const int precision = float_format ? 0 : float_precision(values);
    std::vector<std::string> out;
    out.reserve(positions.size());
    for (const std::uint64_t p : positions) {
        const double v = values[p];
        if (std::isnan(v)) {
            out.emplace_back(na_rep);
            continue;
        }
        std::string t;
        if (float_format) {
            append_float_spec(t, v, *float_format);
        } else {
            append_fixed(t, v, precision);
        }
        out.push_back(signed_cell(std::move(t), v < 0));
    }
    return out;
}

template <class T>
std::vector<std::string> int_cells(const SharedBitmap& validity, std::span<const T> values,
                                   std::span<const std::uint64_t> positions, std::string_view na_rep) {
    std::vector<std::string> out;
    out.reserve(positions.size());
    for (const std::uint64_t p : positions) {
        // A null bitmap means that no value is missing, so it must be tested before `get`.
        if (validity && !validity->get(p)) {
            out.emplace_back(na_rep);
            continue;
        }
        std::string t;
        append_int(t, values[p]);
        out.push_back(signed_cell(std::move(t), values[p] < 0));
    }
    return out;
}

std::vector<std::string> datetime_cells(std::span<const std::int64_t> values, std::span<const std::uint64_t> positions,
                                        std::string_view na_rep) {
    // One chosen value with a time of day switches all cells to the long form, so the column never
    // mixes the two. Missing values have no say, and positions not chosen are not looked at. The
    // floored remainder also works below zero: -kNsPerDay gives 0, a midnight, while -1 gives
    // kNsPerDay - 1.
    bool dates_only = true;
    for (const std::uint64_t p : positions) {
        if (values[p] != NAT && tz::floor_mod(values[p], kNsPerDay) != 0) {
            dates_only = false;
            break;
        }
    }
    std::vector<std::string> out;
    out.reserve(positions.size());
    for (const std::uint64_t p : positions) {
        const std::int64_t v = values[p];
        std::string t;
        if (v == NAT) {
            t = na_rep;
        } else if (dates_only) {
            append_date(t, datetime::civil_fields(v, TzSpec::utc()));
        } else {
            datetime::append_naive(t, v);
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

// Missing cells hold `na_rep` alone, without the leading blank that booleans, strings and
// non-negative numbers get. Code that joins or aligns cells must expect both shapes.
std::vector<std::string> format_cell(const Column& column, std::span<const std::uint64_t> positions,
                                     std::string_view na_rep, const std::optional<FloatFormat>& float_format) {
    check_positions(positions, column.len());
    switch (column.kind()) {
        case ColumnKind::F64:
            return float_cells(column.as<F64Data>()->values.span(), positions, na_rep, float_format);
        case ColumnKind::F32: {
            const auto narrow = column.as<F32Data>()->values.span();
            // Widening float to double is exact. The whole column is copied, even for a few
            // positions, because `float_cells` indexes by column position and derives the
            // precision from all values.
            const std::vector<double> wide(narrow.begin(), narrow.end());
            return float_cells(wide, positions, na_rep, float_format);
        }
        case ColumnKind::Bool: {
            const auto& d = *column.as<BoolData>();
            const auto values = d.values.span();
            std::vector<std::string> out;
            out.reserve(positions.size());
            for (const std::uint64_t p : positions) {
                if (d.validity && !d.validity->get(p)) {
                    out.emplace_back(na_rep);
                } else {
                    out.emplace_back(values[p] != 0 ? " True" : " False");
                }
            }
            return out;
        }
        case ColumnKind::I64: {
            const auto& d = *column.as<I64Data>();
            return int_cells(d.validity, d.values.span(), positions, na_rep);
        }
        case ColumnKind::I32: {
            const auto& d = *column.as<I32Data>();
            return int_cells(d.validity, d.values.span(), positions, na_rep);
        }
        case ColumnKind::Str: {
            const auto& d = *column.as<StrData>();
            std::vector<std::string> out;
            out.reserve(positions.size());
            for (const std::uint64_t p : positions) {
                if (d.validity && !d.validity->get(p)) {
                    out.emplace_back(na_rep);
                } else {
                    std::string t = " ";
                    t += d.strings.row(p);
                    out.push_back(std::move(t));
                }
            }
            return out;
        }
        case ColumnKind::Datetime:
            return datetime_cells(column.as<DatetimeData>()->values.span(), positions, na_rep);
    }
    // Each case above returns, so this is reached only by a kind the switch does not list; a new
    // kind needs its own case.
    internal_error("format_cell: unknown column kind");
}

std::vector<std::string> index_labels(const Index& index, std::span<const std::uint64_t> positions) {
    const std::uint64_t n = index.len();
    for (const std::uint64_t p : positions) {
        if (p >= n) internal_error("label position past the end of the index");
    }
    std::vector<std::string> out;
    out.reserve(positions.size());
    if (const auto* dt = index.as<DatetimeLabels>()) {
        // Midnight is judged on the clock fields in the index's own zone, since a local midnight
        // need not be a whole UTC day. The fields tested stop at seconds, so the remainder catches
        // any fraction below one.
        bool dates_only = true;
        for (const std::uint64_t p : positions) {
            const std::int64_t v = dt->labels[p];
            const CivilFields f = datetime::civil_fields(v, dt->tz);
            if (tz::floor_mod(v, tz::NS_PER_SEC) != 0 || f.hour != 0 || f.minute != 0 || f.second != 0) {
                dates_only = false;
                break;
            }
        }
        for (const std::uint64_t p : positions) {
            std::string t;
            if (dates_only) {
                append_date(t, datetime::civil_fields(dt->labels[p], dt->tz));
            } else {
                t = datetime::format_timestamp(dt->labels[p], dt->tz);
            }
            out.push_back(std::move(t));
        }
        return out;
    }
    for (const std::uint64_t p : positions) out.push_back(index_label_text(index, p));
    return out;
}

// Appends to the caller's buffer, which spares a temporary string per label when many are written
// in a row. An index of none of the types tested here appends nothing.
void append_index_label_text(std::string& out, const Index& index, std::uint64_t position) {
    if (position >= index.len()) internal_error("label position past the end of the index");
    // A range label is the position itself, so position 7 gives "7" with no stored label read.
    if (index.as<RangeLabels>() != nullptr) {
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, position);
        out.append(buf, end);
    } else if (const auto* i = index.as<Int64Labels>()) {
        append_int(out, i->labels[position]);
    } else if (const auto* s = index.as<StrLabels>()) {
        out += s->labels[position];
    } else if (const auto* dt = index.as<DatetimeLabels>()) {
        const auto tz = dt->tz;
        // Naive and UTC labels take the naive text here, whereas `index_labels` sends datetimes
        // with a time of day through `format_timestamp` in every zone. The two paths are separate,
        // so a change to one does not reach the other.
        if (tz.kind == TzKind::Naive || tz.kind == TzKind::Utc) {
            datetime::append_naive(out, dt->labels[position]);
        } else {
            out += datetime::format_timestamp(dt->labels[position], tz);
        }
    }
}

std::string index_label_text(const Index& index, std::uint64_t position) {
    std::string out;
    append_index_label_text(out, index, position);
    return out;
}

std::size_t text_width(std::string_view text) noexcept {
    std::size_t w = 0;
    for (const char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte "é"
        // counts as 1. This counts code points, not screen columns: a double-width character also
        // counts as 1.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++w;
    }
    return w;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    const std::size_t w = text_width(text);
    // Text already at or past the width is returned whole, never cut.
    if (w < width) out.append(width - w, ' ');
    return out;
}

std::string pad_left(std::string_view text, std::size_t width) {
    const std::size_t w = text_width(text);
    // The comparison comes before the subtraction because the sizes are unsigned: width 3 with 5
    // characters would otherwise wrap to a huge count.
    std::string out(w < width ? width - w : 0, ' ');
    out += text;
    return out;
}

// One pass over the input, so the ampersands of the entities it writes are not escaped again.
// Calling it twice on the same text would escape them.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
    return out;
}

// Picks the first and last `h` rows, or all of them when the two halves would meet. With n = 10
// and h = 3 the positions are 0, 1, 2, 7, 8, 9 and `truncated` is set; with h = 5 all ten are
// kept. With h = 0 and rows present, nothing is listed but `truncated` is still set.
VisibleRows visible_rows(std::uint64_t n, std::optional<std::uint64_t> h) {
    VisibleRows v;
    if (!h || *h >= n || *h >= n - *h) {  // 2h >= n, without overflow
        v.positions.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) v.positions[i] = i;
        return v;
    }
    v.truncated = true;
    v.positions.reserve(*h * 2);
    for (std::uint64_t i = 0; i < *h; ++i) v.positions.push_back(i);
    for (std::uint64_t i = n - *h; i < n; ++i) v.positions.push_back(i);
    return v;
}

// Quotes a field only when it holds the separator, a quote or a line break, or when the separator
// is empty and quotes alone can mark where fields end. Inner quotes are doubled, so a"b is written
// as "a""b".
void quote_csv_field(std::string& out, std::string_view text, std::string_view sep) {
    const bool quote = sep.empty() || text.find(sep) != std::string_view::npos ||
                       text.find_first_of("\"\r\n") != std::string_view::npos;
    if (!quote) {
        out += text;
        return;
    }
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

}  // namespace sarnel::format
