// Series.rolling, Series.expanding and Series.ewm: check the parameters, snapshot the series and
// build the aggregator; nothing is computed here.
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/windows/spec.h"

namespace sarnel::window {

using glue::PyResult;
using glue::Ref;

namespace {

// Refuses text and datetime columns and lets every other dtype through. The builders call it after
// reading their own parameters, so rolling(0) on a text column reports the ValueError about the
// window, not this TypeError.
PyResult<void> numeric_series(const py::SeriesRecord& s) {
    const DType dtype = s.column.dtype();
    if (dtype == DType::Str || dtype == DType::Datetime) {
        return glue::type_error("a numeric operation is not supported on a " + std::string(dtype_name(dtype)) + " column");
    }
    return {};
}

// Shares the buffers (copied on the first write of either side), the name and the index.
py::SeriesRecord snapshot(const py::SeriesRecord& s) { return py::SeriesRecord{s.column.clone(), s.name, s.index}; }

constexpr std::string_view rolling_params[] = {"window", "min_periods", "center"};
constexpr glue::ArgSpec rolling_args{.class_name = "Series", .name = "rolling", .positional = rolling_params, .required_positional = 1};

// The steps run in a fixed order: parse, receiver, parameters, dtype, snapshot. Each returns its
// own error at once, so the order decides which mistake is reported when a call has several.
PyResult<Ref> rolling(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[3];
    if (auto r = rolling_args.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    // Declared before s and in the same scope, so it outlives every use of the reference that
    // extract_ref yields.
    glue::Holder receiver;
    auto s = py::Series::extract_ref(self, receiver);
    if (!s) return std::unexpected(std::move(s.error()));
    auto spec = rolling_spec(args[0], args[1], args[2]);
    if (!spec) return std::unexpected(std::move(spec.error()));
    if (auto r = numeric_series(**s); !r) return std::unexpected(std::move(r.error()));
    // The snapshot is taken last, so a refused call clones nothing. The record holds its own spec
    // and snapshot, so a later write to the series does not change what the aggregator reads.
    return py::Rolling::create_object(py::RollingRecord{snapshot(**s), *spec});
}

constexpr std::string_view expanding_params[] = {"min_periods"};
constexpr glue::ArgSpec expanding_args{.class_name = "Series", .name = "expanding", .positional = expanding_params};

PyResult<Ref> expanding(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = expanding_args.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto s = py::Series::extract_ref(self, receiver);
    if (!s) return std::unexpected(std::move(s.error()));
    auto m = expanding_min_periods(args[0]);
    if (!m) return std::unexpected(std::move(m.error()));
    if (auto r = numeric_series(**s); !r) return std::unexpected(std::move(r.error()));
    // No series has 2^64 - 1 rows, so the window is never full and each one reaches back to row 0.
    // That lets expanding share WindowSpec with rolling, and min_periods is the only setting left
    // to the caller.
    return py::Expanding::create_object(py::ExpandingRecord{snapshot(**s), WindowSpec{UINT64_MAX, *m, false}});
}

// ewm_args reads these slots by number: 0 to 3 are the decay forms, 4 is min_periods, 5 and 6 are
// the flags. A name added in between means renumbering there and resizing args below.
constexpr std::string_view ewm_params[] = {"com", "span", "halflife", "alpha", "min_periods", "adjust", "ignore_na"};
constexpr glue::ArgSpec ewm_spec_args{.class_name = "Series", .name = "ewm", .positional = ewm_params};

PyResult<Ref> ewm(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[7];
    if (auto r = ewm_spec_args.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto s = py::Series::extract_ref(self, receiver);
    if (!s) return std::unexpected(std::move(s.error()));
    auto parsed = ewm_args(args);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // On a text column, ewm(com=1, span=3) stops here with the TypeError; on a numeric column the
    // same call goes on to ewm_spec and gets the ValueError about giving exactly one decay. A com
    // that cannot be converted fails earlier, in ewm_args.
    if (auto r = numeric_series(**s); !r) return std::unexpected(std::move(r.error()));
    auto spec = ewm_spec(*parsed);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return py::Ewm::create_object(py::EwmRecord{snapshot(**s), *spec});
}

// The \x escapes spell a UTF-8 dash. A hex escape takes in every hex digit that follows, so the
// space after \x94 is needed: without it the f of "fine" would become part of the escape.
constexpr const char* ROLLING_DOC =
    "rolling($self, window, min_periods=None, center=False)\n--\n\n"
    "A fixed-window rolling aggregator (pandas `rolling(window, min_periods, center)`):\n"
    "`s.rolling(20).mean()` etc. `min_periods` defaults to the window; `center=True`\n"
    "labels each window at its center (reads FUTURE rows relative to the label \xE2\x80\x94 fine\n"
    "for labeling, look-ahead in live use).\n\n"
    "This surface is pandas COMPATIBILITY: the result is a plain Series that `append`\n"
    "does not refresh. Prefer the directive forms in live systems.";

constexpr const char* EXPANDING_DOC =
    "expanding($self, min_periods=1)\n--\n\n"
    "An expanding (cumulative) window aggregator (pandas `expanding()`).\n"
    "Compatibility surface \xE2\x80\x94 see `rolling`.";

constexpr const char* EWM_DOC =
    "ewm($self, com=None, span=None, halflife=None, alpha=None, min_periods=0, adjust=True, ignore_na=False)\n--\n\n"
    "An exponentially-weighted aggregator (pandas `ewm`): exactly one of `com` / `span` /\n"
    "`halflife` / `alpha`, with `adjust` and `ignore_na`.\n"
    "Compatibility surface \xE2\x80\x94 see `rolling`.";

const PyMethodDef methods[] = {
    glue::method<rolling>("rolling", ROLLING_DOC),
    glue::method<expanding>("expanding", EXPANDING_DOC),
    glue::method<ewm>("ewm", EWM_DOC),
};
glue::MethodBlock block{.methods = methods};
// Adds the three builders to the Series class through its registry. It must stay below block,
// which has to be initialised first.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::window
