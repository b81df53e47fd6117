// The double-quoted literal of a text as messages show it: `"` and `\` escaped, \t \r \n, and every
// other non-printable code point as \u{hex}.
#pragma once

#include <string>
#include <string_view>

namespace sarnel::util {

std::string quoted(std::string_view text);
void append_quoted(std::string& out, std::string_view text);

// `\u{hex}` of the code point, lowercase digits without leading zeros.
void append_hex_escape(std::string& out, char32_t cp);

// Whether a code point is shown as itself inside a quoted literal.
bool is_printable(char32_t cp) noexcept;

}  // namespace sarnel::util
