// Series reductions: the methods that turn a series into one value (and `describe`). Missing values
// are always skipped; integer and bool sums and products stay in 64-bit integers, so they are exact
// past 2^53 and wrap on overflow.
#include <cmath>
#include <cstring>
#include <limits>

#include "compute/window.h"
#include "core/column/reduce.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/interchange/scalar.h"
#include "python/series/keys.h"
#include "python/series/series.h"
#include "python/series/stats.h"

namespace sarnel::series {

namespace {

using glue::PyResult;
using glue::Ref;

// The result of `mean` when the column has no present value to divide by.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// PyFloat_FromDouble returns a new reference, so the Ref takes it over without adding a count. A
// null result means the allocation failed; the return type has no room for a Python error, so that
// case is fatal.
Ref py_float(double v) {
    Ref r = Ref::steal(PyFloat_FromDouble(v));
    if (!r) glue::fatal("cannot make a float");
    return r;
}

// `value` is a by-value parameter, so its reference is held until the boxing call has returned.
Ref np_scalar(convert::NumpyScalarKind kind, Ref value) { return convert::box_numpy_scalar(kind, value.get()); }

// Same ownership rule as `py_float`: a new reference is stolen and a failed allocation is fatal.
// The value goes through a Python int, so all 64 bits arrive without passing through a double.
Ref np_int64(std::int64_t v) {
    Ref r = Ref::steal(PyLong_FromLongLong(v));
    if (!r) glue::fatal("cannot make an int");
    return np_scalar(convert::NumpyScalarKind::Int64, std::move(r));
}

// Py_True and Py_False are existing singletons that this function does not own, hence `borrow`
// here where the number helpers use `steal`.
Ref np_bool(bool v) { return np_scalar(convert::NumpyScalarKind::Bool, Ref::borrow(v ? Py_True : Py_False)); }

// Runs `body` on the receiver's record after refusing a str or datetime column.
template <class F>
PyResult<Ref> with_numeric(PyObject* self, F&& body) {
    // `body` is captured by reference and runs inside this call. The kind test comes first, so
    // bodies can assume a bool, integer or float column and need no check of their own.
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        if (!is_numeric(s.column.kind())) return std::unexpected(glue::to_exception(numeric_refusal(s.column.dtype())));
        return body(s);
    });
}

// Integer sums and products wrap in two's complement: the arithmetic runs on unsigned words.
template <class T, bool Product>
std::uint64_t wrapping_fold(std::span<const T> values, const SharedBitmap& validity) {
    // Starting from the neutral element makes an empty column give 0 for a sum and 1 for a
    // product.
    std::uint64_t acc = Product ? 1 : 0;
    const std::uint64_t neutral = Product ? 1 : 0;
    // No bitmap means no row is missing, so the fast path does not test rows one by one.
    if (!validity) {
        // Wrapping sums and products do not depend on their order: four lanes run side by side.
        std::uint64_t lanes[4] = {neutral, neutral, neutral, neutral};
        // Bool bytes count as 0 or 1 whatever non-zero value they hold. Signed values are widened
        // to 64 bits with their sign first, so an int32 -1 becomes a word of all ones, and adding
        // 1 to it wraps to 0 as it should.
        auto word = [](T x) -> std::uint64_t {
            if constexpr (std::is_same_v<T, std::uint8_t>) return x != 0 ? 1 : 0;
            else return static_cast<std::uint64_t>(static_cast<std::int64_t>(x));
        };
        std::size_t i = 0;
        // Takes whole groups of four only. Summing 1 to 10, the lanes end as 1+5=6, 2+6=8, 3+7=10
        // and 4+8=12, with i left at 8.
        for (; i + 4 <= values.size(); i += 4)
            for (std::size_t k = 0; k < 4; ++k) lanes[k] = Product ? lanes[k] * word(values[i + k]) : lanes[k] + word(values[i + k]);
        // The up to three values left over go into lane 0: for 1 to 10 it grows from 6 to 25 by
        // taking 9 and 10.
        for (; i < values.size(); ++i) lanes[0] = Product ? lanes[0] * word(values[i]) : lanes[0] + word(values[i]);
        // Folds the lanes into one word, 25+8+10+12 = 55 in the same example. Lanes that took no
        // value still hold the neutral element and change nothing.
        for (std::uint64_t lane : lanes) acc = Product ? acc * lane : acc + lane;
        return acc;
    }
    // With a bitmap the rows run one at a time in a single accumulator, giving the same result as
    // the lanes would on the present values.
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint64_t v = static_cast<std::uint64_t>(static_cast<std::int64_t>(values[i]));
        if constexpr (std::is_same_v<T, std::uint8_t>) v = values[i] != 0 ? 1 : 0;
        // The slot behind a missing row may hold any bits, so its value is replaced by the neutral
        // element before it can reach the accumulator: [3, missing, 4] sums as 3+0+4 and
        // multiplies as 3*1*4.
        if (validity && !validity->get(i)) v = neutral;
        acc = Product ? acc * v : acc + v;
    }
    return acc;
}

