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

// Where the format reads the day of the year: "%j" with an optional width (the library's default
// width is 3 digits, and a width of 0 reads every digit).
struct DayOfYearCode {
    std::size_t at = 0;
    std::size_t width = 3;
};

std::optional<DayOfYearCode> day_of_year_code(std::string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        std::size_t k = i + 1, width = 0;
        bool has_width = false;
        while (k < format.size() && format[k] >= '0' && format[k] <= '9') {
            width = std::min<std::size_t>(width * 10 + static_cast<std::size_t>(format[k] - '0'), 1000);
            has_width = true;
            ++k;
        }
        if (k < format.size() && format[k] == 'j') return DayOfYearCode{i, has_width ? width : 3};
        i = k;  // past the conversion character, also the second '%' of "%%"
    }
    return std::nullopt;
}

// The day of the year the text gives at the format's %j. The library reads any number there and
// carries a day past the year's end into the next year, pairing that year's month and day with the
// year read (2023-366 would become 2023-01-01), so the day itself is read again: the text is parsed
// up to the %j, which consumes what the whole parse consumed up to it, then its digits are read.
std::int64_t day_of_year_read(std::string_view text, const std::string& format, DayOfYearCode code) {
    std::istringstream in{std::string(text)};
    date::fields<std::chrono::nanoseconds> ignored;
    std::string abbrev;
    std::chrono::minutes offset{0};
    const std::string prefix = format.substr(0, code.at);
    date::from_stream(in, prefix.c_str(), ignored, &abbrev, &offset);
    in.clear();
    std::int64_t day = 0;
    for (std::size_t count = 0; code.width == 0 || count < code.width; ++count) {
        const int c = in.get();
        if (c < '0' || c > '9') break;
        day = std::min<std::int64_t>(day * 10 + (c - '0'), 1000);
    }
    return day;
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
    if (auto code = day_of_year_code(format)) {
        const std::int64_t day = day_of_year_read(text, format, *code);
        if (day < 1 || day > (f.ymd.year().is_leap() ? 366 : 365)) return does_not_match(text, format);
    }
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
