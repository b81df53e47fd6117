// Datetime texts read with a strftime-style format (to_datetime's `format`), by the date library
// with the checks it lacks.
#include "core/column/datetime_format.h"

// The date library's parser leaves a seconds variable unset on paths that never read it, which
// g++ 12 reports from inside <chrono> once the parser is inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <chrono>
#include <date/date.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <memory>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include "core/column/cast_datetime.h"
#include "core/datetime.h"
#include "core/tz.h"
#include "core/util/trim.h"

namespace sarnel::cast {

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

// A conversion of the format: where it starts, its letter (0 when the format ends inside it), the
// most digits it reads (the width written before it, else the library's default; a width of 0 reads
// every digit) and its modifier ('E', 'O' or 0).
struct Code {
    std::size_t at = 0;
    char letter = 0;
    std::size_t width = 0;
    bool has_width = false;
    char modifier = 0;
};

// Every conversion of the format, split as the library splits it ("%%" is one conversion).
std::vector<Code> codes_of(std::string_view format) {
    std::vector<Code> codes;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        Code code{.at = i};
        std::size_t k = i + 1;
        while (k < format.size() && format[k] >= '0' && format[k] <= '9') {
            code.width = std::min<std::size_t>(code.width * 10 + static_cast<std::size_t>(format[k] - '0'), 1000);
            code.has_width = true;
            ++k;
        }
        if (k < format.size() && (format[k] == 'E' || format[k] == 'O')) code.modifier = format[k++];
        if (k < format.size()) code.letter = format[k];
        codes.push_back(code);
        i = k;  // past the conversion character, also the second '%' of "%%"
    }
    return codes;
}

// The first conversion with the letter, its width defaulted.
std::optional<Code> find_code(const std::vector<Code>& codes, char letter, std::size_t default_width) {
    for (Code code : codes) {
        if (code.letter != letter) continue;
        if (!code.has_width) code.width = default_width;
        return code;
    }
    return std::nullopt;
}