// Picks the arithmetic from the column's storage type, and with it the type of the result: float64
// and float32 keep their width, while bool, int32 and int64 all come back as np.int64. The branch
// order matters, because int64 sums must be caught before the general integer branch, which also
// accepts I64Data.
template <bool Product>
Ref sum_or_product(const Column& column) {
    return column.visit([](const auto& d) -> Ref {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data>) {
            double acc = Product ? 1.0 : 0.0;
            if constexpr (Product) {
                // NaN marks a missing value here, and multiplying by 1.0 skips it. A column of NaN
                // alone therefore gives 1.0.
                for (double x : d.values.span()) acc *= std::isnan(x) ? 1.0 : x;
            } else {
                acc = ops::present_sum(d.values.span(), acc).sum;
            }
            return np_scalar(convert::NumpyScalarKind::Float64, py_float(acc));
        } else if constexpr (std::is_same_v<D, F32Data>) {
            // The accumulator is a float, not a double, so rounding happens at float32 precision
            // on each step.
            float acc = Product ? 1.0f : 0.0f;
            for (float x : d.values.span()) {
                // Adding -0.0f leaves any accumulator as it was, the sign of a zero included.
                // [1.5, NaN, 2.0] sums to 3.5, and a column of NaN alone keeps the starting 0.0.
                if constexpr (Product) acc *= std::isnan(x) ? 1.0f : x;
                else acc += std::isnan(x) ? -0.0f : x;
            }
            // Widening a float to a double is exact, so the trip through a Python float does not
            // alter the float32 value.
            return np_scalar(convert::NumpyScalarKind::Float32, py_float(static_cast<double>(acc)));
        } else if constexpr (std::is_same_v<D, I64Data> && !Product) {
            // `int_sum` gets the raw bitmap pointer, which `wrapping_fold` would take as the
            // shared handle. Only sums come this way; int64 products use the branch below.
            return np_int64(static_cast<std::int64_t>(ops::int_sum(d.values.span(), d.validity.get()).total));
        } else if constexpr (std::is_same_v<D, BoolData> || std::is_same_v<D, I64Data> || std::is_same_v<D, I32Data>) {
            // The element type is read off the span, so uint8 storage selects the 0-or-1 counting
            // inside `wrapping_fold`.
            const std::uint64_t acc = wrapping_fold<typename decltype(d.values.span())::value_type, Product>(
                d.values.span(), d.validity);
            // Reads the unsigned word back as two's complement. The int64 product of 2^62 and 2
            // leaves the word 2^63, which is returned as -2^63.
            return np_int64(static_cast<std::int64_t>(acc));
        } else {
            // `sum` and `prod` enter through `with_numeric`, which has already refused str and
            // datetime columns with a Python error. A new storage type that counts as numeric
            // needs its own branch above.
            internal_error("sum of a non-numeric column");
        }
    });
}

PyResult<Ref> sum(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> { return sum_or_product<false>(s.column); });
}

// An empty or all-missing column gives 1, or 1.0 for floats, since the missing rows act as factors
// of one.
PyResult<Ref> prod(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> { return sum_or_product<true>(s.column); });
}

PyResult<Ref> mean(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // The sum starts from -0.0 because 0.0 + -0.0 is 0.0: a positive start would lose the sign
        // when every value is -0.0.
        const PresentSum sum = present_sum(s.column, -0.0);
        // The divisor is the number of present values, not the length, so [1, missing, 4] gives 5
        // / 2 = 2.5. With nothing present the answer is NaN and no division takes place.
        return to_np_float(s.column.kind(), sum.count == 0 ? kNaN : sum.sum / static_cast<double>(sum.count));
    });
}

