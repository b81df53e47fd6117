// The element-wise math methods (always float64) and `round` (dtype kept).
#include <array>
#include <limits>

#include "core/column/elementwise.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/series.h"

namespace sarnel::series_transform {

using glue::PyResult;
using glue::Ref;

namespace {

// The function is a template argument, so each entry of the method table gets its own plain
// function and needs no state to tell acos from tanh. Rows keep their places, which is why the
// name and index carry over unchanged.
template <ops::MathFn Fn>
PyResult<Ref> math_method(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        auto column = ops::math(s.column, Fn);
        // The core layer reports failure with its own error type, which has to be turned into a
        // Python exception before it can leave the method.
        if (!column) return std::unexpected(glue::to_exception(std::move(column.error())));
        return series::wrap(SeriesRecord{std::move(*column), s.name, s.index});
    });
}

constexpr std::string_view round_params[] = {"decimals"};
// No positional is marked as required, so round() without arguments is accepted and its slot
// arrives as null.
constexpr glue::ArgSpec round_spec{.class_name = "Series", .name = "round", .positional = round_params};

// Parses and range-checks `decimals` before touching the series, then lets the column do the
// rounding. An omitted argument leaves the 0 set below, which rounds to whole numbers.
PyResult<Ref> round(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = round_spec.parse(call, args); !r) return error_of(r);
    std::int32_t decimals = 0;
    if (args[0] != nullptr) {
        auto v = glue::argument("decimals", glue::extract_i64(args[0]));
        if (!v) return error_of(v);
        // The value is read as 64 bits and checked before it is narrowed: 3000000000 fits an
        // int64, but cast to 32 bits it would wrap to -1294967296 and round to a wildly different
        // place.
        if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
            return glue::overflow_error("argument 'decimals': value does not fit a signed 32-bit integer");
        decimals = static_cast<std::int32_t>(*v);
    }
    return py::Series::with_ref(self, [decimals](const SeriesRecord& s) -> PyResult<Ref> {
        auto column = s.column.round(decimals);
        if (!column) return std::unexpected(glue::to_exception(std::move(column.error())));
        return series::wrap(SeriesRecord{std::move(*column), s.name, s.index});
    });
}

// Each docstring opens with the signature, then "--" and a blank line. CPython splits that head
// off as the text signature that help() and inspect show, so the layout and the parameter names
// must be kept in step with the ArgSpec.
const PyMethodDef methods[] = {
    glue::method_noargs<math_method<ops::MathFn::Acos>>("acos", "acos($self)\n--\n\nElement-wise arc cosine (TA-Lib ACOS)."),
    glue::method_noargs<math_method<ops::MathFn::Asin>>("asin", "asin($self)\n--\n\nElement-wise arc sine (TA-Lib ASIN)."),
    glue::method_noargs<math_method<ops::MathFn::Atan>>("atan", "atan($self)\n--\n\nElement-wise arc tangent (TA-Lib ATAN)."),
    glue::method_noargs<math_method<ops::MathFn::Ceil>>("ceil", "ceil($self)\n--\n\nElement-wise ceiling (TA-Lib CEIL)."),
    glue::method_noargs<math_method<ops::MathFn::Cos>>("cos", "cos($self)\n--\n\nElement-wise cosine (TA-Lib COS)."),
    glue::method_noargs<math_method<ops::MathFn::Cosh>>("cosh", "cosh($self)\n--\n\nElement-wise hyperbolic cosine (TA-Lib COSH)."),
    glue::method_noargs<math_method<ops::MathFn::Exp>>("exp", "exp($self)\n--\n\nElement-wise base-e exponential (TA-Lib EXP)."),
    glue::method_noargs<math_method<ops::MathFn::Floor>>("floor", "floor($self)\n--\n\nElement-wise floor (TA-Lib FLOOR)."),
    glue::method_noargs<math_method<ops::MathFn::Ln>>("ln", "ln($self)\n--\n\nElement-wise natural logarithm (TA-Lib LN)."),
    glue::method_noargs<math_method<ops::MathFn::Log10>>("log10", "log10($self)\n--\n\nElement-wise base-10 logarithm (TA-Lib LOG10)."),
    glue::method_noargs<math_method<ops::MathFn::Sin>>("sin", "sin($self)\n--\n\nElement-wise sine (TA-Lib SIN)."),
    glue::method_noargs<math_method<ops::MathFn::Sinh>>("sinh", "sinh($self)\n--\n\nElement-wise hyperbolic sine (TA-Lib SINH)."),
    glue::method_noargs<math_method<ops::MathFn::Sqrt>>("sqrt", "sqrt($self)\n--\n\nElement-wise square root (TA-Lib SQRT)."),
    glue::method_noargs<math_method<ops::MathFn::Tan>>("tan", "tan($self)\n--\n\nElement-wise tangent (TA-Lib TAN)."),
    glue::method_noargs<math_method<ops::MathFn::Tanh>>("tanh", "tanh($self)\n--\n\nElement-wise hyperbolic tangent (TA-Lib TANH)."),
    glue::method<round>("round",
                        "round($self, decimals=0)\n--\n\n"
                        "Round each value to `decimals` places (pandas `round`), dtype-preserving: banker's "
                        "(half-to-even) for floats, integer-exact for ints; NaN stays NaN."),
};
glue::MethodBlock block{.methods = methods};
// Constructing this object while the module's statics are initialised ties the table to the Series
// type. Statics of one source file are initialised in order of definition, so `block` has to stay
// above it.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series_transform
