// The values an element-wise kernel reads from one operand, and the loops that run over them two
// rows at a time (write_f64 four as well). Internal to the column kernels (core/column/*.cpp).
//
// Two-row blocks are written with the compiler's vector types: each lane performs exactly the IEEE
// operation the scalar code would, so results are identical bit for bit to a row-by-row loop.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/column.h"
#include "core/column/elementwise.h"
#include "core/column/widen.h"
#include "core/util/cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Loops that round to integers are built twice, with and without the SSE4.1 rounding instruction
// (exact, the same result as the library call), and the loader picks the one the processor runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_ROUNDING_LOOP [[gnu::target_clones("sse4.1", "default")]]
#else
#define SARNEL_ROUNDING_LOOP
#endif

// Loops that convert between element types are built three times, with the AVX-512 conversions
// (the same result as the scalar ones, eight rows at a time), with AVX2 and with the baseline, and
// the loader picks the one the processor runs.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_WIDEN_LOOP [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"), gnu::flatten]]
#else
#define SARNEL_WIDEN_LOOP
#endif

// Loops whose AVX-512 build keeps whole vectors of eight wide rows (convert_rows), while narrower
// processors run a build of 16-byte steps packed to bytes (truth_bytes), which GCC lowers well where
// it splits the wide vectors lane by lane. util::has_x86_64_v4() picks one at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define SARNEL_WIDE_LANES_LOOP [[gnu::target("arch=x86-64-v4"), gnu::flatten]]
#define SARNEL_NARROW_LANES_LOOP [[gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten]]
#else
#define SARNEL_WIDE_LANES_LOOP
#define SARNEL_NARROW_LANES_LOOP
#endif

namespace sarnel::ops::lanes {

using F64x2 = double __attribute__((vector_size(16)));
using I64x2 = std::int64_t __attribute__((vector_size(16)));

inline F64x2 load2(const double* p) noexcept {
    F64x2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store2(double* p, F64x2 v) noexcept { std::memcpy(p, &v, sizeof v); }
inline F64x2 splat2(double v) noexcept { return F64x2{v, v}; }

// Four float32 rows; each lane performs exactly the IEEE operation of the scalar code.
using F32x4 = float __attribute__((vector_size(16)));
using I32x4 = std::int32_t __attribute__((vector_size(16)));

inline F32x4 load4(const float* p) noexcept {
    F32x4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, F32x4 v) noexcept { std::memcpy(p, &v, sizeof v); }

// Asks for the line `bytes` past p ahead of its reading; a hint only, which never faults, so the
// address may lie past the end of the data (computed as an integer, not as a pointer).
inline void prefetch_ahead(const void* p, std::uintptr_t bytes) noexcept {
    __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(p) + bytes));
}

// How far ahead a pass reading its input in order asks for it: the hardware's own prefetch is left
// behind on some machines (virtual ones), and the reads then wait on memory.
inline constexpr std::uintptr_t kReadAhead = 2048;

// W values of T in one of the compiler's vector types: declared in a class template, where the
// vector keeps its size over a dependent element type.
template <std::size_t W, class T>
struct VectorOf {
    typedef T type __attribute__((vector_size(W * sizeof(T))));
};

// How convert_rows reads each value: as the scalar cast converts it, as its truth 0 or 1 (true where
// not zero, so NaN and NaT are true), or as the truth's negation.
enum class Read { Value, Truth, Falsity };

