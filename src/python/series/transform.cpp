// Element-wise numeric kernels of a series: absolute value, clipping, differences and the running
// aggregates. Results keep the input's name and share its index; where the values under a bitmap do
// not change presence, the bitmap is shared as well.
#include "python/series/transform.h"

#include <cmath>
#include <limits>
#include <string>

#include "core/column/elementwise.h"
#include "core/column/ops.h"
#include "core/column/transform.h"
#include "core/util/float_text.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/series.h"
#include "python/series/stats.h"

namespace sarnel::series_transform {

using glue::PyResult;

namespace {

// The new column must have as many rows as `s`, because the input's index is attached to it as it
// stands and no length is compared here.
SeriesRecord with_column(const SeriesRecord& s, Column column) { return SeriesRecord{std::move(column), s.name, s.index}; }

// Gives back an `unexpected`, so a kernel can return it directly whatever value its PyResult
// holds. The dtype's name is written between prefix and suffix: "cannot clip a ", then the name,
// then " column".
std::unexpected<glue::PyErr> dtype_refusal(std::string_view prefix, DType dtype, std::string_view suffix = {}) {
    std::string text(prefix);
    write_dtype_name(text, dtype);
    text += suffix;
    return std::unexpected(glue::to_exception(CoreError::type(std::move(text))));
}

// f of every value into a fresh buffer, each row written once.
template <class T>
Buffer<T> map_values(std::span<const T> in, auto f) {
    // `fresh_values` sets `out` to the storage that `result` owns, and the loop then fills it. `f`
    // runs on every row, those marked missing in a bitmap included, so it has to accept whatever
    // value lies there.
    T* out = nullptr;
    Buffer<T> result = ops::fresh_values<T>(in.size(), out);
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = f(in[i]);
    return result;
}

// The two float builders take no bitmap: a missing row has to be NaN in the buffer already.
Column f64_column(Buffer<double> values) { return Column(F64Data{std::move(values)}); }
Column f32_column(Buffer<float> values) { return Column(F32Data{std::move(values)}); }

}  // namespace

// Picks the kernel by column kind and keeps the dtype. Integer results carry the input's bitmap
// over unchanged, since an absolute value never makes a row missing or present.
PyResult<SeriesRecord> abs_column(const SeriesRecord& s) {
    const Column& c = s.column;
    switch (c.kind()) {
        case ColumnKind::F64: return with_column(s, f64_column(transform::abs_floats(c.as<F64Data>()->values)));
        case ColumnKind::F32: return with_column(s, f32_column(transform::abs_floats(c.as<F32Data>()->values)));
        // False and True read as 0 and 1 are their own absolute values, so a clone is the whole
        // answer.
        case ColumnKind::Bool: return with_column(s, c.clone());
        case ColumnKind::I64: {
            const I64Data& d = *c.as<I64Data>();
            return with_column(s, Column(I64Data{d.validity, transform::abs_ints(d.values)}));
        }
        case ColumnKind::I32: {
            const I32Data& d = *c.as<I32Data>();
            return with_column(s, Column(I32Data{d.validity, transform::abs_ints(d.values)}));
        }
        default: return dtype_refusal("expected a numeric column, got ", c.dtype());
    }
}

namespace {

// The float rule: a value below the lower bound becomes the bound, then one above the upper bound
// becomes that bound. NaN values and NaN bounds fail both tests, so they change nothing; neither
// does an absent bound, an infinity on the far side.
template <class T>
Buffer<T> clip_floats(std::span<const T> in, std::optional<T> lower, std::optional<T> upper) {
    constexpr T inf = std::numeric_limits<T>::infinity();
    return transform::clip_floats(in, lower.value_or(-inf), upper.value_or(inf));
}

// An absent bound becomes the type's own limit, which no value can pass, so one expression serves
// all four combinations of bounds. With bounds 2 and 7 the values 1, 5, 9 become 2, 5, 7. Rows
// under a cleared bit are clipped as well, which changes nothing visible because the caller passes
// the bitmap on.
template <class T>
Buffer<T> clip_ints(std::span<const T> in, std::optional<T> lower, std::optional<T> upper) {
    const T lo = lower.value_or(std::numeric_limits<T>::min());
    const T hi = upper.value_or(std::numeric_limits<T>::max());
    return map_values<T>(in, [&](T v) { return v < lo ? lo : (v > hi ? hi : v); });
}

// A bound the integer column can hold exactly.
bool integral_in_range(double b, bool i32) {
    // NaN and the infinities are turned away first, then anything with a fractional part, so only
    // finite whole numbers reach the range tests.
    if (!std::isfinite(b) || b != std::trunc(b)) return false;
    if (i32) return b >= -2147483648.0 && b <= 2147483647.0;
    // The upper test is strict because the largest int64, 2^63 - 1, has no exact double: the
    // nearest one is 2^63, and casting that to int64 would be undefined. The lower limit -2^63 is
    // a double itself and may be included, as may both int32 limits above.
    return b >= -9223372036854775808.0 && b < 9223372036854775808.0;
}

// Converts a bound to the column's value type and keeps an absent one absent. The integer cast is
// defined only for values in range, so callers must have put the bound through `integral_in_range`
// first.
template <class T>
std::optional<T> bound_as(std::optional<double> b) {
    if (!b) return std::nullopt;
    if constexpr (std::is_same_v<T, float>) return ops::narrow_to_f32(*b);
    else if constexpr (std::is_same_v<T, double>) return *b;
    else return static_cast<T>(*b);
}

}  // namespace

// Checks the bounds against each other, then clips by kind: floats in their own width, bools by
// truth value, integers in place when the bounds allow it and as float64 otherwise.
PyResult<SeriesRecord> clip_column(const SeriesRecord& s, std::optional<double> lower, std::optional<double> upper) {
    // This runs before the kind is looked at, so crossed bounds give a value error even on a
    // column that cannot be clipped. Equal bounds pass, and so does a NaN bound, because a
    // comparison with NaN is false.
    if (lower && upper && *lower > *upper) {
        std::string text = "clip lower (";
        util::append_float_text(text, *lower);
        text += ") must be <= upper (";
        util::append_float_text(text, *upper);
        text += ")";
        return glue::value_error(std::move(text));
    }
    const Column& c = s.column;
    switch (c.kind()) {
        case ColumnKind::F64:
            return with_column(s, f64_column(clip_floats<double>(c.as<F64Data>()->values.span(), lower, upper)));
        case ColumnKind::F32:
            return with_column(s, f32_column(clip_floats<float>(c.as<F32Data>()->values.span(), bound_as<float>(lower),
                                                                bound_as<float>(upper))));
        case ColumnKind::Bool: {
            // The bounds read as truth values (anything but 0 is true, NaN included): a false upper
            // bound makes every cell False, else a true lower bound makes every cell True, else the
            // cells stay as they are.
            const BoolData& d = *c.as<BoolData>();
            const auto v = d.values.span();
            // The clip is reduced to two answers, one for False cells and one for True cells. An
            // upper bound of 0 turns True into False; a lower bound of 0.5 with no upper turns
            // False into True; bounds 0 and 1 change neither. The upper bound is tested first, so
            // with -1 and 0 every cell is False although -1 counts as true.
            std::uint8_t if_false = 0, if_true = 1;
            if (upper && *upper == 0.0) if_true = 0;
            else if (lower && !(*lower == 0.0)) if_false = 1;
            // The mapping tests `b != 0`, so the output holds only 0 and 1 whatever nonzero byte
            // stood for True.
            return with_column(s, Column(BoolData{d.validity, map_values<std::uint8_t>(v, [&](std::uint8_t b) {
                                                      return b != 0 ? if_true : if_false;
                                                  })}));
        }
        case ColumnKind::I64:
        case ColumnKind::I32: {
            const bool i32 = c.kind() == ColumnKind::I32;
            // Both bounds must be absent or exactly representable for the result to stay an
            // integer column. On int32, bounds 2 and 7 keep the dtype, while 2.5, 3000000000, NaN
            // or an infinity moves the whole column to float64, even if no value ends up clipped.
            const bool exact = (!lower || integral_in_range(*lower, i32)) && (!upper || integral_in_range(*upper, i32));
            if (!exact) {
                // The float64 result has no bitmap, so missing rows travel inside the values.
                // Beyond 2^53 not every int64 has its own double: 9007199254740993 becomes
                // 9007199254740992 on this path.
                const std::vector<double> values = c.to_f64_values();
                return with_column(s, f64_column(clip_floats<double>(values, lower, upper)));
            }
            if (i32) {
                const I32Data& d = *c.as<I32Data>();
                return with_column(s, Column(I32Data{d.validity, clip_ints<std::int32_t>(d.values.span(), bound_as<std::int32_t>(lower),
                                                                                         bound_as<std::int32_t>(upper))}));
            }
            const I64Data& d = *c.as<I64Data>();
            return with_column(s, Column(I64Data{d.validity, clip_ints<std::int64_t>(d.values.span(), bound_as<std::int64_t>(lower),
                                                                                     bound_as<std::int64_t>(upper))}));
        }
        default: return dtype_refusal("cannot clip a ", c.dtype(), " column");
    }
}

namespace {

// x[i] - x[i - n] (x[i + |n|] for a negative n) in the column's width, wrapping; a row is missing
// where either operand is, and the rows without a partner are missing. The same cells as subtracting
// the shifted column, without building it.
template <class T>
Column diff_ints(std::span<const T> x, const SharedBitmap& validity, std::int64_t n) {
    using U = std::make_unsigned_t<T>;
    // All bits start clear, so the rows without a partner are missing without any further step;
    // only the range [first, last) is ever set below.
    const std::size_t len = x.size();
    T* out = nullptr;
    Buffer<T> values = ops::fresh_values<T>(len, out);
    ValidityBitmap present = ValidityBitmap::all_clear(len);
    // The magnitude is taken in unsigned arithmetic because negating the smallest int64 would
    // overflow; here it comes out as 2^63.
    const std::uint64_t mag = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
    // Capping the shift at the length keeps the index arithmetic in bounds: with 5 rows and n = 7,
    // k is 5 and the range below is empty, so the whole result is missing.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(mag, len));
    // Rows [first, last) are those whose partner exists. With 5 rows, n = 2 gives [2, 5) and n =
    // -2 gives [0, 3); n = 0 gives all rows, each subtracted from itself.
    const std::size_t first = n >= 0 ? k : 0, last = n >= 0 ? len : len - k;
    // The rows without a partner hold 0.
    std::fill(out, out + first, T{0});
    std::fill(out + last, out + len, T{0});
    if (!validity) {
        // Every row with a partner is present: whole words at once, the rows apart from the bits.
        for (std::size_t i = first; i < last;) {
            // A whole word may be written only if all its 64 rows lie in the range. With 200 rows
            // and n = 1, rows 1 to 63 are set singly, 64 to 191 as two words, and 192 to 199
            // singly again.
            if (i % 64 == 0 && i + 64 <= last) {
                present.words[i / 64] = ~std::uint64_t{0};
                i += 64;
            } else {
                present.set(i++);
            }
        }
        // The sign of n is tested once, outside the loops, so each loop reads its partner at a
        // fixed offset. Subtracting as unsigned makes overflow wrap instead of being undefined: in
        // int32, -2147483648 minus 1 gives 2147483647.
        if (n >= 0) {
            for (std::size_t i = first; i < last; ++i)
                out[i] = static_cast<T>(static_cast<U>(static_cast<U>(x[i]) - static_cast<U>(x[i - k])));
        } else {
            for (std::size_t i = first; i < last; ++i)
                out[i] = static_cast<T>(static_cast<U>(static_cast<U>(x[i]) - static_cast<U>(x[i + k])));
        }
    } else {
        // The subtraction also runs where an operand is missing. The number stored there means
        // nothing, since the row's bit ends up clear, and unsigned arithmetic keeps any leftover
        // value from causing signed overflow.
        for (std::size_t i = first; i < last; ++i) {
            const std::size_t j = n >= 0 ? i - k : i + k;
            out[i] = static_cast<T>(static_cast<U>(static_cast<U>(x[i]) - static_cast<U>(x[j])));
        }
        // Present where the row and its partner both are: the partners' bits moved onto the rows,
        // then and-ed with the rows' own, a word at a time.
        present.or_range(validity.get(), n >= 0 ? 0 : k, first, last - first);
        // With presence 1, 0, 1, 1 and n = 1, the moved partner bits are 0, 1, 0, 1, and the AND
        // leaves 0, 0, 0, 1: only the last row has both operands. Rows outside the range stay
        // clear, as an AND cannot set a bit.
        for (std::size_t w = 0; w < present.words.size(); ++w) present.words[w] &= validity->words[w];
    }
    SharedBitmap shared = ValidityBitmap::into_shared(std::move(present));
    if constexpr (std::is_same_v<T, std::int64_t>) return Column(I64Data{std::move(shared), std::move(values)});
    else return Column(I32Data{std::move(shared), std::move(values)});
}

}  // namespace

// Float columns need no bitmap because NaN carries through the subtraction; integer columns go to
// `diff_ints`, which works out the new presence itself.
PyResult<SeriesRecord> diff_column(const SeriesRecord& s, std::int64_t n) {
    const Column& c = s.column;
    if (const auto* d = c.as<F64Data>()) return with_column(s, f64_column(transform::diff_floats(d->values.span(), n)));
    if (const auto* d = c.as<F32Data>()) return with_column(s, f32_column(transform::diff_floats(d->values.span(), n)));
    if (const auto* d = c.as<I64Data>()) return with_column(s, diff_ints<std::int64_t>(d->values.span(), d->validity, n));
    if (const auto* d = c.as<I32Data>()) return with_column(s, diff_ints<std::int32_t>(d->values.span(), d->validity, n));
    // This test has to come before the bool path: it stops the non-numeric kinds with the refusal
    // that names their dtype, before they reach the shift and the subtraction.
    if (!series::is_numeric(c.kind())) return std::unexpected(glue::to_exception(series::numeric_refusal(c.dtype())));
    // What is left is bool, which the subtraction refuses with its own message.
    auto result = Column::arith(c, c.shift(n), ArithOp::Subtract);
    if (!result) return std::unexpected(glue::to_exception(std::move(result.error())));
    return with_column(s, std::move(*result));
}

namespace {

// A running fold of a bool column's values read as 0 and 1, from `neutral`; missing rows store
// `neutral` and stay missing.
template <class Out, class Acc, class Step>
Buffer<Out> running_bools(const BoolData& d, Acc neutral, Step step) {
    // The fold runs in `Acc` and is converted to `Out` only when stored, so a count can be kept
    // unsigned while the column holds int64.
    const auto v = d.values.span();
    Out* out = nullptr;
    Buffer<Out> values = ops::fresh_values<Out>(v.size(), out);
    Acc acc = neutral;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // A missing row leaves `acc` alone, so the run continues behind it: summing True, missing,
        // True stores 1, 0, 2, with the middle row still missing through the shared bitmap.
        if (d.validity && !d.validity->get(i)) {
            out[i] = static_cast<Out>(neutral);
            continue;
        }
        // Each byte is first reduced to 0 or 1, which the bitwise steps of the running extremes
        // depend on: a raw 2 and-ed with 1 would give 0 although it stands for True.
        acc = step(acc, static_cast<Acc>(v[i] != 0 ? 1 : 0));
        out[i] = static_cast<Out>(acc);
    }
    return values;
}

// A float64 or float32 column through the running float kernel; none for every other kind.
std::optional<Column> running_float_column(const Column& c, transform::Running op) {
    if (const auto* d = c.as<F64Data>()) return f64_column(transform::running_floats(d->values.span(), op));
    if (const auto* d = c.as<F32Data>()) return f32_column(transform::running_floats(d->values.span(), op));
    return std::nullopt;
}

// A bool column counted as 0 and 1 into int64.
template <bool Product>
Column cumulate_bools(const BoolData& d) {
    // The product stays 1 until the first present False and is 0 from there on: True, True, False,
    // True gives 1, 1, 0, 0. The sum counts the present True cells so far.
    const auto step = [](std::uint64_t acc, std::uint64_t x) { return Product ? acc * x : acc + x; };
    return Column(I64Data{d.validity, running_bools<std::int64_t>(d, std::uint64_t{Product ? 1u : 0u}, step)});
}

// One body serves the running sum and the running product. Floats are tried first and return at
// once, so the switch sees only the other kinds, and its default refuses whatever is neither bool
// nor integer.
template <bool Product>
PyResult<SeriesRecord> cumulate(const SeriesRecord& s) {
    constexpr transform::Running kOp = Product ? transform::Running::Product : transform::Running::Sum;
    const Column& c = s.column;
    if (auto floats = running_float_column(c, kOp)) return with_column(s, std::move(*floats));
    switch (c.kind()) {
        case ColumnKind::Bool: return with_column(s, cumulate_bools<Product>(*c.as<BoolData>()));
        case ColumnKind::I64: {
            const I64Data& d = *c.as<I64Data>();
            return with_column(s, transform::cumulate_i64_column(d.values.span(), d.validity, kOp));
        }
        case ColumnKind::I32: {
            const I32Data& d = *c.as<I32Data>();
            return with_column(s, transform::cumulate_i32_column(d.values.span(), d.validity, kOp));
        }
        default: return dtype_refusal("expected a numeric column, got ", c.dtype());
    }
}

// Integers over present rows (missing rows store `missing` and stay missing).
template <class T, bool Max>
Buffer<T> running_extreme_masked(std::span<const T> x, const SharedBitmap& validity, T missing) {
    T* out = nullptr;
    Buffer<T> result = ops::fresh_values<T>(x.size(), out);
    // `started` marks whether a present value has been seen, so no starting value has to be
    // invented: the first present row is taken as it is. The running maximum of -5, missing, -7,
    // -2 is -5, missing, -5, -2, where starting from 0 would wrongly give 0 throughout.
    bool started = false;
    T best{};
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (validity && !validity->get(i)) {
            out[i] = missing;
            continue;
        }
        if (!started || (Max ? x[i] > best : x[i] < best)) {
            best = x[i];
            started = true;
        }
        out[i] = best;
    }
    return result;
}

