// Lookback: rows of history a bound directive needs before its first value that no earlier row can
// change. The per-command arms live in the command table (commands.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "directive/types.h"

namespace sarnel::lookback {

// The command's own lookback, without its operands.
std::uint64_t command_lookback(std::string_view name, std::optional<std::string_view> sub,
                               std::span<const ArgValue> args);
// Argument i as Usize; anything else is a broken invariant of binding.
std::uint64_t usize_arg(std::span<const ArgValue> args, std::size_t i);

// Rows before the first value of a moving average of period n and moving-average type code t.
std::uint64_t ma_type_lookback(std::uint64_t n, std::uint64_t t);

// Saturating arithmetic: a huge period must never wrap to a small lookback.
constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}
// a - b, floored at 0.
constexpr std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// x - 1, floored at 0.
constexpr std::uint64_t dec(std::uint64_t x) { return sat_sub(x, 1); }

}  // namespace sarnel::lookback
