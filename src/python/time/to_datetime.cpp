// The body of the module function to_datetime: epoch numbers or datetime text as a datetime Series.
#include "python/time/to_datetime.h"

// The date library's parser leaves a seconds variable unset on paths that never read it, which
// g++ 12 reports from inside <chrono> once the parser is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <chrono>
#include <date/date.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "core/column/cast_datetime.h"
#include "core/datetime.h"
#include "core/tz.h"
#include "core/util/trim.h"
#include "python/classes.h"
#include "python/glue/borrow.h"
#include "python/interchange/coerce.h"

namespace sarnel::lib {

using glue::PyResult;
using glue::Ref;

namespace {

std::string quoted_plain(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Days, seconds of the day and nanoseconds as one instant, refusing what leaves the int64 range.
std::optional<std::int64_t> checked_instant(std::int64_t days, std::int64_t second_of_day, std::int64_t nanos,
                                            std::int64_t offset_seconds) {
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(days, tz::SEC_PER_DAY, &seconds)) return std::nullopt;
    if (__builtin_add_overflow(seconds, second_of_day, &seconds)) return std::nullopt;
    if (__builtin_sub_overflow(seconds, offset_seconds, &seconds)) return std::nullopt;
    return tz::instant_from_parts(seconds, nanos);
}

// One reading of the text with the format: the fields it gives, when the whole text was read.
struct Reading {
    date::fields<std::chrono::nanoseconds> fields;
    std::chrono::minutes offset{0};
};

std::optional<Reading> read_fields(std::string_view text, const std::string& format) {
    std::istringstream in{std::string(text)};
    Reading r;
    std::string abbrev;
    date::from_stream(in, format.c_str(), r.fields, &abbrev, &r.offset);
    if (in.fail()) return std::nullopt;
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return r;
}

// A conversion of the format: where it starts, the most digits it reads (the width written before
// it, else the library's default; a width of 0 reads every digit) and its modifier ('E', 'O' or 0).
struct Code {
    std::size_t at = 0;
    std::size_t width = 0;
    char modifier = 0;
};

// The first conversion of the format with the letter.
std::optional<Code> find_code(std::string_view format, char letter, std::size_t default_width) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        std::size_t k = i + 1, width = 0;
        bool has_width = false;
        while (k < format.size() && format[k] >= '0' && format[k] <= '9') {
            width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(format[k] - '0'), 1000);
            has_width = true;
            ++k;
        }
        char modifier = 0;
        if (k < format.size() && (format[k] == 'E' || format[k] == 'O')) modifier = format[k++];
        if (k < format.size() && format[k] == letter) return Code{i, has_width ? width : default_width, modifier};
        i = k;  // past the conversion character, also the second '%' of "%%"
    }
    return std::nullopt;
}

// The text read up to a conversion: the format before it consumes what the whole parse consumed.
std::istringstream text_at(std::string_view text, const std::string& format, const Code& code) {
    std::istringstream in{std::string(text)};
    date::fields<std::chrono::nanoseconds> ignored;
    std::string abbrev;
    std::chrono::minutes offset{0};
    const std::string prefix = format.substr(0, code.at);
    date::from_stream(in, prefix.c_str(), ignored, &abbrev, &offset);
    in.clear();
    return in;
}

// Up to `most` digits (every digit when 0) as a number, or none when no digit follows.
std::optional<std::int64_t> read_digits(std::istringstream& in, std::size_t most) {
    std::int64_t value = 0;
    std::size_t count = 0;
    for (; most == 0 || count < most; ++count) {
        const int c = in.peek();
        if (c < '0' || c > '9') break;
        in.get();
        value = std::min<std::int64_t>(value * 10 + (c - '0'), 1000);
    }
    if (count == 0) return std::nullopt;
    return value;
}

// The library takes numbers out of their range where they carry into a larger field: a day of the
// year (%j) or an ISO week (%V) past the end of its year moves into the next (2023-366 became
// 2023-01-01, pairing 2024's month and day with the year read; 2024-W60-1 a day of 2025), and the
// minutes of an offset (%z) are added whatever they are (+0199 as 2 h 39 min). So the fields are
// read again from the text and must be those of the date and offset read.
bool fields_in_range(std::string_view text, const std::string& format, const date::year_month_day& ymd) {
    if (auto code = find_code(format, 'j', 3); code && code->modifier == 0) {
        auto in = text_at(text, format, *code);
        const auto day = (date::sys_days(ymd) - date::sys_days(ymd.year() / 1 / 1)).count() + 1;
        if (read_digits(in, code->width) != day) return false;
    }
    if (auto code = find_code(format, 'V', 2); code && code->modifier == 0) {
        auto in = text_at(text, format, *code);
        const auto iso = datetime::iso_week(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                            static_cast<unsigned>(ymd.day()));
        if (read_digits(in, code->width) != iso.week) return false;
    }
    if (auto code = find_code(format, 'z', 0)) {
        auto in = text_at(text, format, *code);
        if (in.peek() == '+' || in.peek() == '-') in.get();
        read_digits(in, 2);
        if (code->modifier != 0 && in.peek() == ':') in.get();
        if (read_digits(in, 2).value_or(0) > 59) return false;
    }
    return true;
}

