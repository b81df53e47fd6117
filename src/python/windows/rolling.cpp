// Rolling and Expanding: the same eighteen statistics over a snapshot of a series, one method table
// per class (they differ only in their spec and docstrings).
#include "core/util/quote.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series.h"
#include "python/windows/dispatch.h"

namespace sarnel::window {

using glue::PyResult;
using glue::Ref;

namespace {

template <class C>
using Value = typename C::Value;

// Runs `body(record)` on the receiver borrowed shared and wraps the record it returns.
template <class C, class F>
PyResult<Ref> with_window(PyObject* self, F&& body) {
    glue::Holder receiver;
    auto value = C::extract_ref(self, receiver);
    if (!value) return std::unexpected(std::move(value.error()));
    PyResult<SeriesRecord> out = body(**value);
    if (!out) return std::unexpected(std::move(out.error()));
    return series::wrap(std::move(*out));
}

PyResult<std::uint64_t> ddof_arg(PyObject* arg) {
    if (arg == nullptr) return 1;
    auto d = glue::argument("ddof", glue::extract_i64(arg));
    if (!d) return std::unexpected(std::move(d.error()));
    if (*d < 0) return glue::value_error("ddof must be >= 0");
    return static_cast<std::uint64_t>(*d);
}

template <class C, SeriesRecord (*Apply)(const WindowSpec&, const SeriesRecord&)>
PyResult<Ref> plain(PyObject* self) {
    return with_window<C>(self, [](const Value<C>& w) -> PyResult<SeriesRecord> { return Apply(w.spec, w.series); });
}

template <class C>
PyResult<Ref> first(PyObject* self) {
    return with_window<C>(self, [](const Value<C>& w) -> PyResult<SeriesRecord> { return apply_first_last(w.spec, w.series, false); });
}
template <class C>
PyResult<Ref> last(PyObject* self) {
    return with_window<C>(self, [](const Value<C>& w) -> PyResult<SeriesRecord> { return apply_first_last(w.spec, w.series, true); });
}

constexpr std::string_view ddof_params[] = {"ddof"};

template <class C, SeriesRecord (*Apply)(const WindowSpec&, const SeriesRecord&, std::uint64_t), const std::string_view* Name>
PyResult<Ref> moment(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = *Name, .positional = ddof_params};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return with_window<C>(self, [&](const Value<C>& w) -> PyResult<SeriesRecord> {
        auto ddof = ddof_arg(args[0]);
        if (!ddof) return std::unexpected(std::move(ddof.error()));
        return Apply(w.spec, w.series, *ddof);
    });
}
constexpr std::string_view kVar = "var", kStd = "std", kSem = "sem";

constexpr std::string_view quantile_params[] = {"q", "interpolation"};
template <class C>
PyResult<Ref> quantile(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{
        .class_name = C::name, .name = "quantile", .positional = quantile_params, .required_positional = 1};
    PyObject* args[2];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return with_window<C>(self, [&](const Value<C>& w) -> PyResult<SeriesRecord> {
        auto q = glue::argument("q", glue::extract_f64(args[0]));
        if (!q) return std::unexpected(std::move(q.error()));
        std::string_view interpolation = "linear";
        if (args[1] != nullptr) {
            auto text = glue::argument("interpolation", glue::extract_str(args[1]));
            if (!text) return std::unexpected(std::move(text.error()));
            interpolation = *text;
        }
        if (auto r = check_quantile(*q, interpolation); !r) return std::unexpected(std::move(r.error()));
        return apply_quantile(w.spec, w.series, *q, interpolation);
    });
}

constexpr std::string_view rank_params[] = {"method", "ascending", "pct"};
template <class C>
PyResult<Ref> rank(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = "rank", .positional = rank_params};
    PyObject* args[3];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return with_window<C>(self, [&](const Value<C>& w) -> PyResult<SeriesRecord> {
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
        if (auto r = check_rank_method(method); !r) return std::unexpected(std::move(r.error()));
        return apply_rank(w.spec, w.series, method, flags[0], flags[1]);
    });
}

