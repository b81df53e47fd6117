// The rolling and expanding statistics of Rolling, Expanding, RollingFrame and ExpandingFrame: one
// body per statistic (arguments, then the dispatcher), run over a series snapshot or over every
// column of a frame snapshot. The four classes differ only in their spec and docstrings.
#include "compute/window.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/series.h"
#include "python/windows/dispatch.h"
#include "python/windows/frame_walk.h"

namespace sarnel::window {

using glue::PyResult;
using glue::Ref;

namespace {

// How a class runs a statistic `stat(spec, series)` over its snapshot.
template <class C>
struct Driver;

// A series window: the statistic over its series.
struct SeriesDriver {
    template <class Record, class Stat>
    static PyResult<Ref> run(const Record& w, Stat&& stat) {
        return series::wrap_result(stat(w.spec, w.series));
    }
};

template <>
struct Driver<py::Rolling> : SeriesDriver {};

template <>
struct Driver<py::Expanding> : SeriesDriver {};

template <>
struct Driver<py::RollingFrame> {
    template <class Stat>
    static PyResult<Ref> run(const py::RollingFrameRecord& w, Stat&& stat) {
        return run_frame_method(w.snapshot, [&](const SeriesRecord& s) { return stat(w.spec, s); });
    }
};

template <>
struct Driver<py::ExpandingFrame> {
    template <class Stat>
    static PyResult<Ref> run(const py::ExpandingFrameRecord& w, Stat&& stat) {
        const WindowSpec spec{kExpanding, w.min_periods, false};
        return run_frame_method(w.snapshot, [&](const SeriesRecord& s) { return stat(spec, s); });
    }
};

PyResult<std::uint64_t> ddof_arg(PyObject* arg) {
    if (arg == nullptr) return 1;
    auto d = glue::argument("ddof", glue::extract_i64(arg));
    if (!d) return std::unexpected(std::move(d.error()));
    if (*d < 0) return glue::value_error("ddof must be >= 0");
    return static_cast<std::uint64_t>(*d);
}

template <class C, SeriesRecord (*Apply)(const WindowSpec&, const SeriesRecord&)>
PyResult<Ref> plain(PyObject* self) {
    return C::with_ref(self, [](const auto& w) {
        return Driver<C>::run(w, [](const WindowSpec& spec, const SeriesRecord& s) -> PyResult<SeriesRecord> {
            return Apply(spec, s);
        });
    });
}

template <class C, bool Last>
PyResult<Ref> first_last(PyObject* self) {
    return C::with_ref(self, [](const auto& w) {
        return Driver<C>::run(w, [](const WindowSpec& spec, const SeriesRecord& s) -> PyResult<SeriesRecord> {
            return apply_first_last(spec, s, Last);
        });
    });
}

constexpr std::string_view ddof_params[] = {"ddof"};
constexpr std::string_view kVar = "var", kStd = "std", kSem = "sem";

template <class C, SeriesRecord (*Apply)(const WindowSpec&, const SeriesRecord&, std::uint64_t), const std::string_view* Name>
PyResult<Ref> moment(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = *Name, .positional = ddof_params};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) -> PyResult<Ref> {
        auto ddof = ddof_arg(args[0]);
        if (!ddof) return std::unexpected(std::move(ddof.error()));
        return Driver<C>::run(w, [&](const WindowSpec& ws, const SeriesRecord& s) -> PyResult<SeriesRecord> {
            return Apply(ws, s, *ddof);
        });
    });
}

constexpr std::string_view quantile_params[] = {"q", "interpolation"};
template <class C>
PyResult<Ref> quantile(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{
        .class_name = C::name, .name = "quantile", .positional = quantile_params, .required_positional = 1};
    PyObject* args[2];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) -> PyResult<Ref> {
        auto q = glue::argument("q", glue::extract_f64(args[0]));
        if (!q) return std::unexpected(std::move(q.error()));
        std::string_view interpolation = "linear";
        if (args[1] != nullptr) {
            auto text = glue::argument("interpolation", glue::extract_str(args[1]));
            if (!text) return std::unexpected(std::move(text.error()));
            interpolation = *text;
        }
        return Driver<C>::run(w, [&](const WindowSpec& ws, const SeriesRecord& s) {
            return apply_quantile(ws, s, *q, interpolation);
        });
    });
}