// Follows the same order as `cumulate`, but the kinds left over at the end go to the column's own
// `cum_extreme` instead of being refused here.
template <bool Max>
PyResult<SeriesRecord> running_extreme(const SeriesRecord& s) {
    constexpr transform::Running kOp = Max ? transform::Running::Max : transform::Running::Min;
    const Column& c = s.column;
    if (auto floats = running_float_column(c, kOp)) return with_column(s, std::move(*floats));
    switch (c.kind()) {
        case ColumnKind::Bool: {
            // A running OR (maximum) or AND (minimum).
            const BoolData& d = *c.as<BoolData>();
            const auto step = [](std::uint8_t acc, std::uint8_t x) -> std::uint8_t { return Max ? (acc | x) : (acc & x); };
            // The starting value must be the one that leaves the other operand unchanged: 0 for
            // OR, 1 for AND. It is also what missing rows store.
            return with_column(s, Column(BoolData{d.validity, running_bools<std::uint8_t>(d, std::uint8_t{Max ? 0 : 1}, step)}));
        }
        case ColumnKind::I64: {
            const I64Data& d = *c.as<I64Data>();
            return with_column(s, Column(I64Data{d.validity, running_extreme_masked<std::int64_t, Max>(d.values.span(), d.validity, 0)}));
        }
        case ColumnKind::I32: {
            const I32Data& d = *c.as<I32Data>();
            return with_column(s, Column(I32Data{d.validity, running_extreme_masked<std::int32_t, Max>(d.values.span(), d.validity, 0)}));
        }
        default: return with_column(s, c.cum_extreme(Max));
    }
}

}  // namespace

