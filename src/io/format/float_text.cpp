#include "io/format/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace sarnel::format {

namespace {

// Room for any double in fixed notation with up to `decimals` digits after the point (309 digits
// before it at most), or in scientific notation with that many mantissa decimals.
std::size_t room(std::uint64_t decimals) { return 330 + static_cast<std::size_t>(decimals); }

template <class... Args>
void append_to_chars(std::string& out, std::size_t max_len, Args... args) {
    const std::size_t at = out.size();
    out.resize(at + max_len);
    auto [end, ec] = std::to_chars(out.data() + at, out.data() + out.size(), args...);
    if (ec != std::errc{}) internal_error("float text did not fit its buffer");
    out.resize(static_cast<std::size_t>(end - out.data()));
}

// Rewrites the exponent the library writes ("e+05", "e-07") from `from` on as "e5", "e-7".
void tidy_exponent(std::string& out, std::size_t from) {
    const std::size_t e = out.find('e', from);
    if (e == std::string::npos) return;
    std::size_t i = e + 1;
    std::string digits;
    bool neg = false;
    if (i < out.size() && (out[i] == '+' || out[i] == '-')) neg = out[i++] == '-';
    while (i + 1 < out.size() && out[i] == '0') ++i;
    digits.assign(out, i, std::string::npos);
    out.resize(e + 1);
    if (neg) out += '-';
    out += digits;
}

// One conversion to the shortest scientific digits, laid out as the writer wants them. For decimal
// exponents below 16 the shortest fixed text has the same digits, as both choose the fewest
// digits that read back from the same candidates, except where fixed notation must pad the
// digits with zeros before the point (handled below).
template <class T>
char* write_shortest_impl(char* p, T x) {
    if (std::isnan(x)) {
        std::memcpy(p, "nan", 3);
        return p + 3;
    }
    if (std::isinf(x)) {
        if (x < 0) *p++ = '-';
        std::memcpy(p, "inf", 3);
        return p + 3;
    }
    char sci[40];
    const auto [end, ec] = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    if (ec != std::errc{}) internal_error("float text did not fit its buffer");
    // sci: [-]d[.ddd]e(+|-)dd[d], the exponent at least two digits.
    const char* s = sci;
    if (*s == '-') *p++ = *s++;
    const char* e = end[-4] == 'e' ? end - 4 : end - 5;
    int magnitude = (e[2] - '0') * 10 + (e[3] - '0');
    if (e + 5 == end) magnitude = magnitude * 10 + (e[4] - '0');
    const bool negative_exponent = e[1] == '-';
    const int exp = negative_exponent ? -magnitude : magnitude;
    const char* fraction = s + 2;  // the digits after the first, when there is a point
    const auto decimals = static_cast<std::size_t>(s[1] == '.' ? e - fraction : 0);
    if (x != 0 && (exp >= 16 || exp < -4)) {
        // The mantissa as written, then the exponent without its plus sign or leading zeros.
        std::memcpy(p, s, static_cast<std::size_t>(e - s));
        p += e - s;
        *p++ = 'e';
        if (negative_exponent) *p++ = '-';
        if (magnitude >= 100) *p++ = static_cast<char>('0' + magnitude / 100);
        if (magnitude >= 10) *p++ = static_cast<char>('0' + magnitude / 10 % 10);
        *p++ = static_cast<char>('0' + magnitude % 10);
        return p;
    }
    if (exp < 0) {
        // 0.000ddd
        *p++ = '0';
        *p++ = '.';
        for (int z = -1; z > exp; --z) *p++ = '0';
        *p++ = s[0];
        std::memcpy(p, fraction, decimals);
        return p + decimals;
    }
    const auto whole = static_cast<std::size_t>(exp);  // digits before the point after the first
    if (decimals < whole && std::trunc(x) == x) {
        // Fixed notation chooses, among the shortest texts that read back, the one nearest the
        // value: a whole value's own digits rather than the short digits followed by zeros.
        p = std::to_chars(p, p + 24, static_cast<std::int64_t>(std::fabs(static_cast<double>(x)))).ptr;
        std::memcpy(p, ".0", 2);
        return p + 2;
    }
    *p++ = s[0];
    if (decimals <= whole) {
        std::memcpy(p, fraction, decimals);
        p += decimals;
        for (std::size_t z = decimals; z < whole; ++z) *p++ = '0';
        std::memcpy(p, ".0", 2);
        return p + 2;
    }
    std::memcpy(p, fraction, whole);
    p += whole;
    *p++ = '.';
    std::memcpy(p, fraction + whole, decimals - whole);
    return p + (decimals - whole);
}

template <class T>
void append_shortest_impl(std::string& out, T x) {
    char buf[kMaxShortestText];
    out.append(buf, write_shortest_impl(buf, x));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<FloatFormat> parse_float_format(std::string_view text) {
    auto refuse = [&] { return fail(CoreError::value("unsupported float_format \"" + std::string(text) + "\"")); };
    if (text.size() < 2 || text.front() != '%') return refuse();
    const char conversion = text.back();
    if (conversion != 'e' && conversion != 'f' && conversion != 'g') return refuse();
    std::string_view spec = text.substr(1, text.size() - 2);
    FloatFormat format{conversion, std::nullopt};
    if (spec.empty()) return format;
    if (spec.front() != '.') return refuse();
    spec.remove_prefix(1);
    if (!spec.empty() && spec.front() == '+') spec.remove_prefix(1);
    if (spec.empty() || !std::all_of(spec.begin(), spec.end(), is_digit)) return refuse();
    std::uint64_t precision = 0;
    auto [ptr, ec] = std::from_chars(spec.data(), spec.data() + spec.size(), precision);
    if (ec != std::errc{} || ptr != spec.data() + spec.size()) return refuse();
    if (precision > kMaxFloatPrecision) {
        return fail(CoreError::value("float_format precision " + std::to_string(precision) + " is above the limit of " +
                                     std::to_string(kMaxFloatPrecision)));
    }
    format.precision = precision;
    return format;
}

char* write_shortest(char* p, double x) { return write_shortest_impl(p, x); }
char* write_shortest(char* p, float x) { return write_shortest_impl(p, x); }
void append_shortest(std::string& out, double x) { append_shortest_impl(out, x); }

// An empty slot holds a NaN pattern that no cell looks up (NaN cells are missing); a lookup of
// it would still only copy "nan" stored below.
ShortestTextCache::ShortestTextCache() : entries_(std::make_unique<Entry[]>(std::size_t{1} << kBits)) {
    for (std::size_t i = 0; i < (std::size_t{1} << kBits); ++i) {
        Entry& e = entries_[i];
        e.bits = 0x7FF8DEADBEEF0001ULL;
        e.size = 3;
        std::memcpy(e.text, "nan", 3);
    }
}

char* ShortestTextCache::miss(Entry& e, char* p, double x, std::uint64_t bits) {
    // Kept only where at least one value in four was found.
    if (++misses_ == kTrial) bypass_ = hits_ < (hits_ + misses_) / 4;
    char* end = write_shortest(p, x);
    const auto size = static_cast<std::size_t>(end - p);
    if (size <= sizeof e.text) {
        e.bits = bits;
        e.size = static_cast<std::uint8_t>(size);
        std::memcpy(e.text, p, size);
    }
    return end;
}
void append_shortest(std::string& out, float x) { append_shortest_impl(out, x); }

void append_fixed(std::string& out, double x, int decimals) {
    append_to_chars(out, room(static_cast<std::uint64_t>(decimals)), x, std::chars_format::fixed, decimals);
}

void append_float_spec(std::string& out, double x, const FloatFormat& format) {
    const std::uint64_t p = std::min(format.precision.value_or(6), kMaxFloatPrecision);
    switch (format.conversion) {
        case 'e': {
            const std::size_t at = out.size();
            if (format.precision) {
                append_to_chars(out, room(p), x, std::chars_format::scientific, static_cast<int>(p));
            } else {
                append_to_chars(out, 64, x, std::chars_format::scientific);
            }
            tidy_exponent(out, at);
            return;
        }
        case 'g':
            if (!format.precision) {
                append_shortest(out, x);
                return;
            }
            [[fallthrough]];
        default:
            append_to_chars(out, room(p), x, std::chars_format::fixed, static_cast<int>(p));
            return;
    }
}

std::string format_float_spec(double x, const FloatFormat& format) {
    std::string out;
    append_float_spec(out, x, format);
    return out;
}

int float_precision(std::span<const double> values) {
    int p = 1;
    char buf[400];
    for (const double v : values) {
        if (!std::isfinite(v)) continue;
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
        if (ec != std::errc{}) continue;
        int decimals = 6;
        while (decimals > 0 && end[-1] == '0') {
            --end;
            --decimals;
        }
        p = std::max(p, decimals);
        if (p == 6) break;
    }
    return p;
}

}  // namespace sarnel::format
