#include "directive/text.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace sarnel::text {
namespace {

// from_chars reports overflow and underflow without a value; strtod in the "C" locale gives the
// correctly rounded infinity or zero (a user's LC_NUMERIC must not change how "0.5" reads).
double read_out_of_range(std::string_view s) {
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const std::string copy(s);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

std::optional<double> read_float_exact(std::string_view s) {
    double v = 0.0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ptr != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) return read_out_of_range(s);
    if (ec != std::errc()) return std::nullopt;
    return v;
}

bool starts_with_digit(std::string_view s) { return !s.empty() && s.front() >= '0' && s.front() <= '9'; }

}  // namespace

double read_decimal(std::string_view literal) {
    // The parser has checked the shape; from_chars accepts every such shape ("5.", ".5", "-.5").
    const auto v = read_float_exact(literal);
    return v ? *v : std::numeric_limits<double>::quiet_NaN();
}

std::optional<std::uint64_t> read_unsigned(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (!starts_with_digit(s)) return std::nullopt;
    std::uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::int64_t> read_signed(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!starts_with_digit(s)) return std::nullopt;
    // Read the magnitude unsigned so that -9223372036854775808 is accepted.
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > max_positive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max_positive + 1) return std::nullopt;
    if (magnitude == max_positive + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

std::optional<double> read_number(std::string_view s) {
    // from_chars takes no `+`; a `+` directly before another sign stays and fails the reading.
    if (s.size() > 1 && s.front() == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    return read_float_exact(s);
}

std::string number_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    // Whole values print as integers. From 2^63 in magnitude on they print in full too, as the
    // shortest digits that read back as v padded with zeros to the point (1e23 prints 1 and 23 zeros):
    // a saturated int64 would give two different numbers one text, and the text is the cached column's
    // name, so the second would read the first one's values.
    constexpr double two_63 = 9223372036854775808.0;
    // -0.0 keeps its sign for the same reason: close / -0.0 is -inf where close / 0 is inf.
    if (v == 0.0) return std::signbit(v) ? "-0" : "0";
    char buf[400];
    if (v - std::trunc(v) == 0.0) {
        if (v < two_63 && v >= -two_63) return std::to_string(static_cast<std::int64_t>(v));
        // d.ddde+X with X >= 19: the digits, then zeros up to X + 1 of them in all.
        const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        if (ec != std::errc()) return std::to_string(v);
        const std::string_view t(buf, static_cast<std::size_t>(end - buf));
        const std::size_t e = t.find('e');
        std::string out;
        for (const char ch : t.substr(0, e))
            if (ch != '.') out += ch;
        const int exponent = std::stoi(std::string(t.substr(e + 1)));
        const std::size_t digits = out.size() - (v < 0 ? 1 : 0);
        out.append(static_cast<std::size_t>(exponent) + 1 - digits, '0');
        return out;
    }
    // A fraction: the shortest decimal that reads back as v, in positional form (at most 324 digits
    // after the point, for the smallest double).
    const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return std::to_string(v);
    return std::string(buf, ptr);
}

}  // namespace sarnel::text