PyResult<SeriesRecord> cumsum_column(const SeriesRecord& s) { return cumulate<false>(s); }
PyResult<SeriesRecord> cumprod_column(const SeriesRecord& s) { return cumulate<true>(s); }
PyResult<SeriesRecord> cummax_column(const SeriesRecord& s) { return running_extreme<true>(s); }
PyResult<SeriesRecord> cummin_column(const SeriesRecord& s) { return running_extreme<false>(s); }

}  // namespace sarnel::series_transform

// ---- the Series methods over these kernels ----

namespace sarnel::series_transform {

namespace {

using glue::Ref;

// The kernel is a template argument, so each instantiation is a plain function of `self` that can
// go straight into the method table, and the lambda needs no capture. A kernel's error passes
// through `wrap_result`.
template <PyResult<SeriesRecord> (*Kernel)(const SeriesRecord&)>
PyResult<Ref> unary_method(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return series::wrap_result(Kernel(s)); });
}

// An absent or None bound is no bound; anything else goes through the float conversion.
PyResult<std::optional<double>> optional_bound(std::string_view name, PyObject* arg) {
    return glue::optional_argument(name, arg, glue::extract_f64);
}

constexpr std::string_view clip_params[] = {"lower", "upper"};
constexpr glue::ArgSpec clip_spec{.class_name = "Series", .name = "clip", .positional = clip_params};

