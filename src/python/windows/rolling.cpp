// The rolling and expanding statistics of Rolling, Expanding, RollingFrame and ExpandingFrame: the
// bodies the window classes share (methods.h) and those of these four alone (first, last, quantile,
// rank), run over a series snapshot or over every column of a frame snapshot. The four classes differ
// only in their spec and docstrings.
#include "python/windows/methods.h"

namespace sarnel::window {

using glue::PyResult;
using glue::Ref;

namespace {

using methods::Ddof;
using methods::Driver;
using methods::kSem;
using methods::kStd;
using methods::kVar;
using methods::plain;

// One body serves both methods. Last is a template argument, so first and last become two
// functions with the self-only signature that method_noargs takes, and the flag turns into a
// run-time value only when it is handed to apply_first_last.
template <class C, bool Last>
PyResult<Ref> first_last(PyObject* self) {
    return C::with_ref(self, [](const auto& w) {
        // The driver calls this with the window spec and one series record. The same lambda serves
        // a series snapshot and each column of a frame, so it must not assume that it runs only
        // once.
        return Driver<C>::run(w, [](const WindowSpec& spec, const SeriesRecord& s) -> PyResult<SeriesRecord> {
            return apply_first_last(spec, s, Last);
        });
    });
}

// The order fixes the slots: quantile reads q from args[0] and interpolation from args[1], so
// reordering this list means changing those indices too.
constexpr std::string_view quantile_params[] = {"q", "interpolation"};
// Converts both arguments once, then lets the driver apply them to each record. The shape of the
// call is checked by parse before the object is opened, and q is converted before interpolation,
// so a call with both wrong reports q. Neither the range of q nor the interpolation name is
// checked here; both go to apply_quantile as given.
template <class C>
PyResult<Ref> quantile(PyObject* self, const glue::FastArgs& call) {
    static constexpr glue::ArgSpec spec{
        .class_name = C::name, .name = "quantile", .positional = quantile_params, .required_positional = 1};
    // One slot per name in quantile_params, so the length must follow that list. Slot 0 is read
    // without a null test because required_positional is 1; slot 1 is null when interpolation was
    // left out.
    PyObject* args[2];
    if (auto r = spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return C::with_ref(self, [&](const auto& w) -> PyResult<Ref> {
        // Converted outside the callback given to run, so a bad q fails before any column is
        // worked on.
        auto q = glue::argument("q", glue::extract_f64(args[0]));
        if (!q) return std::unexpected(std::move(q.error()));
        // This is the default that takes effect. The one in SIG_QUANTILE is only text shown to the
        // user, so the two have to be changed together.
        std::string_view interpolation = "linear";
        if (args[1] != nullptr) {
            auto text = glue::argument("interpolation", glue::extract_str(args[1]));
            if (!text) return std::unexpected(std::move(text.error()));
            interpolation = *text;
        }
        // The captures refer to locals of the enclosing lambda, so the callback must not be kept
        // beyond this call to run.
        return Driver<C>::run(w, [&](const WindowSpec& ws, const SeriesRecord& s) {
            return apply_quantile(ws, s, *q, interpolation);
        });
    });
}

// No name is required, so rank() without arguments is a valid call and the defaults in the body
// apply. The order fixes the slots: method 0, ascending 1, pct 2.
constexpr std::string_view rank_params[] = {"method", "ascending", "pct"};
// Built like quantile: an argument that was left out keeps its default, and everything is
// converted before the driver starts. The method name is not checked here; apply_rank receives it
// as given.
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
        // Defaults in the order of names: ascending true, pct false. They must agree with the text
        // in SIG_RANK.
        bool flags[2] = {true, false};
        constexpr std::string_view names[] = {"ascending", "pct"};
        // Slot 0 holds method, so flag k sits in slot k + 1. For rank(pct=True), k = 0 finds a
        // null slot and leaves flags[0] true, then k = 1 reads args[2] and sets flags[1].
        for (int k = 0; k < 2; ++k) {
            if (args[k + 1] == nullptr) continue;
            auto b = glue::argument(names[k], glue::extract_bool(args[k + 1]));
            if (!b) return std::unexpected(std::move(b.error()));
            flags[k] = *b;
        }
        return Driver<C>::run(w, [&](const WindowSpec& ws, const SeriesRecord& s) {
            // flags[0] is ascending and flags[1] is pct. Both are bool, so swapping them would
            // still compile.
            return apply_rank(ws, s, method, flags[0], flags[1]);
        });
    });
}