constexpr std::string_view other_params[] = {"other"};
template <class C>
PyResult<Ref> corr(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = "corr", .positional = other_params, .required_positional = 1};
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return with_window<C>(self, [&](const Value<C>& w) -> PyResult<SeriesRecord> {
        glue::Holder held;
        auto other = py::Series::extract_argument(args[0], held, "other");
        if (!other) return std::unexpected(std::move(other.error()));
        return apply_corr(w.spec, w.series, **other);
    });
}

constexpr std::string_view cov_params[] = {"other", "ddof"};
template <class C>
PyResult<Ref> cov(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{.class_name = C::name, .name = "cov", .positional = cov_params, .required_positional = 1};
    PyObject* args[2];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return with_window<C>(self, [&](const Value<C>& w) -> PyResult<SeriesRecord> {
        glue::Holder held;
        auto other = py::Series::extract_argument(args[0], held, "other");
        if (!other) return std::unexpected(std::move(other.error()));
        auto ddof = ddof_arg(args[1]);
        if (!ddof) return std::unexpected(std::move(ddof.error()));
        return apply_cov(w.spec, w.series, **other, *ddof);
    });
}

// Docstrings: the signature line, "--", a blank line and the text, per class.
#define WINDOW_DOC(sig, text) sig "\n--\n\n" text

const PyMethodDef rolling_methods[] = {
    glue::method_noargs<plain<py::Rolling, apply_count>>("count", WINDOW_DOC("count($self)", "Present-value count per window (pandas `count`); int64, gaps are NA.")),
    glue::method_noargs<plain<py::Rolling, apply_nunique>>("nunique", WINDOW_DOC("nunique($self)", "Distinct present values per window (pandas `nunique`); int64.")),
    glue::method_noargs<plain<py::Rolling, apply_sum>>("sum", WINDOW_DOC("sum($self)", "Rolling sum (pandas `sum`).")),
    glue::method_noargs<plain<py::Rolling, apply_mean>>("mean", WINDOW_DOC("mean($self)", "Rolling mean (pandas `mean`).")),
    glue::method_noargs<plain<py::Rolling, apply_median>>("median", WINDOW_DOC("median($self)", "Rolling median (pandas `median`).")),
    glue::method_noargs<plain<py::Rolling, apply_min>>("min", WINDOW_DOC("min($self)", "Rolling minimum (pandas `min`).")),
    glue::method_noargs<plain<py::Rolling, apply_max>>("max", WINDOW_DOC("max($self)", "Rolling maximum (pandas `max`).")),
    glue::method<moment<py::Rolling, apply_var, &kVar>>("var", WINDOW_DOC("var($self, ddof=1)", "Rolling sample variance (pandas `var(ddof=1)`).")),
    glue::method<moment<py::Rolling, apply_std, &kStd>>("std", WINDOW_DOC("std($self, ddof=1)", "Rolling sample standard deviation (pandas `std(ddof=1)`).")),
    glue::method<moment<py::Rolling, apply_sem, &kSem>>("sem", WINDOW_DOC("sem($self, ddof=1)", "Standard error of the mean (pandas `sem`).")),
    glue::method_noargs<plain<py::Rolling, apply_skew>>("skew", WINDOW_DOC("skew($self)", "Bias-corrected sample skewness (pandas `skew`; >= 3 present values).")),
    glue::method_noargs<plain<py::Rolling, apply_kurt>>("kurt", WINDOW_DOC("kurt($self)", "Bias-corrected excess kurtosis (pandas `kurt`; >= 4 present values).")),
    glue::method<quantile<py::Rolling>>("quantile", WINDOW_DOC("quantile($self, q, interpolation=\"linear\")", "Rolling quantile (pandas `quantile(q, interpolation='linear')`).")),
    glue::method<rank<py::Rolling>>("rank", WINDOW_DOC("rank($self, method=\"average\", ascending=True, pct=False)", "Rank of each row's value within its own window (pandas `rank`).")),
    glue::method_noargs<first<py::Rolling>>("first", WINDOW_DOC("first($self)", "First present value per window (pandas `first`), dtype-preserving.")),
    glue::method_noargs<last<py::Rolling>>("last", WINDOW_DOC("last($self)", "Last present value per window (pandas `last`), dtype-preserving.")),
    glue::method<corr<py::Rolling>>("corr", WINDOW_DOC("corr($self, other)", "Rolling Pearson correlation against another series (pandas `corr`).")),
    glue::method<cov<py::Rolling>>("cov", WINDOW_DOC("cov($self, other, ddof=1)", "Rolling sample covariance against another series (pandas `cov`).")),
};
glue::MethodBlock rolling_block{.methods = rolling_methods};
const glue::Register rolling_registered{py::Rolling::registry, rolling_block};

