// Operators and the numeric scalar of column arithmetic, comparison and extremes.
#pragma once

#include <cstdint>
#include <limits>

namespace sarnel {

enum class ArithOp : std::uint8_t { Add = 0, Subtract = 1, Multiply = 2 };

// The system's own numbering, not the interpreter's rich-comparison codes.
enum class CompareOp : std::uint8_t { Eq = 0, Ne = 1, Lt = 2, Le = 3, Gt = 4, Ge = 5 };

// A numeric scalar that keeps a column's element type. Its tags are not the column kind numbers.
struct NumScalar {
    enum class Tag : std::uint8_t { F64 = 0, F32 = 1, I64 = 2, I32 = 3, Bool = 4 };

    Tag tag = Tag::F64;
    union {
        double f64;
        float f32;
        std::int64_t i64;
        std::int32_t i32;
        std::uint8_t b;
    };

    NumScalar() : f64(std::numeric_limits<double>::quiet_NaN()) {}
    static NumScalar from_f64(double v) { NumScalar s; s.tag = Tag::F64; s.f64 = v; return s; }
    static NumScalar from_f32(float v) { NumScalar s; s.tag = Tag::F32; s.f32 = v; return s; }
    static NumScalar from_i64(std::int64_t v) { NumScalar s; s.tag = Tag::I64; s.i64 = v; return s; }
    static NumScalar from_i32(std::int32_t v) { NumScalar s; s.tag = Tag::I32; s.i32 = v; return s; }
    static NumScalar from_bool(bool v) { NumScalar s; s.tag = Tag::Bool; s.b = v ? 1 : 0; return s; }
};

}  // namespace sarnel