// One docstring per method and class: the signature line, "--", a blank line and the text.
struct Docs {
    // The tables below fill this struct by position, without field names, so their lines must
    // follow the field order. As each field is a const char*, a line moved or left out would still
    // compile and put the wrong text on a method.
    const char *count, *nunique, *sum, *mean, *median, *min, *max, *var, *std, *sem, *skew, *kurt, *quantile, *rank,
        *first, *last, *corr, *cov;
};

// CPython turns this first part of a docstring into __text_signature__ and leaves the rest as
// __doc__. It does so only if the text begins with the method's own name and the signature is
// closed by the "--" line and a blank line, so each name must equal the one in the method arrays.
// These are macros because the compiler joins adjacent string literals, which it cannot do with
// named constants.
#define SIG_COUNT "count($self)\n--\n\n"
#define SIG_NUNIQUE "nunique($self)\n--\n\n"
#define SIG_SUM "sum($self)\n--\n\n"
#define SIG_MEAN "mean($self)\n--\n\n"
#define SIG_MEDIAN "median($self)\n--\n\n"
#define SIG_MIN "min($self)\n--\n\n"
#define SIG_MAX "max($self)\n--\n\n"
// The ddof=1 here is text alone; changing it changes no result.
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

// PyMethodDef stores the bare pointer to a docstring. String literals live as long as the program,
// so the tables need no owner and nothing is freed.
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

// The texts speak of all history so far because an expanding spec has a window of 2^64 - 1 rows,
// which reaches back to the first row from wherever it ends.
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

// The two nulls at the end stand for corr and cov, which the frame classes do not have. SIXTEEN
// does not read those fields, so the nulls reach no method entry; a frame corr or cov would need
// its text here first.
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
        glue::method<methods::spread<C, Ddof, apply_var, &kVar>>("var", D.var),  \
        glue::method<methods::spread<C, Ddof, apply_std, &kStd>>("std", D.std),  \
        glue::method<methods::spread<C, Ddof, apply_sem, &kSem>>("sem", D.sem),  \
        glue::method_noargs<plain<C, apply_skew>>("skew", D.skew),               \
        glue::method_noargs<plain<C, apply_kurt>>("kurt", D.kurt),               \
        glue::method<quantile<C>>("quantile", D.quantile),                       \
        glue::method<rank<C>>("rank", D.rank),                                   \
        glue::method_noargs<first_last<C, false>>("first", D.first),             \
        glue::method_noargs<first_last<C, true>>("last", D.last)

// SIXTEEN expands to a comma-separated run of entries with no comma after the last, so it can be
// followed by more entries, as here, or stand alone, as in the frame arrays. Each entry names an
// instance of a template for py::Rolling, so the classes share source but not functions.
const PyMethodDef rolling_methods[] = {
    SIXTEEN(py::Rolling, rolling_docs),
    // corr and cov exist on the series classes only.
    glue::method<methods::corr<py::Rolling, apply_corr>>("corr", rolling_docs.corr),
    glue::method<methods::cov<py::Rolling, Ddof, apply_cov>>("cov", rolling_docs.cov),
};
glue::MethodBlock rolling_block{.methods = rolling_methods};
// Registration is done by this object's constructor, during static initialisation. Objects of one
// source file are initialised in the order of their definitions, so it has to stay below the
// method array and the block it uses.
const glue::Register rolling_registered{py::Rolling::registry, rolling_block};

// The class and the docs table are named separately in each entry, and a mix of the two families
// would still compile, so both must be the expanding ones throughout.
const PyMethodDef expanding_methods[] = {
    SIXTEEN(py::Expanding, expanding_docs),
    glue::method<methods::corr<py::Expanding, apply_corr>>("corr", expanding_docs.corr),
    glue::method<methods::cov<py::Expanding, Ddof, apply_cov>>("cov", expanding_docs.cov),
};
glue::MethodBlock expanding_block{.methods = expanding_methods};
const glue::Register expanding_registered{py::Expanding::registry, expanding_block};

// SIXTEEN alone, without corr and cov, whose fields in the frame tables are null.
const PyMethodDef rolling_frame_methods[] = {SIXTEEN(py::RollingFrame, rolling_frame_docs)};
glue::MethodBlock rolling_frame_block{.methods = rolling_frame_methods};
const glue::Register rolling_frame_registered{py::RollingFrame::registry, rolling_frame_block};

// A new statistic for all four classes needs a field in Docs, a SIG_ macro, a line in each of the
// four tables and an entry in SIXTEEN; the method arrays themselves then stay as they are.
const PyMethodDef expanding_frame_methods[] = {SIXTEEN(py::ExpandingFrame, expanding_frame_docs)};
glue::MethodBlock expanding_frame_block{.methods = expanding_frame_methods};
const glue::Register expanding_frame_registered{py::ExpandingFrame::registry, expanding_frame_block};

}  // namespace

}  // namespace sarnel::window
