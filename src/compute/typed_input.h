// Kernel inputs read as they are stored. A column of integers, float32 or bools that a kernel reads
// as float64 is converted element by element where the kernel loads it (widen_one, the conversion a
// float64 image of the column holds), so the kernel's result is the one it gives over that image
// without the image: at a million rows, writing an image and reading it back costs as much as a
// simple kernel, while a conversion in the kernel's own loop waits on nothing.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <span>
#include <utility>
#include <variant>

#include "core/column/widen.h"
#include "core/error.h"

namespace sarnel::kernels {

// A contiguous input: float64 values, or int64, int32, float32 or bool (one byte, 0 or not) values
// read as float64.
using InputSpan = std::variant<std::span<const double>, std::span<const std::int64_t>,
                               std::span<const std::int32_t>, std::span<const float>,
                               std::span<const std::uint8_t>>;

inline std::size_t input_len(const InputSpan& s) noexcept {
    return std::visit([](auto v) { return v.size(); }, s);
}

// The rows every input holds: the shortest input's length.
template <class... Rest>
    requires(std::same_as<Rest, InputSpan> && ...)
std::size_t common_input_len(const InputSpan& first, const Rest&... rest) noexcept {
    return std::min({input_len(first), input_len(rest)...});
}

// Elements of another type read as float64 through a pointer-like view: x[i], x + k and x - k as
// over a `const double*`.
template <class T>
struct Widened {
    const T* p;
    double operator[](std::size_t i) const noexcept { return widen_one(p[i]); }
    Widened operator+(std::size_t k) const noexcept { return {p + k}; }
    Widened operator-(std::size_t k) const noexcept { return {p - k}; }
};

// N consecutive rows from a reader as a vector V of N doubles, each the value x[i] reads: float64
// values as they are, others widened (a vector conversion where the kind has one; it rounds each
// lane as the scalar conversion does).
template <class V>
inline V load_rows(const double* p) noexcept {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class T>
inline V load_rows(Widened<T> x) noexcept {
    constexpr std::size_t N = sizeof(V) / sizeof(double);
    if constexpr (std::is_same_v<T, std::uint8_t> && std::endian::native == std::endian::little) {
        // widen_one's bits (1.0 masked by the truth) for the N bytes at once: byte k of the loaded word
        // shifted down into lane k, tested, and the mask laid over the bits of 1.0.
        using Bits = decltype(V{} < V{});  // N lanes of int64
        std::uint64_t word = 0;
        std::memcpy(&word, x.p, N);
        Bits shift;
        for (std::size_t k = 0; k < N; ++k) shift[k] = static_cast<std::int64_t>(8 * k);
        const Bits bytes = ((Bits{} + static_cast<std::int64_t>(word)) >> shift) & 0xFF;
        return reinterpret_cast<V>((bytes != 0) & (Bits{} + std::int64_t{0x3FF0000000000000}));
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        V v;
        for (std::size_t k = 0; k < N; ++k) v[k] = x[k];
        return v;
    } else {
        T __attribute__((vector_size(N * sizeof(T)))) v;
        std::memcpy(&v, x.p, sizeof v);
        return __builtin_convertvector(v, V);
    }
}

// x[0 .. count) widened into dst, four rows per vector conversion.
template <class T>
inline void widen_rows(Widened<T> x, std::size_t count, double* dst) noexcept {
    using V = double __attribute__((vector_size(32)));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const V v = load_rows<V>(x + i);
        std::memcpy(dst + i, &v, sizeof v);
    }
    for (; i < count; ++i) dst[i] = x[i];
}

// Where a reader's row 0 is stored, to ask memory for rows ahead of the reading.
inline const void* address_of(const double* p) noexcept { return p; }
template <class T>
inline const void* address_of(Widened<T> x) noexcept {
    return x.p;
}

// The first row among `len` rows of a reader that holds a value (not NaN), or `len` when none does.
template <class X>
std::size_t first_valid(X x, std::size_t len) noexcept {
    std::size_t f = 0;
    while (f < len && std::isnan(x[f])) ++f;
    return f;
}
inline std::size_t first_valid(std::span<const double> x) noexcept { return first_valid(x.data(), x.size()); }

// What a kernel reads an input through: float64 values through their pointer, others widened.
template <class T>
auto reader_of(std::span<const T> s) noexcept {
    if constexpr (std::is_same_v<T, double>) {
        return s.data();
    } else {
        return Widened<T>{s.data()};
    }
}

// f(span) with the input's own span. A switch of direct calls rather than std::visit's table of
// function pointers: a kernel built for several processors (target_clones) then inlines f into each
// of its builds, where a called function would be built for the baseline alone.
template <class F>
decltype(auto) visit_input(const InputSpan& x, F&& f) {
    switch (x.index()) {
        case 1: return f(*std::get_if<1>(&x));
        case 2: return f(*std::get_if<2>(&x));
        case 3: return f(*std::get_if<3>(&x));
        case 4: return f(*std::get_if<4>(&x));
        default: return f(*std::get_if<0>(&x));
    }
}

// f(reader_of(x), x.size()) for the one input, whatever its kind.
template <class F>
decltype(auto) with_reader(const InputSpan& x, F&& f) {
    return visit_input(x, [&](auto v) -> decltype(auto) { return f(reader_of(v), v.size()); });
}

// f(reader...) when every input is of one kind, so that a kernel of several inputs is built once per
// kind rather than once per mix; nothing for a mix (its inputs are then converted).
template <class F, class... Spans>
auto with_same_readers(F&& f, const InputSpan& first, const Spans&... rest)
    -> std::optional<decltype(f(reader_of(std::get<0>(first)), reader_of(std::get<0>(rest))...))> {
    if (((rest.index() != first.index()) || ...)) return std::nullopt;
    return visit_input(first, [&](auto v) {
        using S = decltype(v);
        return std::optional(f(reader_of(v), reader_of(std::get<S>(rest))...));
    });
}

// What a kernel built for inputs of one kind (with_same_readers) gives over float64 inputs: always a
// result, so that the float64 entry of a kernel can be a call of its stored-input form.
template <class T>
T of_one_kind(std::optional<T> r) {
    if (!r) internal_error("internal error: a kernel over inputs of one kind gave nothing");
    return std::move(*r);
}

// f(price readers..., volume reader) when the prices are of one kind and that kind is float64 or the
// volume's: float64 prices with any volume, or all of one kind. Nothing for other mixes.
template <class F>
auto with_price_volume_readers(F&& f, const InputSpan& h, const InputSpan& l, const InputSpan& c,
                               const InputSpan& v)
    -> std::optional<decltype(f(reader_of(std::get<0>(h)), reader_of(std::get<0>(l)), reader_of(std::get<0>(c)),
                                reader_of(std::get<0>(v))))> {
    if (l.index() != h.index() || c.index() != h.index()) return std::nullopt;
    if (h.index() == v.index()) return with_same_readers(f, h, l, c, v);
    if (h.index() != 0) return std::nullopt;
    return visit_input(v, [&](auto vol) {
        return std::optional(f(std::get<0>(h).data(), std::get<0>(l).data(), std::get<0>(c).data(), reader_of(vol)));
    });
}

}  // namespace sarnel::kernels