// Rows of From as To, for i < n: W rows a step loaded as one vector and converted lane by lane, then
// the rest one by one, each value read as R says; each lane is the scalar conversion, so the bits
// are those of a row-by-row loop. With ReadAhead the input of later rows is asked for once per line.
template <std::size_t W, Read R, bool ReadAhead = false, class From, class To>
inline void convert_rows(const From* __restrict in, To* __restrict out, std::size_t n) {
    using In = typename VectorOf<W, From>::type;
    using Out = typename VectorOf<W, To>::type;
    auto holds = [](auto v) {  // all-ones lanes where the truth (or its negation) holds
        if constexpr (R == Read::Falsity) {
            return v == 0;
        } else {
            return v != 0;
        }
    };
    std::size_t i = 0;
    for (; i + W <= n; i += W) {
        if constexpr (ReadAhead) {
            if (i % (64 / sizeof(From)) == 0) prefetch_ahead(in + i, kReadAhead);
        }
        In v;
        std::memcpy(&v, in + i, sizeof v);
        Out w;
        if constexpr (R == Read::Value) {
            w = __builtin_convertvector(v, Out);
        } else if constexpr (std::is_floating_point_v<To>) {
            // Through int32 lanes, which the processor converts to floats whole (bytes it would not).
            w = __builtin_convertvector(__builtin_convertvector(holds(v) & 1, typename VectorOf<W, std::int32_t>::type), Out);
        } else if constexpr (sizeof(To) < sizeof(From)) {
            w = __builtin_convertvector(holds(v), Out) & 1;  // all-ones lanes narrowed first, then masked
        } else {
            w = __builtin_convertvector(holds(v) & 1, Out);
        }
        std::memcpy(out + i, &w, sizeof w);
    }
    for (; i < n; ++i) {
        if constexpr (R == Read::Value) {
            out[i] = static_cast<To>(in[i]);
        } else if constexpr (std::is_floating_point_v<To>) {
            out[i] = widen_one(static_cast<std::uint8_t>(holds(in[i])));  // a float truth with no branch
        } else {
            out[i] = holds(in[i]) ? To{1} : To{0};
        }
    }
}

// Each row's truth (or with Falsity its negation) as a byte 0 or 1, for rows wider than a byte:
// sixteen rows a step, each 16-byte vector compared lane by lane with 0 as the scalar code compares
// (so NaN is true and -0.0 false), the all-ones lanes narrowed by saturating packs, then masked
// with 1; the rest one by one.
template <Read R, class From>
inline void truth_bytes(const From* __restrict in, std::uint8_t* __restrict out, std::size_t n) {
    static_assert(R != Read::Value && sizeof(From) > 1);
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t L = 16 / sizeof(From);
    using V = typename VectorOf<L, From>::type;
    auto holds = [](V v) {
        if constexpr (R == Read::Falsity) {
            return v == 0;
        } else {
            return v != 0;
        }
    };
    auto bits = [](auto m) {
        __m128i r;
        std::memcpy(&r, &m, sizeof r);
        return r;
    };
    // Rows j..j+3 as four int32 lanes, all ones where the truth holds.
    auto four = [&](std::size_t j) -> __m128i {
        V a;
        std::memcpy(&a, in + j, sizeof a);
        if constexpr (sizeof(From) == 8) {
            V b;
            std::memcpy(&b, in + j + 2, sizeof b);
            return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(bits(holds(a))), _mm_castsi128_ps(bits(holds(b))),
                                                   _MM_SHUFFLE(2, 0, 2, 0)));
        } else {
            static_assert(sizeof(From) == 4);
            return bits(holds(a));
        }
    };
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        const __m128i lo = _mm_packs_epi32(four(i), four(i + 4));
        const __m128i hi = _mm_packs_epi32(four(i + 8), four(i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_and_si128(_mm_packs_epi16(lo, hi), one));
    }
#endif
    for (; i < n; ++i) {
        if constexpr (R == Read::Falsity) {
            out[i] = in[i] == 0 ? 1 : 0;
        } else {
            out[i] = in[i] != 0 ? 1 : 0;
        }
    }
}