constexpr std::string_view rank_params[] = {"method", "ascending", "pct"};
template <class C>
PyResult<Ref> rank(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = "rank", .positional = rank_params};
    PyObject* args[3];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) -> PyResult<Ref> {
        std::string_view method = "average";
        if (args[0] != nullptr) {
            auto text = glue::argument("method", glue::extract_str(args[0]));
            if (!text) return std::unexpected(std::move(text.error()));
            method = *text;
        }
        bool flags[2] = {true, false};
        constexpr std::string_view names[] = {"ascending", "pct"};
        for (int k = 0; k < 2; ++k) {
            if (args[k + 1] == nullptr) continue;
            auto b = glue::argument(names[k], glue::extract_bool(args[k + 1]));
            if (!b) return std::unexpected(std::move(b.error()));
            flags[k] = *b;
        }
        return Driver<C>::run(w, [&](const WindowSpec& ws, const SeriesRecord& s) {
            return apply_rank(ws, s, method, flags[0], flags[1]);
        });
    });
}

// corr and cov exist on the series classes only.
constexpr std::string_view other_params[] = {"other"};
template <class C>
PyResult<Ref> corr(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = "corr", .positional = other_params, .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) -> PyResult<Ref> {
        glue::Holder held;
        auto other = py::Series::extract_argument(args[0], held, "other");
        if (!other) return std::unexpected(std::move(other.error()));
        return Driver<C>::run(w, [&](const WindowSpec& ws, const SeriesRecord& s) { return apply_corr(ws, s, **other); });
    });
}

constexpr std::string_view cov_params[] = {"other", "ddof"};
template <class C>
PyResult<Ref> cov(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = "cov", .positional = cov_params, .required_positional = 1};
    PyObject* args[2];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) -> PyResult<Ref> {
        glue::Holder held;
        auto other = py::Series::extract_argument(args[0], held, "other");
        if (!other) return std::unexpected(std::move(other.error()));
        auto ddof = ddof_arg(args[1]);
        if (!ddof) return std::unexpected(std::move(ddof.error()));
        return Driver<C>::run(w, [&](const WindowSpec& ws, const SeriesRecord& s) { return apply_cov(ws, s, **other, *ddof); });
    });
}

// One docstring per method and class: the signature line, "--", a blank line and the text.
struct Docs {
    const char *count, *nunique, *sum, *mean, *median, *min, *max, *var, *std, *sem, *skew, *kurt, *quantile, *rank,
        *first, *last, *corr, *cov;
};

#define SIG_COUNT "count($self)\n--\n\n"
#define SIG_NUNIQUE "nunique($self)\n--\n\n"
#define SIG_SUM "sum($self)\n--\n\n"
#define SIG_MEAN "mean($self)\n--\n\n"
#define SIG_MEDIAN "median($self)\n--\n\n"
#define SIG_MIN "min($self)\n--\n\n"
#define SIG_MAX "max($self)\n--\n\n"
#define SIG_VAR "var($self, ddof=1)\n--\n\n"
#define SIG_STD "std($self, ddof=1)\n--\n\n"
#define SIG_SEM "sem($self, ddof=1)\n--\n\n"
#define SIG_SKEW "skew($self)\n--\n\n"
#define SIG_KURT "kurt($self)\n--\n\n"
#define SIG_QUANTILE "quantile($self, q, interpolation=\"linear\")\n--\n\n"
#define SIG_RANK "rank($self, method=\"average\", ascending=True, pct=False)\n--\n\n"
#define SIG_FIRST "first($self)\n--\n\n"
#define SIG_LAST "last($self)\n--\n\n"
#define SIG_CORR "corr($self, other)\n--\n\n"
#define SIG_COV "cov($self, other, ddof=1)\n--\n\n"

