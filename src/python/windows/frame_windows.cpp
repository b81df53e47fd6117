// DataFrame.rolling, DataFrame.expanding and DataFrame.ewm: check the parameters and snapshot the
// visible rows; the aggregators compute on that snapshot, so later appends never reach them.
#include "python/classes.h"
#include "python/glue/args.h"
#include "python/glue/trampoline.h"
#include "python/windows/frame_walk.h"
#include "python/windows/spec.h"

namespace sarnel::window {

using glue::PyResult;
using glue::Ref;

// Runs when a statistic is called, not when the aggregator is made, so `df.rolling(3)` on a stale
// frame succeeds and its first statistic raises the ValueError.
PyResult<void> check_snapshot(const Frame& snapshot) {
    if (snapshot.has_stale_computed()) return glue::value_error(std::string(frame::STALE_MESSAGE));
    return {};
}

// Rejects by dtype alone, without looking at the values; every dtype other than these two passes.
// The TypeError names the dtype but not the column.
PyResult<void> numeric_column(const Column& column) {
    const DType dtype = column.dtype();
    if (dtype == DType::Str || dtype == DType::Datetime) {
        return glue::type_error("a numeric operation is not supported on a " + std::string(dtype_name(dtype)) + " column");
    }
    return {};
}

namespace {

// The visible rows as a frame of their own; no stale guard here, staleness travels with it.
Frame snapshot(const py::DataFrameState& df) {
    // Read once, so the start and end of the slice below come from the same height.
    const std::uint64_t height = df.frame.height();
    if (!df.window) return df.frame.clone();
    // Keeps the last `*df.window` rows: height 10 and window 3 give the bounds 7 and 10. With
    // height 2 and window 3 the comparison picks 0, since the unsigned subtraction would wrap
    // round to a huge start.
    return df.frame.slice_rows(height > *df.window ? height - *df.window : 0, height);
}

constexpr std::string_view rolling_params[] = {"window", "min_periods", "center"};
// Only `window` is required; `min_periods` and `center` may be left out.
constexpr glue::ArgSpec rolling_args{.class_name = "DataFrame", .name = "rolling", .positional = rolling_params, .required_positional = 1};

PyResult<Ref> rolling(PyObject* self, const glue::FastArgs& call) {
    // One slot per name in rolling_params and in the same order; a new parameter needs a larger
    // array as well as a new name.
    PyObject* args[3];
    if (auto r = rolling_args.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    // Declared before `df` and alive until the return, so the receiver stays held while its rows
    // are snapshotted.
    glue::Holder receiver;
    auto df = py::DataFrame::extract_ref(self, receiver);
    if (!df) return std::unexpected(std::move(df.error()));
    auto spec = rolling_spec(args[0], args[1], args[2]);
    if (!spec) return std::unexpected(std::move(spec.error()));
    // The snapshot is taken last, once the arguments have passed, so a bad argument costs no clone
    // or slice.
    return py::RollingFrame::create_object(py::RollingFrameRecord{snapshot(**df), *spec});
}

constexpr std::string_view expanding_params[] = {"min_periods"};
// No parameter is required, so `df.expanding()` is a valid call.
constexpr glue::ArgSpec expanding_args{.class_name = "DataFrame", .name = "expanding", .positional = expanding_params};

PyResult<Ref> expanding(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = expanding_args.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto df = py::DataFrame::extract_ref(self, receiver);
    if (!df) return std::unexpected(std::move(df.error()));
    auto m = expanding_min_periods(args[0]);
    if (!m) return std::unexpected(std::move(m.error()));
    // Stores the minimum count in place of a WindowSpec; the ExpandingFrame Driver builds the spec
    // from it on every statistic call, with `center` false.
    return py::ExpandingFrame::create_object(py::ExpandingFrameRecord{snapshot(**df), *m});
}

constexpr std::string_view ewm_params[] = {"com", "span", "halflife", "alpha", "min_periods", "adjust", "ignore_na"};
// All seven are optional to the parser. It can't express that exactly one of com, span, halflife
// and alpha must be given, so a call with none of them still gets past this step.
constexpr glue::ArgSpec ewm_args_spec{.class_name = "DataFrame", .name = "ewm", .positional = ewm_params};

PyResult<Ref> ewm(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[7];
    if (auto r = ewm_args_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto df = py::DataFrame::extract_ref(self, receiver);
    if (!df) return std::unexpected(std::move(df.error()));
    // Reads the slots by position, so the order of ewm_params matters here. Reading the arguments
    // and building the spec are separate steps, and an argument that can't be read is reported
    // before the spec is built.
    auto parsed = ewm_args(args);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    auto spec = ewm_spec(*parsed);
    if (!spec) return std::unexpected(std::move(spec.error()));
    return py::EwmFrame::create_object(py::EwmFrameRecord{snapshot(**df), *spec});
}

// The escaped bytes in the rolling text are an em dash in UTF-8, the encoding Python expects of
// docstrings.
const PyMethodDef methods[] = {
    glue::method<rolling>("rolling",
                          "rolling($self, window, min_periods=None, center=False)\n--\n\n"
                          "A fixed-window rolling aggregator over every numeric column (pandas\n"
                          "`df.rolling(window, min_periods, center)`). Compatibility surface \xE2\x80\x94\n"
                          "prefer directives in live systems (see `Series.rolling`)."),
    glue::method<expanding>("expanding",
                            "expanding($self, min_periods=1)\n--\n\n"
                            "An expanding (cumulative) aggregator over every numeric column."),
    glue::method<ewm>("ewm",
                      "ewm($self, com=None, span=None, halflife=None, alpha=None, min_periods=0, adjust=True, "
                      "ignore_na=False)\n--\n\n"
                      "An exponentially-weighted aggregator over every numeric column (pandas\n"
                      "`ewm`: exactly one of com / span / halflife / alpha)."),
};
glue::MethodBlock block{.methods = methods};
// Adds these three to DataFrame's own registry, whereas the statistics are registered on the
// aggregator classes that these methods return.
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::window
