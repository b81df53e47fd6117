#include "core/util/float_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/error.h"

namespace sarnel::util {
namespace {

// The shortest round-trip digits come from the scientific form ("d.ddde+XX"); they are then written
// out positionally with zeros as needed. The fixed form of to_chars is not used: among texts of equal
// length it prefers the one nearest the value, so 1e23 would print as 99999999999999991611392.
template <class F>
void append_impl(std::string& out, F v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-inf" : "inf";
        return;
    }
    std::array<char, 64> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific);
    if (ec != std::errc{}) internal_error("float_text: buffer too small");
    const char* p = buf.data();
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    std::string digits;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits.push_back(*p);
    if (p == end) internal_error("float_text: no exponent in scientific form");
    int exponent = 0;
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, end, exponent);
    const int n = static_cast<int>(digits.size());
    if (exponent >= n - 1) {
        out += digits;
        out.append(static_cast<std::size_t>(exponent - (n - 1)), '0');
    } else if (exponent >= 0) {
        out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
}

}  // namespace

void append_float_text(std::string& out, double v) { append_impl(out, v); }
void append_float_text(std::string& out, float v) { append_impl(out, v); }

std::string float_text(double v) {
    std::string s;
    append_impl(s, v);
    return s;
}

std::string float_text(float v) {
    std::string s;
    append_impl(s, v);
    return s;
}

}  // namespace sarnel::util