PyResult<Ref> clip(PyObject* self, const glue::FastArgs& call) {
    // `args` needs one slot for each name in `clip_params`, in the same order; the indices used
    // below rely on that. The other methods pair their arrays with their specs in the same way.
    PyObject* args[2];
    if (auto r = clip_spec.parse(call, args); !r) return error_of(r);
    // `receiver` is declared at function level so that it outlives `record`, which is dereferenced
    // only after the arguments have been converted.
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    // Bounds are converted in order, each returning on failure, so when both are unusable the
    // error concerns `lower`. The comparison between them is left to `clip_column`.
    auto lower = optional_bound("lower", args[0]);
    if (!lower) return error_of(lower);
    auto upper = optional_bound("upper", args[1]);
    if (!upper) return error_of(upper);
    auto result = clip_column(**record, *lower, *upper);
    if (!result) return error_of(result);
    return series::wrap(std::move(*result));
}

constexpr std::string_view diff_params[] = {"n"};
constexpr glue::ArgSpec diff_spec{.class_name = "Series", .name = "diff", .positional = diff_params};

PyResult<Ref> diff(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = diff_spec.parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    // An omitted n means 1, the preceding row. Zero and negative values are passed on as they are,
    // since the kernels handle both directions.
    auto n = glue::argument_or<std::int64_t>("n", args[0], 1, glue::extract_i64);
    if (!n) return error_of(n);
    auto result = diff_column(**record, *n);
    if (!result) return error_of(result);
    return series::wrap(std::move(*result));
}