const PyMethodDef expanding_methods[] = {
    glue::method_noargs<plain<py::Expanding, apply_count>>("count", WINDOW_DOC("count($self)", "Expanding present-value count; int64.")),
    glue::method_noargs<plain<py::Expanding, apply_nunique>>("nunique", WINDOW_DOC("nunique($self)", "Expanding distinct present values; int64.")),
    glue::method_noargs<plain<py::Expanding, apply_sum>>("sum", WINDOW_DOC("sum($self)", "Expanding sum.")),
    glue::method_noargs<plain<py::Expanding, apply_mean>>("mean", WINDOW_DOC("mean($self)", "Expanding mean.")),
    glue::method_noargs<plain<py::Expanding, apply_median>>("median", WINDOW_DOC("median($self)", "Expanding median.")),
    glue::method_noargs<plain<py::Expanding, apply_min>>("min", WINDOW_DOC("min($self)", "Expanding minimum.")),
    glue::method_noargs<plain<py::Expanding, apply_max>>("max", WINDOW_DOC("max($self)", "Expanding maximum.")),
    glue::method<moment<py::Expanding, apply_var, &kVar>>("var", WINDOW_DOC("var($self, ddof=1)", "Expanding sample variance (`ddof=1`).")),
    glue::method<moment<py::Expanding, apply_std, &kStd>>("std", WINDOW_DOC("std($self, ddof=1)", "Expanding sample standard deviation (`ddof=1`).")),
    glue::method<moment<py::Expanding, apply_sem, &kSem>>("sem", WINDOW_DOC("sem($self, ddof=1)", "Expanding standard error of the mean.")),
    glue::method_noargs<plain<py::Expanding, apply_skew>>("skew", WINDOW_DOC("skew($self)", "Expanding skewness.")),
    glue::method_noargs<plain<py::Expanding, apply_kurt>>("kurt", WINDOW_DOC("kurt($self)", "Expanding excess kurtosis.")),
    glue::method<quantile<py::Expanding>>("quantile", WINDOW_DOC("quantile($self, q, interpolation=\"linear\")", "Expanding quantile.")),
    glue::method<rank<py::Expanding>>("rank", WINDOW_DOC("rank($self, method=\"average\", ascending=True, pct=False)", "Expanding rank of each row's value within all history so far.")),
    glue::method_noargs<first<py::Expanding>>("first", WINDOW_DOC("first($self)", "First present value so far, dtype-preserving.")),
    glue::method_noargs<last<py::Expanding>>("last", WINDOW_DOC("last($self)", "Last present value so far, dtype-preserving.")),
    glue::method<corr<py::Expanding>>("corr", WINDOW_DOC("corr($self, other)", "Expanding Pearson correlation against another series.")),
    glue::method<cov<py::Expanding>>("cov", WINDOW_DOC("cov($self, other, ddof=1)", "Expanding sample covariance against another series.")),
};
glue::MethodBlock expanding_block{.methods = expanding_methods};
const glue::Register expanding_registered{py::Expanding::registry, expanding_block};

}  // namespace

}  // namespace sarnel::window