constexpr Docs rolling_docs{
    SIG_COUNT "Present-value count per window (pandas `count`); int64, gaps are NA.",
    SIG_NUNIQUE "Distinct present values per window (pandas `nunique`); int64.",
    SIG_SUM "Rolling sum (pandas `sum`).",
    SIG_MEAN "Rolling mean (pandas `mean`).",
    SIG_MEDIAN "Rolling median (pandas `median`).",
    SIG_MIN "Rolling minimum (pandas `min`).",
    SIG_MAX "Rolling maximum (pandas `max`).",
    SIG_VAR "Rolling sample variance (pandas `var(ddof=1)`).",
    SIG_STD "Rolling sample standard deviation (pandas `std(ddof=1)`).",
    SIG_SEM "Standard error of the mean (pandas `sem`).",
    SIG_SKEW "Bias-corrected sample skewness (pandas `skew`; >= 3 present values).",
    SIG_KURT "Bias-corrected excess kurtosis (pandas `kurt`; >= 4 present values).",
    SIG_QUANTILE "Rolling quantile (pandas `quantile(q, interpolation='linear')`).",
    SIG_RANK "Rank of each row's value within its own window (pandas `rank`).",
    SIG_FIRST "First present value per window (pandas `first`), dtype-preserving.",
    SIG_LAST "Last present value per window (pandas `last`), dtype-preserving.",
    SIG_CORR "Rolling Pearson correlation against another series (pandas `corr`).",
    SIG_COV "Rolling sample covariance against another series (pandas `cov`).",
};

constexpr Docs expanding_docs{
    SIG_COUNT "Expanding present-value count; int64.",
    SIG_NUNIQUE "Expanding distinct present values; int64.",
    SIG_SUM "Expanding sum.",
    SIG_MEAN "Expanding mean.",
    SIG_MEDIAN "Expanding median.",
    SIG_MIN "Expanding minimum.",
    SIG_MAX "Expanding maximum.",
    SIG_VAR "Expanding sample variance (`ddof=1`).",
    SIG_STD "Expanding sample standard deviation (`ddof=1`).",
    SIG_SEM "Expanding standard error of the mean.",
    SIG_SKEW "Expanding skewness.",
    SIG_KURT "Expanding excess kurtosis.",
    SIG_QUANTILE "Expanding quantile.",
    SIG_RANK "Expanding rank of each row's value within all history so far.",
    SIG_FIRST "First present value so far, dtype-preserving.",
    SIG_LAST "Last present value so far, dtype-preserving.",
    SIG_CORR "Expanding Pearson correlation against another series.",
    SIG_COV "Expanding sample covariance against another series.",
};

constexpr Docs rolling_frame_docs{
    SIG_COUNT "Per-column rolling count (int64) -> DataFrame.",
    SIG_NUNIQUE "Per-column rolling distinct-count (int64).",
    SIG_SUM "Per-column rolling sum.",
    SIG_MEAN "Per-column rolling mean.",
    SIG_MEDIAN "Per-column rolling median.",
    SIG_MIN "Per-column rolling minimum.",
    SIG_MAX "Per-column rolling maximum.",
    SIG_VAR "Per-column rolling sample variance.",
    SIG_STD "Per-column rolling sample standard deviation.",
    SIG_SEM "Per-column standard error of the mean.",
    SIG_SKEW "Per-column rolling skewness.",
    SIG_KURT "Per-column rolling excess kurtosis.",
    SIG_QUANTILE "Per-column rolling quantile.",
    SIG_RANK "Per-column rolling rank of the current value within its window.",
    SIG_FIRST "Per-column first present value per window, dtype-preserving.",
    SIG_LAST "Per-column last present value per window, dtype-preserving.",
    nullptr,
    nullptr,
};