// Numeric kinds in their own type; str and datetime by order, as a str or a naive Timestamp.
template <bool Max>
PyResult<Ref> extreme_value(PyObject* self) {
    // Uses `with_ref` rather than `with_numeric`, because str and datetime columns have an order
    // and are served too.
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        if (is_numeric(s.column.kind())) return convert::scalar_to_numpy_scalar(s.column.min_max(Max));
        const auto pos = s.column.arg_extreme(Max);
        // `idx_extreme` raises when there is no position to report; here the same case returns the
        // NA scalar.
        if (!pos) return scalar::na();
        return convert::cell_to_python(s.column, *pos);
    });
}

PyResult<Ref> median(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // The SortedValues object is built for this one call and then dropped, so a repeated
        // `median` does that work again.
        return to_np_float(s.column.kind(), SortedValues(s.column).median());
    });
}

PyResult<Ref> var(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        return to_np_float(s.column.kind(), sample_variance(s.column));
    });
}

// Not derived from `var`: this goes through the window code on `whole_values`, while `var` calls
// `sample_variance`. A change to the numerics of one does not reach the other.
PyResult<Ref> std_dev(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        return to_np_float(s.column.kind(), window::whole_std(whole_values(s.column), 1));
    });
}

PyResult<Ref> sem(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        return to_np_float(s.column.kind(), standard_error(s.column));
    });
}

// Shares its `whole_values` input with `std_dev`, `kurt`, `corr` and `cov`, so a change to how
// that input is built affects all five.
PyResult<Ref> skew(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        return to_np_float(s.column.kind(), window::whole_skew(whole_values(s.column)));
    });
}

PyResult<Ref> kurt(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        return to_np_float(s.column.kind(), window::whole_kurt(whole_values(s.column)));
    });
}

constexpr std::string_view q_params[] = {"q"};
// No required count is set, so `q` may be left out and then falls back to 0.5 below.
constexpr glue::ArgSpec quantile_spec{.class_name = "Series", .name = "quantile", .positional = q_params};

// Does by hand what `with_numeric` does for the methods without arguments. The order decides which
// error a caller sees: bad arguments first, then the receiver, then the type of `q`, and the
// column's dtype last.
PyResult<Ref> quantile(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = quantile_spec.parse(call, args); !r) return error_of(r);
    // Must stay in scope for as long as `s` is used, since the record is reached through what
    // `extract_ref` keeps here.
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    auto q = glue::argument_or("q", args[0], 0.5, glue::extract_f64);
    if (!q) return error_of(q);
    const SeriesRecord& s = **record;
    if (!is_numeric(s.column.kind())) return std::unexpected(glue::to_exception(numeric_refusal(s.column.dtype())));
    // This step can fail for a `q` that was read as a valid float, so its error is passed on as
    // well.
    auto value = quantile_linear(s.column, *q);
    if (!value) return error_of(value);
    return to_np_float(s.column.kind(), *value);
}

// Needs no arithmetic on the values, so every column kind is accepted, as in `nunique`.
PyResult<Ref> count(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return convert::count_to_python(s.column.count_present()); });
}

PyResult<Ref> nunique(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) {
        return convert::count_to_python(unique_count(s.column));
    });
}

// `any` looks for a truthy present value, `all` for a falsy one; NaN and missing rows are skipped.
template <bool Any>
PyResult<Ref> any_all(PyObject* self) {
    return with_numeric(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // Set once a deciding value turns up: a truthy one for `any`, a falsy one for `all`.
        // Either search can stop there, because later rows cannot change the answer.
        bool found = false;
        if (const auto* d = s.column.as<BoolData>()) {
            const auto v = d->values.span();
            for (std::size_t i = 0; i < v.size() && !found; ++i) {
                // The test comes before the value is read, so the byte stored in a missing row
                // cannot decide the result.
                if (d->validity && !d->validity->get(i)) continue;
                found = Any ? v[i] != 0 : v[i] == 0;
            }
        } else {
            // Integers are tested as doubles here. Large ones may round, but a non-zero integer
            // never rounds to 0.0, so the truth test still holds past 2^53.
            const FloatView view(s.column);
            for (double x : view.values()) {
                // NaN != 0.0 is true, so `any` has to exclude NaN explicitly. NaN == 0.0 is false,
                // so `all` passes over it without a test.
                if (Any ? (x != 0.0 && !std::isnan(x)) : x == 0.0) {
                    found = true;
                    break;
                }
            }
        }
        // With nothing found, `any` is False and `all` is True, which also settles empty and
        // all-missing columns. For [0, NaN] both are False: `any` finds no truthy value and `all`
        // stops at the 0.
        return np_bool(Any ? found : !found);
    });
}