std::unexpected<glue::PyErr> does_not_match(std::string_view text, std::string_view format) {
    return glue::value_error(quoted_plain(text) + " does not match format " + quoted_plain(format));
}

PyResult<Column> parse_str_column(const Column& column, std::string_view format) {
    const auto* d = column.as<StrData>();
    const std::uint64_t n = d->strings.rows();
    const std::string fmt(format);
    std::vector<std::int64_t> out(n, NAT);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (d->validity && !d->validity->get(i)) continue;
        auto v = parse_with_format(d->strings.row(i), fmt);
        if (!v) return error_of(v);
        out[i] = *v;
    }
    return Column::from_datetime_ns(std::move(out));
}

PyResult<Column> epochs_to_column(const Column& column, std::string_view unit) {
    std::vector<std::int64_t> out(column.len(), NAT);
    if (const auto* f = column.as<F64Data>()) {
        const auto v = f->values.span();
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto r = cast::next_epoch_from_f64_rounded(v[i], unit);
            if (!r) return std::unexpected(glue::to_exception(std::move(r.error())));
            out[i] = *r;
        }
    } else if (const auto* d = column.as<I64Data>()) {
        const auto v = d->values.span();
        for (std::size_t i = 0; i < v.size(); ++i) {
            auto r = cast::next_epoch_from_i64(v[i], !d->validity || d->validity->get(i), unit);
            if (!r) return std::unexpected(glue::to_exception(std::move(r.error())));
            out[i] = *r;
        }
    } else {
        return glue::type_error("cannot read a " + std::string(dtype_name(column.dtype())) +
                                " column as an epoch timestamp (need int64 / float64)");
    }
    return Column::from_datetime_ns(std::move(out));
}

}  // namespace

PyResult<std::int64_t> parse_with_format(std::string_view text, const std::string& format) {
    if (util::trim_space(text).empty()) return NAT;
    // The parser takes the format as a C string, which would end at a NUL and match less than given.
    if (format.find('\0') != std::string::npos) return does_not_match(text, format);
    auto reading = read_fields(text, format);
    if (!reading || !reading->fields.ymd.ok()) return does_not_match(text, format);
    const auto& f = reading->fields;
    if (!fields_in_range(text, format, f.ymd)) return does_not_match(text, format);
    // The fields reader keeps any number it read (25:00, 10:61); the library's time-point readers
    // refuse such a time of day, and so do we, rather than roll it into the next day or hour.
    if (f.has_tod && !f.tod.in_conventional_range()) return does_not_match(text, format);
    // Likewise an offset of a day or more (+2500) is no UTC offset.
    if (std::chrono::abs(reading->offset) >= std::chrono::hours(24)) return does_not_match(text, format);
    const std::int64_t days = date::sys_days(f.ymd).time_since_epoch().count();
    std::int64_t second_of_day = 0;
    std::int64_t nanos = 0;
    if (f.has_tod) {
        const auto tod = f.tod.to_duration();
        second_of_day = std::chrono::duration_cast<std::chrono::seconds>(tod).count();
        nanos = (tod - std::chrono::seconds(second_of_day)).count();
    }
    // An offset read by %z gives the instant it denotes.
    const std::int64_t offset = std::chrono::duration_cast<std::chrono::seconds>(reading->offset).count();
    auto instant = checked_instant(days, second_of_day, nanos, offset);
    if (!instant) return does_not_match(text, format);
    return *instant;
}

PyResult<Column> to_datetime_column(const Column& column, std::string_view unit,
                                    std::optional<std::string_view> format) {
    switch (column.kind()) {
        case ColumnKind::Datetime: return column.clone();
        case ColumnKind::Str: {
            if (format) return parse_str_column(column, *format);
            auto parsed = cast::to_datetime(column, TzSpec::utc());
            if (!parsed) return std::unexpected(glue::to_exception(std::move(parsed.error())));
            return std::move(*parsed);
        }
        default: return epochs_to_column(column, unit);
    }
}

}  // namespace sarnel::lib
