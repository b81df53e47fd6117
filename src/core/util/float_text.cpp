#include "core/util/float_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/error.h"

namespace sarnel::util {
namespace {

// The longest fixed-notation shortest form of a double is the smallest subnormal: "0." followed by
// 323 zeros and a digit, plus a sign. 400 leaves room.
constexpr std::size_t kMaxFixedChars = 400;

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
    std::array<char, kMaxFixedChars> buf;
    auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed);
    if (ec != std::errc{}) internal_error("float_text: buffer too small");
    out.append(buf.data(), end);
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