// Up to `most` digits (every digit when 0) from `at` as a number, or none when no digit follows.
std::optional<std::int64_t> read_digits(std::string_view text, std::size_t& at, std::size_t most) {
    std::int64_t value = 0;
    std::size_t count = 0;
    for (; (most == 0 || count < most) && at < text.size(); ++count, ++at) {
        const char c = text[at];
        if (c < '0' || c > '9') break;
        value = std::min<std::int64_t>(value * 10 + (c - '0'), 1000);
    }
    if (count == 0) return std::nullopt;
    return value;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether some '-' of the text is not followed by two digits: only such a text can hold an offset
// whose hours lack their digits.
bool has_short_dash(std::string_view text) {
    for (std::size_t p = text.find('-'); p != std::string_view::npos; p = text.find('-', p + 1)) {
        if (p + 2 >= text.size() || !is_digit(text[p + 1]) || !is_digit(text[p + 2])) return true;
    }
    return false;
}

// The format as the library reads it when it holds %f, which the library does not know: each plain
// %S reads at most two digits, as pandas' does before its %f ("%S%f" reads "05123" as 5 s 123 ms).
std::string two_digit_seconds(std::string_view format) {
    std::string out;
    std::size_t from = 0;
    for (const Code& code : codes_of(format)) {
        if (code.letter != 'S' || code.has_width || code.modifier != 0) continue;
        out.append(format.substr(from, code.at + 1 - from)).push_back('2');
        from = code.at + 1;
    }
    return out.append(format.substr(from));
}

// The common formats, read straight from texts of exactly their shape: %Y, %m and %d, then maybe %H
// and %M, %S, and a closing %f, each once and between literal characters. The year takes four
// digits, the other numbers two, the fraction one to nine, and a literal is the character written.
// Such a text reads to what the library reads from it; any other text, or one whose fields are out
// of range, goes to the library, which decides it and words its error.
class FixedLayout {
public:
    static std::optional<FixedLayout> of(std::string_view format) {
        FixedLayout layout;
        std::string seen;
        for (std::size_t i = 0; i < format.size(); ++i) {
            if (format[i] != '%') {
                layout.steps_.push_back({0, format[i], 0});
                continue;
            }
            if (i + 1 == format.size()) return std::nullopt;
            const char code = format[++i];
            const std::size_t slot = kCodes.find(code);
            if (slot == std::string_view::npos || seen.find(code) != std::string::npos) return std::nullopt;
            seen.push_back(code);
            layout.steps_.push_back({code, 0, static_cast<std::uint8_t>(slot)});
        }
        const auto has = [&](char c) { return seen.find(c) != std::string::npos; };
        if (!has('Y') || !has('m') || !has('d')) return std::nullopt;
        // A time of day is hours and minutes, then maybe seconds, then maybe their fraction last.
        if (has('H') != has('M') || (has('S') && !has('H')) || (has('f') && !has('S'))) return std::nullopt;
        if (has('f') && layout.steps_.back().code != 'f') return std::nullopt;
        // Without a fraction the library's seconds go on over a point and up to ten more digits, so
        // they must end the format or meet a literal that is neither.
        if (has('S') && !has('f')) {
            for (std::size_t k = 0; k + 1 < layout.steps_.size(); ++k) {
                if (layout.steps_[k].code != 'S') continue;
                const Step& next = layout.steps_[k + 1];
                if (next.code != 0 || next.literal == '.' || (next.literal >= '0' && next.literal <= '9')) return std::nullopt;
            }
        }
        return layout;
    }

    std::optional<std::int64_t> read(std::string_view text) const {
        std::int64_t field[kCodes.size()] = {};
        std::size_t at = 0;
        for (const Step& step : steps_) {
            if (step.code == 0) {
                if (at == text.size() || text[at] != step.literal) return std::nullopt;
                ++at;
                continue;
            }
            if (step.code == 'f') {
                const std::size_t digits = read_fraction_ns(text, at, 9, field[step.slot]);
                if (digits == 0) return std::nullopt;
                at += digits;
                continue;
            }
            const std::size_t width = step.code == 'Y' ? 4 : 2;
            std::size_t digits = 0;
            std::int64_t value = 0;
            for (; digits < width && at < text.size() && text[at] >= '0' && text[at] <= '9'; ++digits, ++at)
                value = value * 10 + (text[at] - '0');
            if (digits != width) return std::nullopt;
            field[step.slot] = value;
        }
        if (at != text.size()) return std::nullopt;
        const auto [year, month, day, hour, minute, second, fraction] = field;
        if (month < 1 || month > 12 || day < 1 || day > tz::days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
        if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
        return checked_instant(tz::days_from_civil(year, month, day), hour * 3600 + minute * 60 + second, fraction, 0);
    }

private:
    static constexpr std::string_view kCodes = "YmdHMSf";  // the fields, in the order read() names them
    struct Step {
        char code;  // 0 for a literal
        char literal;
        std::uint8_t slot;  // the code's place in kCodes
    };
    std::vector<Step> steps_;
};

std::unexpected<CoreError> does_not_match(std::string_view text, std::string_view format) {
    return fail(CoreError::value(quoted_plain(text) + " does not match format " + quoted_plain(format)));
}

// Texts read with one format. What the format holds is found once: the conversions whose numbers
// are range-checked, and whether the parse can stop at the offset to learn where its text starts.
// A %f (pandas' fraction of a second: 1 to 9 digits, to the nanosecond) is read here: the format up
// to it by the library, then its digits, then the rest. When the rest holds a field (an AM/PM after
// the fraction, say), the fraction is cut out of the text and what remains is read with the format
// without the %f.
class FormatReader {
public:
    explicit FormatReader(std::string format);
    FormatReader(const FormatReader&) = delete;
    FormatReader& operator=(const FormatReader&) = delete;

    Result<std::int64_t> parse(std::string_view text);

private:
    // The stream reads the text in place: a string stream per text (its locale, its copy of the
    // text) cost as much as the parse.
    class TextBuffer : public std::streambuf {
    public:
        void reset(std::string_view text) {
            // The get area is only read: the library puts back no character it did not read.
            char* begin = const_cast<char*>(text.data());
            setg(begin, begin, begin + text.size());
        }
        std::size_t consumed() const { return static_cast<std::size_t>(gptr() - eback()); }
        void skip(std::size_t n) { gbump(static_cast<int>(n)); }
    };

    // One reading of the text: the fields it gives, and where the offset's text starts when the parse
    // was split there.
    struct Reading {
        date::fields<std::chrono::nanoseconds> fields;
        std::chrono::minutes offset{0};
        std::size_t offset_at = 0;
        std::int64_t fraction_ns = 0;  // read by %f
    };

    // A range-checked conversion and the format before it, from the format's start or, for one after
    // the %f, from the %f's end.
    struct Checked {
        Code code;
        std::string before;
        bool after_fraction = false;
    };

    bool read_head(std::string_view text, const std::string& head, date::fields<std::chrono::nanoseconds>& fields,
                   std::string& abbrev, std::chrono::minutes& offset, std::int64_t& fraction_ns);
    bool read_fields(std::string_view text, Reading& r);
    Result<std::int64_t> parse_without_fraction(std::string_view text);
    std::size_t text_at(std::string_view text, const Checked& checked);
    bool offsets_have_digits(std::string_view text);
    bool fields_in_range(std::string_view text, const Reading& r);

    std::string format_;
    bool has_nul_ = false;
    std::optional<FixedLayout> fixed_;  // when the format is one of the common fixed layouts
    std::optional<std::string> head_;  // the library's format before the %f, when there is one
    std::string rest_;                 // the library's format after the %f, else all of it
    bool readable_ = true;             // false when a field follows the %f
    std::unique_ptr<FormatReader> without_fraction_;  // then: the format without the %f (and its point)
    std::string locate_head_;                         // ... and the head that finds the %f's digits
    std::string cut_text_;                            // ... and the text without them
    std::size_t cut_from_ = 0, cut_to_ = 0;           // what read_head took for the point and the digits
    bool seconds_end_ = false;         // the head ends with the seconds, then maybe a point
    bool point_ = false;               // ... with the point, which the head no longer holds
    std::optional<Checked> doy_, week_;
    std::vector<Checked> offsets_;  // every %z: each must be in range, not only their sum
    bool split_ = false;
    std::string tail_;  // the format from the offset on, when split there
    TextBuffer text_;
    std::istream in_;
};

FormatReader::FormatReader(std::string format) : format_(std::move(format)), in_(&text_) {
    // The parser takes the format as a C string, which would end at a NUL and match less than given.
    has_nul_ = format_.find('\0') != std::string::npos;
    if (!has_nul_) fixed_ = FixedLayout::of(format_);
    const auto plain_f = [](const Code& c) { return c.letter == 'f' && !c.has_width && c.modifier == 0; };
    const auto given = codes_of(format_);
    const bool fraction = std::any_of(given.begin(), given.end(), plain_f);
    const std::string library = fraction ? two_digit_seconds(format_) : format_;
    const auto codes = fraction ? codes_of(library) : given;
    std::size_t rest_at = 0;
    if (fraction) {
        const auto f = std::find_if(codes.begin(), codes.end(), plain_f);
        head_ = library.substr(0, f->at);
        rest_at = f->at + 2;
        readable_ = std::all_of(f + 1, codes.end(), [](const Code& c) {
            return c.letter != 0 && std::string_view("zZ%nt").find(c.letter) != std::string_view::npos;
        });
        // The library's seconds read a point with their digits ("5." of "5.25"), so the point of
        // "%S.%f" is read here, whether the seconds took it or not.
        seconds_end_ = head_->ends_with("%2S.") || head_->ends_with("%2S");
        point_ = head_->ends_with("%2S.");
        if (point_) head_->pop_back();
        // A second %f is refused, as pandas refuses it.
        if (!readable_ && std::count_if(codes.begin(), codes.end(), plain_f) == 1) {
            without_fraction_ = std::make_unique<FormatReader>(*head_ + library.substr(f->at + 2));
            // The head only finds where the digits are; the library refuses a 12-hour clock whose
            // AM/PM comes later, so there it reads the hour as a 24-hour one.
            locate_head_ = *head_;
            const auto head_codes = codes_of(locate_head_);
            if (std::none_of(head_codes.begin(), head_codes.end(), [](const Code& c) { return c.letter == 'p'; })) {
                for (const Code& c : head_codes) {
                    if (c.letter != 'I' || c.modifier != 0) continue;
                    std::size_t k = c.at + 1;
                    while (locate_head_[k] >= '0' && locate_head_[k] <= '9') ++k;  // past a width
                    locate_head_[k] = 'H';
                }
            }
        }
    }
    rest_ = library.substr(rest_at);
    // A reader that cuts the fraction out reads the text before it with the head that locates it.
    const std::string& before_fraction = without_fraction_ ? locate_head_ : library;
    const auto checked = [&](const Code& code) {
        if (!head_ || code.at < rest_at) return Checked{code, before_fraction.substr(0, code.at)};
        return Checked{code, library.substr(rest_at, code.at - rest_at), true};
    };
    if (auto code = find_code(codes, 'j', 3); code && code->modifier == 0) doy_ = checked(*code);
    if (auto code = find_code(codes, 'V', 2); code && code->modifier == 0) week_ = checked(*code);
    for (Code code : codes) {
        if (code.letter == 'z') offsets_.push_back(checked(code));
    }
    // Where nothing from the offset on feeds the date or time (more offsets, a zone name, "%%", white
    // space, literal text), parsing the format up to the offset and then the rest is the one parse.
    if (!offsets_.empty() && offsets_[0].code.at >= rest_at) {
        split_ = std::all_of(codes.begin(), codes.end(), [&](const Code& c) {
            return c.at < offsets_[0].code.at ||
                   (c.letter != 0 && std::string_view("zZ%nt").find(c.letter) != std::string_view::npos);
        });
        if (split_) tail_ = library.substr(offsets_[0].code.at);
    }
}

// The format up to the %f, then its digits; the stream is left after them.
bool FormatReader::read_head(std::string_view text, const std::string& head,
                             date::fields<std::chrono::nanoseconds>& fields, std::string& abbrev,
                             std::chrono::minutes& offset, std::int64_t& fraction_ns) {
    date::from_stream(in_, head.c_str(), fields, &abbrev, &offset);
    if (in_.fail()) return false;
    std::size_t at = text_.consumed();
    // Whether the seconds took a point: only after a digit of theirs (the library also reads a lone
    // point as 0 s).
    const bool took_point = seconds_end_ && at > 0 && text[at - 1] == '.';
    if (took_point && (!point_ || at < 2 || text[at - 2] < '0' || text[at - 2] > '9')) return false;
    cut_from_ = took_point ? at - 1 : at;
    if (point_ && !took_point) {
        if (at == text.size() || text[at] != '.') return false;
        text_.skip(1);
        ++at;
    }
    const std::size_t digits = read_fraction_ns(text, at, 9, fraction_ns);
    if (digits == 0) return false;
    text_.skip(digits);
    cut_to_ = at + digits;
    return true;
}

// The fields of the text, when the whole text was read.
bool FormatReader::read_fields(std::string_view text, Reading& r) {
    text_.reset(text);
    in_.clear();
    std::string abbrev;
    date::fields<std::chrono::nanoseconds> ignored;
    if (head_ && !read_head(text, *head_, r.fields, abbrev, r.offset, r.fraction_ns)) return false;
    // After a %f the rest gives no field, only offsets.
    auto& fields = head_ ? ignored : r.fields;
    if (split_) {
        date::from_stream(in_, offsets_[0].before.c_str(), fields, &abbrev, &r.offset);
        r.offset_at = text_.consumed();
        if (!in_.fail()) date::from_stream(in_, tail_.c_str(), ignored, &abbrev, &r.offset);
    } else if (!rest_.empty() || !head_) {
        date::from_stream(in_, rest_.c_str(), fields, &abbrev, &r.offset);
    }
    if (in_.fail()) return false;
    return in_.peek() == std::char_traits<char>::eof();
}

// Where the text read up to a conversion ends: the format before it consumes what the whole parse
// consumed.
std::size_t FormatReader::text_at(std::string_view text, const Checked& checked) {
    text_.reset(text);
    in_.clear();
    date::fields<std::chrono::nanoseconds> ignored;
    std::string abbrev;
    std::chrono::minutes offset{0};
    std::int64_t fraction_ns = 0;
    if (checked.after_fraction) read_head(text, *head_, ignored, abbrev, offset, fraction_ns);
    date::from_stream(in_, checked.before.c_str(), ignored, &abbrev, &offset);
    return text_.consumed();
}

// Whether each offset the library will read starts with the digits of its hours (two for %z, one
// for %Ez and %Oz) when it starts with '-'. Without them the library's %z reader negates its "no
// offset" value, the most negative count of minutes, which is undefined behaviour, so such a text is
// refused before the library reads it; the library fails on it in any case. The offsets are found in
// order, so the format before each holds only offsets already seen to have their digits.
bool FormatReader::offsets_have_digits(std::string_view text) {
    if (offsets_.empty() || !has_short_dash(text)) return true;
    for (const Checked& offset : offsets_) {
        // A reader that cuts the fraction out leaves the offsets after it to the reader of the rest.
        if (!readable_ && offset.after_fraction) break;
        const std::size_t at = text_at(text, offset);
        if (at >= text.size() || text[at] != '-') continue;
        const std::size_t hour_digits = offset.code.modifier != 0 ? 1 : 2;
        for (std::size_t k = 1; k <= hour_digits; ++k) {
            if (at + k >= text.size() || !is_digit(text[at + k])) return false;
        }
    }
    return true;
}

// The library takes numbers out of their range where they carry into a larger field: a day of the
// year (%j) or an ISO week (%V) past the end of its year moves into the next (2023-366 became
// 2023-01-01, pairing 2024's month and day with the year read; 2024-W60-1 a day of 2025), and the
// minutes of an offset (%z) are added whatever they are (+0199 as 2 h 39 min). So the fields are
// read again from the text and must be those of the date and offset read.
bool FormatReader::fields_in_range(std::string_view text, const Reading& r) {
    const auto& ymd = r.fields.ymd;
    if (doy_) {
        std::size_t at = text_at(text, *doy_);
        const auto day = (date::sys_days(ymd) - date::sys_days(ymd.year() / 1 / 1)).count() + 1;
        if (read_digits(text, at, doy_->code.width) != day) return false;
    }
    if (week_) {
        std::size_t at = text_at(text, *week_);
        const auto iso = datetime::iso_week(static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                                            static_cast<unsigned>(ymd.day()));
        if (read_digits(text, at, week_->code.width) != iso.week) return false;
    }
    for (std::size_t i = 0; i < offsets_.size(); ++i) {
        std::size_t at = i == 0 && split_ ? r.offset_at : text_at(text, offsets_[i]);
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        read_digits(text, at, 2);
        if (offsets_[i].code.modifier != 0 && at < text.size() && text[at] == ':') ++at;
        if (read_digits(text, at, 2).value_or(0) > 59) return false;
    }
    return true;
}

Result<std::int64_t> FormatReader::parse(std::string_view text) {
    if (is_missing_instant_text(text)) return NAT;
    if (has_nul_) return does_not_match(text, format_);
    if (fixed_) {
        if (auto instant = fixed_->read(text)) return *instant;
    }
    if (!offsets_have_digits(text)) return does_not_match(text, format_);
    if (!readable_) return parse_without_fraction(text);
    Reading reading;
    if (!read_fields(text, reading) || !reading.fields.ymd.ok()) return does_not_match(text, format_);
    const auto& f = reading.fields;
    if (!fields_in_range(text, reading)) return does_not_match(text, format_);
    // The fields reader keeps any number it read (25:00, 10:61); the library's time-point readers
    // refuse such a time of day, and so do we, rather than roll it into the next day or hour.
    if (f.has_tod && !f.tod.in_conventional_range()) return does_not_match(text, format_);
    // Likewise an offset of a day or more (+2500) is no UTC offset.
    if (std::chrono::abs(reading.offset) >= std::chrono::hours(24)) return does_not_match(text, format_);
    const std::int64_t days = date::sys_days(f.ymd).time_since_epoch().count();
    std::int64_t second_of_day = 0;
    std::int64_t nanos = 0;
    if (f.has_tod) {
        const auto tod = f.tod.to_duration();
        second_of_day = std::chrono::duration_cast<std::chrono::seconds>(tod).count();
        nanos = (tod - std::chrono::seconds(second_of_day)).count();
    }
    nanos += reading.fraction_ns;
    // An offset read by %z gives the instant it denotes.
    const std::int64_t offset = std::chrono::duration_cast<std::chrono::seconds>(reading.offset).count();
    auto instant = checked_instant(days, second_of_day, nanos, offset);
    if (!instant) return does_not_match(text, format_);
    return *instant;
}

// The fraction read after the format before it, then the text without the fraction (and its point)
// read with the format without the %f, and the fraction added to its instant.
Result<std::int64_t> FormatReader::parse_without_fraction(std::string_view text) {
    if (!without_fraction_) return does_not_match(text, format_);
    text_.reset(text);
    in_.clear();
    date::fields<std::chrono::nanoseconds> ignored;
    std::string abbrev;
    std::chrono::minutes offset{0};
    std::int64_t fraction_ns = 0;
    if (!read_head(text, locate_head_, ignored, abbrev, offset, fraction_ns)) return does_not_match(text, format_);
    cut_text_.assign(text.substr(0, cut_from_)).append(text.substr(cut_to_));
    if (util::trim_space(cut_text_).empty()) return does_not_match(text, format_);
    auto instant = without_fraction_->parse(cut_text_);
    std::int64_t out = 0;
    if (!instant || __builtin_add_overflow(*instant, fraction_ns, &out)) return does_not_match(text, format_);
    return out;
}

}  // namespace

Result<std::int64_t> parse_with_format(std::string_view text, const std::string& format) {
    return FormatReader{format}.parse(text);
}

Result<Column> to_datetime_with_format(const Column& column, std::string_view format) {
    const auto* d = column.as<StrData>();
    if (d == nullptr) internal_error("to_datetime_with_format: not a str column");
    const std::uint64_t n = d->strings.rows();
    FormatReader reader{std::string(format)};
    std::vector<std::int64_t> out(n, NAT);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (d->validity && !d->validity->get(i)) continue;
        auto v = reader.parse(d->strings.row(i));
        if (!v) return fail(std::move(v.error()));
        out[i] = *v;
    }
    return Column::from_datetime_ns(std::move(out));
}

}  // namespace sarnel::cast