// out[i] for i < n: W rows at a time from vec(i) (rows i .. i + W - 1 as one vector: two rows in
// 16 bytes, or four in 32 for a kernel built for 256-bit registers), the rest from one(i), which
// gives the same bits; ahead(i) asks for the input of later rows, once per eight. A result that
// ops::stream_writes calls large (`touched` bytes read and written) is stored around the caches, 16
// bytes a store, after a first row alone when out is not 16-byte aligned.
template <class Vec, class One, class Ahead>
inline void write_f64(double* __restrict out, std::size_t n, std::uint64_t touched, Vec vec, One one, Ahead ahead) {
    using V = decltype(vec(std::size_t{0}));
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    static_assert(W == 2 || W == 4);
    const auto store = [](double* p, V v) { std::memcpy(p, &v, sizeof v); };
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto stream = [](double* p, V v) {
        if constexpr (W == 2) {
            _mm_stream_pd(p, v);
        } else {
            _mm_stream_pd(p, F64x2{v[0], v[1]});
            _mm_stream_pd(p + 2, F64x2{v[2], v[3]});
        }
    };
    if (n >= 32 && stream_writes(touched, std::uint64_t{n} * sizeof(double))) {
        if (reinterpret_cast<std::uintptr_t>(out) % 16 != 0) {
            out[0] = one(0);
            i = 1;
        }
        for (; i + 8 <= n; i += 8) {
            ahead(i);
            for (std::size_t k = 0; k < 8; k += W) stream(out + i + k, vec(i + k));
        }
        for (; i + W <= n; i += W) stream(out + i, vec(i));
        _mm_sfence();
    }
#endif
    for (; i + 8 <= n; i += 8) {
        ahead(i);
        for (std::size_t k = 0; k < 8; k += W) store(out + i + k, vec(i + k));
    }
    for (; i + W <= n; i += W) store(out + i, vec(i));
    for (; i < n; ++i) out[i] = one(i);
}

// Two comparison lanes (all bits set where true) as two bytes 0 or 1.
inline void store_mask2(std::uint8_t* p, I64x2 m) noexcept {
    p[0] = static_cast<std::uint8_t>(m[0] & 1);
    p[1] = static_cast<std::uint8_t>(m[1] & 1);
}

// One operand's values as T: read in place, converted into a buffer of their own, or one constant.
template <class T>
struct Lanes {
    const T* data = nullptr;  // null: `constant` stands for every row
    T constant{};
    Buffer<T> owned;

    Lanes() = default;
    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;
    Lanes(Lanes&& o) noexcept : data(o.data), constant(o.constant), owned(std::move(o.owned)) {
        if (!owned.empty()) data = owned.data();
    }
    Lanes& operator=(Lanes&& o) noexcept {
        data = o.data;
        constant = o.constant;
        owned = std::move(o.owned);
        if (!owned.empty()) data = owned.data();
        return *this;
    }

    static Lanes in_place(const T* p) {
        Lanes l;
        l.data = p;
        return l;
    }
    static Lanes of(Buffer<T> b) {
        Lanes l;
        l.owned = std::move(b);
        l.data = l.owned.data();
        return l;
    }
    static Lanes of(std::vector<T> v) { return of(Buffer<T>(std::move(v))); }
    static Lanes of_constant(T v) {
        Lanes l;
        l.constant = v;
        return l;
    }
    T at(std::size_t i) const noexcept { return data ? data[i] : constant; }
};

// Row 0 of a one-row operand as a float (missing NaN, the way Column::to_f64_values reads it).
inline double first_f64(const Column& c) {
    if (c.len() == 0 || !c.is_valid(0)) return std::numeric_limits<double>::quiet_NaN();
    return c.value_f64_at(0);
}

// Float64 values of an operand: a float64 column in place, any other converted (missing NaN) into a
// fresh buffer, which is neither zeroed first nor (when large) faulted in anew.
inline Lanes<double> f64_lanes(Operand o) {
    if (o.broadcast) return Lanes<double>::of_constant(first_f64(o.column));
    if (const auto* d = o.column.as<F64Data>()) return Lanes<double>::in_place(d->values.data());
    return Lanes<double>::of(o.column.f64_buffer());
}

// Sixteen bytes of T's unsigned type, for integer kernels whose arithmetic wraps. Spelled out per
// type: a vector type over a dependent element type loses its size.
template <class T>
struct UnsignedLanes;
template <>
struct UnsignedLanes<std::int64_t> {
    using type = std::uint64_t __attribute__((vector_size(16)));
};
template <>
struct UnsignedLanes<std::int32_t> {
    using type = std::uint32_t __attribute__((vector_size(16)));
};
template <>
struct UnsignedLanes<std::uint8_t> {
    using type = std::uint8_t __attribute__((vector_size(16)));
};