template <bool Max>
PyResult<Ref> idx_extreme(PyObject* self) {
    // Accepts any column kind, because only the position of the extreme is needed and the values
    // are never turned into numbers.
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        const auto pos = s.column.arg_extreme(Max);
        if (!pos) return glue::value_error("Encountered all NA values");
        // The handle returned by `index_of` is a temporary that lasts until the end of this
        // statement, long enough for the label to be converted.
        return convert::index_label_to_python(*index_of(s), *pos);
    });
}

constexpr std::string_view other_params[] = {"other"};
// Unlike the other specs here, these two make their argument compulsory: there is no default for
// `other`.
constexpr glue::ArgSpec corr_spec{
    .class_name = "Series", .name = "corr", .positional = other_params, .required_positional = 1};
constexpr glue::ArgSpec cov_spec{.class_name = "Series", .name = "cov", .positional = other_params, .required_positional = 1};

// Positional pairing: no index check, only the rows below the shorter length.
template <double (*Statistic)(const window::WholeValues&, const window::WholeValues&)>
PyResult<Ref> pair_statistic(PyObject* self, const glue::FastArgs& call, const glue::ArgSpec& spec) {
    return py::Series::with_other(self, call, spec, [](const SeriesRecord& mine, const SeriesRecord& other) -> PyResult<Ref> {
        const Column& x = mine.column;
        const Column& y = other.column;
        // The receiver is checked first, so if both columns are refused the message names the
        // receiver's dtype.
        if (!is_numeric(x.kind())) return std::unexpected(glue::to_exception(numeric_refusal(x.dtype())));
        if (!is_numeric(y.kind())) return std::unexpected(glue::to_exception(numeric_refusal(y.dtype())));
        // Returns a plain Python float, where the one-column statistics return numpy scalars.
        return py_float(Statistic(whole_values(x), whole_values(y)));
    });
}

// The statistic is fixed at compile time, while the spec travels as an argument so that argument
// errors name the right method.
PyResult<Ref> corr(PyObject* self, const glue::FastArgs& call) { return pair_statistic<correlation>(self, call, corr_spec); }
PyResult<Ref> cov(PyObject* self, const glue::FastArgs& call) { return pair_statistic<covariance>(self, call, cov_spec); }

// Leaves all dtype decisions to `describe_column` and passes its error on. On success the summary
// record is moved into a new Series object.
PyResult<Ref> describe(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        auto summary = describe_column(s);
        if (!summary) return error_of(summary);
        return wrap(std::move(*summary));
    });
}

// CPython splits each of these strings at the `--` line: the part before it becomes
// `__text_signature__`, the rest `__doc__`. The text must therefore open with the method's own
// name and keep the blank line after the dashes.
constexpr const char* MEAN_DOC = "mean($self)\n--\n\nNaN-skipping mean (pandas `mean`) -> `np.float64`.";
constexpr const char* SUM_DOC =
    "sum($self)\n--\n\nSum (pandas `sum`), dtype-preserving: float -> `np.float64`, int / bool ->\n"
    "`np.int64` (computed natively).";
constexpr const char* PROD_DOC = "prod($self)\n--\n\nProduct (pandas `prod`), dtype-preserving.";
constexpr const char* MIN_DOC =
    "min($self)\n--\n\nMinimum (pandas `min`). Order-based, so it serves any ordered dtype:\n"
    "numeric/bool reduce to a numpy scalar (int -> `np.int64`, exact even past\n"
    "2^53), str to a Python str, datetime to `np.datetime64` — not the f64\nfunnel. See [`extreme_value`].";
constexpr const char* MAX_DOC =
    "max($self)\n--\n\nMaximum (pandas `max`), order-based and dtype-typed. See [`extreme_value`].";
constexpr const char* VAR_DOC = "var($self)\n--\n\nSample variance (`ddof=1`, pandas `var`) -> `np.float64`.";
constexpr const char* STD_DOC =
    "std($self)\n--\n\nSample standard deviation (`ddof=1`, pandas `std`) -> `np.float64`.";
constexpr const char* MEDIAN_DOC = "median($self)\n--\n\nMedian (pandas `median`) -> `np.float64`.";
constexpr const char* SEM_DOC =
    "sem($self)\n--\n\nStandard error of the mean (`ddof=1`, pandas `sem`) -> `np.float64`.";