constexpr Docs expanding_frame_docs{
    SIG_COUNT "Per-column expanding count (int64) -> DataFrame.",
    SIG_NUNIQUE "Per-column expanding distinct-count (int64).",
    SIG_SUM "Per-column expanding sum.",
    SIG_MEAN "Per-column expanding mean.",
    SIG_MEDIAN "Per-column expanding median.",
    SIG_MIN "Per-column expanding minimum.",
    SIG_MAX "Per-column expanding maximum.",
    SIG_VAR "Per-column expanding sample variance.",
    SIG_STD "Per-column expanding sample standard deviation.",
    SIG_SEM "Per-column expanding standard error of the mean.",
    SIG_SKEW "Per-column expanding skewness.",
    SIG_KURT "Per-column expanding excess kurtosis.",
    SIG_QUANTILE "Per-column expanding quantile.",
    SIG_RANK "Per-column expanding rank.",
    SIG_FIRST "Per-column first present value so far, dtype-preserving.",
    SIG_LAST "Per-column last present value so far, dtype-preserving.",
    nullptr,
    nullptr,
};

// The sixteen statistics every rolling-like class has, in method-block order.
#define SIXTEEN(C, D)                                                            \
    glue::method_noargs<plain<C, apply_count>>("count", D.count),                \
        glue::method_noargs<plain<C, apply_nunique>>("nunique", D.nunique),      \
        glue::method_noargs<plain<C, apply_sum>>("sum", D.sum),                  \
        glue::method_noargs<plain<C, apply_mean>>("mean", D.mean),               \
        glue::method_noargs<plain<C, apply_median>>("median", D.median),         \
        glue::method_noargs<plain<C, apply_min>>("min", D.min),                  \
        glue::method_noargs<plain<C, apply_max>>("max", D.max),                  \
        glue::method<moment<C, apply_var, &kVar>>("var", D.var),                 \
        glue::method<moment<C, apply_std, &kStd>>("std", D.std),                 \
        glue::method<moment<C, apply_sem, &kSem>>("sem", D.sem),                 \
        glue::method_noargs<plain<C, apply_skew>>("skew", D.skew),               \
        glue::method_noargs<plain<C, apply_kurt>>("kurt", D.kurt),               \
        glue::method<quantile<C>>("quantile", D.quantile),                       \
        glue::method<rank<C>>("rank", D.rank),                                   \
        glue::method_noargs<first_last<C, false>>("first", D.first),             \
        glue::method_noargs<first_last<C, true>>("last", D.last)

const PyMethodDef rolling_methods[] = {
    SIXTEEN(py::Rolling, rolling_docs),
    glue::method<corr<py::Rolling>>("corr", rolling_docs.corr),
    glue::method<cov<py::Rolling>>("cov", rolling_docs.cov),
};
glue::MethodBlock rolling_block{.methods = rolling_methods};
const glue::Register rolling_registered{py::Rolling::registry, rolling_block};

const PyMethodDef expanding_methods[] = {
    SIXTEEN(py::Expanding, expanding_docs),
    glue::method<corr<py::Expanding>>("corr", expanding_docs.corr),
    glue::method<cov<py::Expanding>>("cov", expanding_docs.cov),
};
glue::MethodBlock expanding_block{.methods = expanding_methods};
const glue::Register expanding_registered{py::Expanding::registry, expanding_block};

const PyMethodDef rolling_frame_methods[] = {SIXTEEN(py::RollingFrame, rolling_frame_docs)};
glue::MethodBlock rolling_frame_block{.methods = rolling_frame_methods};
const glue::Register rolling_frame_registered{py::RollingFrame::registry, rolling_frame_block};

const PyMethodDef expanding_frame_methods[] = {SIXTEEN(py::ExpandingFrame, expanding_frame_docs)};
glue::MethodBlock expanding_frame_block{.methods = expanding_frame_methods};
const glue::Register expanding_frame_registered{py::ExpandingFrame::registry, expanding_frame_block};

}  // namespace

}  // namespace sarnel::window