// out[i] = f(a[i], b[i]) for i < n; f is called with doubles or with two-lane vectors.
template <class F>
inline void zip_f64(double* __restrict out, const Lanes<double>& a, const Lanes<double>& b, std::size_t n, F f) {
    const std::uint64_t touched = std::uint64_t{n} * sizeof(double) * ((a.data ? 1 : 0) + (b.data ? 1 : 0) + 1);
    if (a.data && b.data) {
        const double* __restrict x = a.data;
        const double* __restrict y = b.data;
        write_f64(
            out, n, touched, [&](std::size_t i) { return f(load2(x + i), load2(y + i)); },
            [&](std::size_t i) { return f(x[i], y[i]); },
            [&](std::size_t i) {
                prefetch_ahead(x + i, kReadAhead);
                prefetch_ahead(y + i, kReadAhead);
            });
    } else if (a.data) {
        const double* __restrict x = a.data;
        const double c = b.constant;
        const F64x2 cv = splat2(c);
        write_f64(
            out, n, touched, [&](std::size_t i) { return f(load2(x + i), cv); }, [&](std::size_t i) { return f(x[i], c); },
            [&](std::size_t i) { prefetch_ahead(x + i, kReadAhead); });
    } else if (b.data) {
        const double* __restrict y = b.data;
        const double c = a.constant;
        const F64x2 cv = splat2(c);
        write_f64(
            out, n, touched, [&](std::size_t i) { return f(cv, load2(y + i)); }, [&](std::size_t i) { return f(c, y[i]); },
            [&](std::size_t i) { prefetch_ahead(y + i, kReadAhead); });
    } else {
        const double v = f(a.constant, b.constant);
        for (std::size_t i = 0; i < n; ++i) out[i] = v;
    }
}

// out[i] = f(a[i]) for i < n, f called with doubles or two-lane vectors.
template <class F>
inline void map_f64(double* __restrict out, const double* __restrict a, std::size_t n, F f) {
    write_f64(
        out, n, std::uint64_t{n} * 2 * sizeof(double), [&](std::size_t i) { return f(load2(a + i)); },
        [&](std::size_t i) { return f(a[i]); }, [&](std::size_t i) { prefetch_ahead(a + i, kReadAhead); });
}

// out[i] = f(a[i], b[i]) for bytes, f called with bytes or W-lane vectors (W 16 or 32; comparisons
// give all-ones lanes, so f masks its result with 1), four vectors a step. Under SARNEL_WIDEN_LOOP,
// W = 32 is one AVX2 instruction a vector in the x86-64-v3 build and two SSE2 ones in the baseline.
// No reads are asked for ahead: at a byte a row the processor's own prefetch keeps up, and the
// hints cost as much as they saved.
template <std::size_t W = 16, class F>
inline void zip_bytes(std::uint8_t* __restrict out, const Lanes<std::uint8_t>& a, const Lanes<std::uint8_t>& b,
                      std::size_t n, F f) {
    static_assert(W == 16 || W == 32);
    using V = typename VectorOf<W, std::uint8_t>::type;
    std::size_t i = 0;
    const V ca = V{} + a.constant, cb = V{} + b.constant;
    const std::uint8_t* __restrict x = a.data;
    const std::uint8_t* __restrict y = b.data;
    auto load = [](const std::uint8_t* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    auto store = [](std::uint8_t* p, auto v) {
        static_assert(sizeof(v) == W);
        std::memcpy(p, &v, sizeof v);
    };
    auto line = [&](auto get_a, auto get_b) {
        for (; i + 4 * W <= n; i += 4 * W) {
            for (std::size_t k = 0; k < 4 * W; k += W) store(out + i + k, f(get_a(i + k), get_b(i + k)));
        }
        for (; i + W <= n; i += W) store(out + i, f(get_a(i), get_b(i)));
    };
    auto row_a = [x, load](std::size_t j) { return load(x + j); };
    auto row_b = [y, load](std::size_t j) { return load(y + j); };
    if (a.data && b.data) {
        line(row_a, row_b);
    } else if (a.data) {
        line(row_a, [cb](std::size_t) { return cb; });
    } else if (b.data) {
        line([ca](std::size_t) { return ca; }, row_b);
    }
    for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(f(a.at(i), b.at(i)));
}

// A column from a fresh float64 buffer.
inline Column f64_column(Buffer<double> values) { return Column(F64Data{std::move(values)}); }

}  // namespace sarnel::ops::lanes
