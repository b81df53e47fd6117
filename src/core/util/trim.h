// Trimming of UTF-8 text by the Unicode White_Space property (not only ASCII blanks).
#pragma once

#include <string_view>

namespace sarnel::util {

bool is_unicode_space(char32_t cp) noexcept;

std::string_view trim_space(std::string_view text) noexcept;
std::string_view trim_space_start(std::string_view text) noexcept;
std::string_view trim_space_end(std::string_view text) noexcept;

}  // namespace sarnel::util
