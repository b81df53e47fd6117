#include "io/format/float_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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

// The decimal exponent of a scientific text written from `from` on.
int exponent_of(const std::string& out, std::size_t from) {
    const std::size_t e = out.find('e', from);
    int v = 0;
    std::from_chars(out.data() + e + 1 + (out[e + 1] == '+' ? 1 : 0), out.data() + out.size(), v);
    return v;
}

template <class T>
void append_shortest_impl(std::string& out, T x) {
    if (std::isnan(x)) {
        out += "nan";
        return;
    }
    if (std::isinf(x)) {
        out += x < 0 ? "-inf" : "inf";
        return;
    }
    const std::size_t at = out.size();
    append_to_chars(out, 64, x, std::chars_format::scientific);
    const int exp = exponent_of(out, at);
    if (x != 0 && (exp >= 16 || exp < -4)) {
        tidy_exponent(out, at);
        return;
    }
    out.resize(at);
    append_to_chars(out, 64, x, std::chars_format::fixed);
    if (out.find('.', at) == std::string::npos) out += ".0";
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

void append_shortest(std::string& out, double x) { append_shortest_impl(out, x); }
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