constexpr const char* SKEW_DOC =
    "skew($self)\n--\n\nAdjusted Fisher-Pearson skewness (pandas `skew`) -> `np.float64`.";
constexpr const char* KURT_DOC =
    "kurt($self)\n--\n\nExcess kurtosis, Fisher's definition (pandas `kurt`) -> `np.float64`.";
constexpr const char* CORR_DOC =
    "corr($self, other)\n--\n\nPairwise Pearson correlation with `other` (pandas `corr`); positional\n"
    "alignment (sarnel does not reindex), dropping NaN pairs.";
constexpr const char* COV_DOC =
    "cov($self, other)\n--\n\nPairwise sample covariance with `other`, ddof=1 (pandas `cov`); positional\n"
    "alignment, dropping NaN pairs.";
constexpr const char* DESCRIBE_DOC =
    "describe($self)\n--\n\nSummary statistics (pandas `describe`): a Series indexed by\n"
    "`count / mean / std / min / 25% / 50% / 75% / max`.";
constexpr const char* COUNT_DOC = "count($self)\n--\n\nNumber of non-missing values (pandas `count`) -> `int`.";
constexpr const char* NUNIQUE_DOC =
    "nunique($self)\n--\n\nNumber of distinct non-missing values (pandas `nunique`) -> `int`.";
constexpr const char* ANY_DOC =
    "any($self)\n--\n\nTrue if any element is truthy (NaN skipped) — pandas `any` -> `np.bool_`.\n"
    "A bool/numeric truthiness reduction, so str/datetime raise rather than\n"
    "funnel to a silent (and dtype-dependent) answer (C4).";
constexpr const char* ALL_DOC =
    "all($self)\n--\n\nTrue if every non-missing element is truthy (empty / all-NA -> True) — pandas\n"
    "`all` -> `np.bool_`, default `skipna=True`. Bool/numeric only (see `any`).";
constexpr const char* QUANTILE_DOC =
    "quantile($self, q=0.5)\n--\n\nThe `q`-quantile in `[0, 1]` (linear interpolation, NaN-skipping) — pandas\n"
    "`quantile` -> `np.float64`.";
constexpr const char* IDXMAX_DOC =
    "idxmax($self)\n--\n\nThe index **label** of the maximum value (NaN-skipping); raises on an\n"
    "all-NA series (pandas `idxmax`).";
constexpr const char* IDXMIN_DOC =
    "idxmin($self)\n--\n\nThe index **label** of the minimum value (NaN-skipping); raises on an\n"
    "all-NA series (pandas `idxmin`).";

// Functions taking only `self` go through `method_noargs`; those that parse a FastArgs call go
// through `method`. The Python name is the string, so `std_dev` is exposed as `std`, and each
// template is listed once per direction.
const PyMethodDef methods[] = {
    glue::method_noargs<describe>("describe", DESCRIBE_DOC),
    glue::method<quantile>("quantile", QUANTILE_DOC),
    glue::method_noargs<count>("count", COUNT_DOC),
    glue::method_noargs<extreme_value<true>>("max", MAX_DOC),
    glue::method_noargs<extreme_value<false>>("min", MIN_DOC),
    glue::method<cov>("cov", COV_DOC),
    glue::method<corr>("corr", CORR_DOC),
    glue::method_noargs<idx_extreme<true>>("idxmax", IDXMAX_DOC),
    glue::method_noargs<idx_extreme<false>>("idxmin", IDXMIN_DOC),
    glue::method_noargs<skew>("skew", SKEW_DOC),
    glue::method_noargs<kurt>("kurt", KURT_DOC),
    glue::method_noargs<sem>("sem", SEM_DOC),
    glue::method_noargs<any_all<true>>("any", ANY_DOC),
    glue::method_noargs<any_all<false>>("all", ALL_DOC),
    glue::method_noargs<sum>("sum", SUM_DOC),
    glue::method_noargs<prod>("prod", PROD_DOC),
    glue::method_noargs<mean>("mean", MEAN_DOC),
    glue::method_noargs<median>("median", MEDIAN_DOC),
    glue::method_noargs<nunique>("nunique", NUNIQUE_DOC),
    glue::method_noargs<std_dev>("std", STD_DOC),
    glue::method_noargs<var>("var", VAR_DOC),
};
// Has to stay above `registered`: objects in one source file are initialised in the order they are
// defined, and the registration uses this block.
glue::MethodBlock block{.methods = methods};
// Constructing this object at load time adds the methods to the Series class, so nothing else in
// the file needs to refer to it.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series