constexpr std::string_view rank_params[] = {"method", "ascending", "pct", "na_option"};
constexpr glue::ArgSpec rank_spec{.class_name = "Series", .name = "rank", .positional = rank_params};

PyResult<Ref> rank(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[4];
    if (auto r = rank_spec.parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    // The defaults here are what applies when an argument is left out; the signature in `RANK_DOC`
    // repeats them as text, so a change has to be made in both places. The two names are handed to
    // `rank_column` as given, without a check here.
    auto method = glue::argument_or<std::string_view>("method", args[0], "average", glue::extract_str);
    if (!method) return error_of(method);
    auto ascending = glue::argument_or("ascending", args[1], true, glue::extract_bool);
    if (!ascending) return error_of(ascending);
    auto pct = glue::argument_or("pct", args[2], false, glue::extract_bool);
    if (!pct) return error_of(pct);
    auto na_option = glue::argument_or<std::string_view>("na_option", args[3], "keep", glue::extract_str);
    if (!na_option) return error_of(na_option);
    auto result = rank_column(**record, *method, *ascending, *pct, *na_option);
    if (!result) return error_of(result);
    return series::wrap(std::move(*result));
}

// The first line of each text, up to the `--` line, follows CPython's convention for built-in
// methods: it is split off as the signature that `inspect` and `help` show, and the rest becomes
// the docstring. Breaking that layout would leave the signature inside the docstring.
constexpr const char* ABS_DOC = "abs($self)\n--\n\nElement-wise absolute value (pandas `abs`), dtype-preserving.";
constexpr const char* CLIP_DOC =
    "clip($self, lower=None, upper=None)\n--\n\n"
    "Clip values into `[lower, upper]` (either bound optional), dtype-preserving;\n"
    "NaN stays NaN. An int column with a non-integral bound promotes to float\n(pandas `clip`).";
constexpr const char* DIFF_DOC =
    "diff($self, n=1)\n--\n\n"
    "Discrete difference ``x[i] - x[i-n]`` (equivalent to ``s - s.shift(n)``).\n\n"
    "Args:\n"
    "    n (int): periods to difference; the first ``n`` rows are NaN\n"
    "        (default 1). Negative ``n`` differences against later rows.\n\n"
    "Returns:\n"
    "    Series: a new series of the same length.";
constexpr const char* CUMSUM_DOC = "cumsum($self)\n--\n\nCumulative sum (pandas `cumsum`, skipna=True), dtype-preserving.";
constexpr const char* CUMMAX_DOC =
    "cummax($self)\n--\n\nCumulative maximum (pandas `cummax`, skipna=True), dtype-preserving.";
constexpr const char* CUMMIN_DOC =
    "cummin($self)\n--\n\nCumulative minimum (pandas `cummin`, skipna=True), dtype-preserving.";
constexpr const char* CUMPROD_DOC =
    "cumprod($self)\n--\n\nCumulative product (pandas `cumprod`, skipna=True), dtype-preserving.";
constexpr const char* RANK_DOC =
    "rank($self, method=\"average\", ascending=True, pct=False, na_option=\"keep\")\n--\n\n"
    "Numerical rank (pandas `rank`, 1-based, NaN kept as NaN). Ties resolve by\n"
    "`method` (`'average'` | `'min'` | `'max'` | `'first'` | `'dense'`); `pct`\n"
    "returns ranks scaled to (0, 1].";

// The Python-visible names are given here, next to the function and its text. Methods without
// arguments go through `method_noargs`, those that parse a call through `method`.
const PyMethodDef methods[] = {
    glue::method_noargs<unary_method<abs_column>>("abs", ABS_DOC),
    glue::method<clip>("clip", CLIP_DOC),
    glue::method<diff>("diff", DIFF_DOC),
    glue::method_noargs<unary_method<cummax_column>>("cummax", CUMMAX_DOC),
    glue::method_noargs<unary_method<cummin_column>>("cummin", CUMMIN_DOC),
    glue::method_noargs<unary_method<cumsum_column>>("cumsum", CUMSUM_DOC),
    glue::method_noargs<unary_method<cumprod_column>>("cumprod", CUMPROD_DOC),
    glue::method<rank>("rank", RANK_DOC),
};
glue::MethodBlock block{.methods = methods};
// Constructing this object during static initialisation hands the block to the Series registry;
// nothing else in this namespace refers to the table. It stands after `methods` and `block`
// because each of the three is built from the one before.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series_transform
