// Ewm and EwmFrame: the exponentially weighted statistics over a series snapshot, or over every column
// of a frame snapshot.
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

template <class F>
PyResult<Ref> with_ewm(PyObject* self, F&& body) {
    return py::Ewm::with_ref(self, [&](const py::EwmRecord& w) { return series::wrap_result(body(w)); });
}

PyResult<bool> bias_arg(PyObject* arg) {
    if (arg == nullptr) return false;
    return glue::argument("bias", glue::extract_bool(arg));
}

PyResult<Ref> mean(PyObject* self) {
    return with_ewm(self, [](const py::EwmRecord& w) -> PyResult<SeriesRecord> { return apply_ewm_mean(w.spec, w.series); });
}

PyResult<Ref> sum(PyObject* self) {
    return with_ewm(self, [](const py::EwmRecord& w) { return apply_ewm_sum(w.spec, w.series); });
}

constexpr std::string_view bias_params[] = {"bias"};
constexpr glue::ArgSpec var_spec{.class_name = "Ewm", .name = "var", .positional = bias_params};
constexpr glue::ArgSpec std_spec{.class_name = "Ewm", .name = "std", .positional = bias_params};

template <const glue::ArgSpec* Spec, SeriesRecord (*Apply)(const EwmSpec&, const SeriesRecord&, bool)>
PyResult<Ref> spread(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = Spec->parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return with_ewm(self, [&](const py::EwmRecord& w) -> PyResult<SeriesRecord> {
        auto bias = bias_arg(args[0]);
        if (!bias) return std::unexpected(std::move(bias.error()));
        return Apply(w.spec, w.series, *bias);
    });
}

constexpr std::string_view cov_params[] = {"other", "bias"};
constexpr glue::ArgSpec cov_spec{.class_name = "Ewm", .name = "cov", .positional = cov_params, .required_positional = 1};

PyResult<Ref> cov(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = cov_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return with_ewm(self, [&](const py::EwmRecord& w) -> PyResult<SeriesRecord> {
        glue::Holder held;
        auto other = py::Series::extract_argument(args[0], held, "other");
        if (!other) return std::unexpected(std::move(other.error()));
        auto bias = bias_arg(args[1]);
        if (!bias) return std::unexpected(std::move(bias.error()));
        return apply_ewm_cov(w.spec, w.series, **other, *bias);
    });
}

constexpr std::string_view corr_params[] = {"other"};
constexpr glue::ArgSpec corr_spec{.class_name = "Ewm", .name = "corr", .positional = corr_params, .required_positional = 1};

PyResult<Ref> corr(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = corr_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return with_ewm(self, [&](const py::EwmRecord& w) -> PyResult<SeriesRecord> {
        glue::Holder held;
        auto other = py::Series::extract_argument(args[0], held, "other");
        if (!other) return std::unexpected(std::move(other.error()));
        return apply_ewm_corr(w.spec, w.series, **other);
    });
}

const PyMethodDef methods[] = {
    glue::method_noargs<mean>("mean", "mean($self)\n--\n\nExponentially-weighted mean (pandas `ewm(...).mean()`)."),
    glue::method_noargs<sum>("sum", "sum($self)\n--\n\nExponentially-weighted (un-normalized) sum; like pandas, only defined\nfor `adjust=True`."),
    glue::method<spread<&var_spec, apply_ewm_var>>("var", "var($self, bias=False)\n--\n\nExponentially-weighted variance (pandas `var(bias=False)`)."),
    glue::method<spread<&std_spec, apply_ewm_std>>("std", "std($self, bias=False)\n--\n\nExponentially-weighted standard deviation."),
    glue::method<cov>("cov", "cov($self, other, bias=False)\n--\n\nExponentially-weighted covariance against another series."),
    glue::method<corr>("corr", "corr($self, other)\n--\n\nExponentially-weighted correlation against another series."),
};
glue::MethodBlock block{.methods = methods};
const glue::Register registered{py::Ewm::registry, block};

// ---- EwmFrame: mean, sum, var and std per column ----

template <class Stat>
PyResult<Ref> with_ewm_frame(PyObject* self, Stat&& stat) {
    glue::Holder receiver;
    auto value = py::EwmFrame::extract_ref(self, receiver);
    if (!value) return std::unexpected(std::move(value.error()));
    const py::EwmFrameRecord& w = **value;
    return run_frame_method(w.snapshot, [&](const SeriesRecord& s) -> PyResult<SeriesRecord> { return stat(w.spec, s); });
}

// Every column's mean first, in one pass over the rows; then the frame of them.
PyResult<Ref> frame_mean(PyObject* self) {
    glue::Holder receiver;
    auto value = py::EwmFrame::extract_ref(self, receiver);
    if (!value) return std::unexpected(std::move(value.error()));
    const py::EwmFrameRecord& w = **value;
    if (auto r = check_snapshot(w.snapshot); !r) return std::unexpected(std::move(r.error()));
    const std::size_t width = std::min(w.snapshot.width(), w.snapshot.names().size());
    const std::span<const Column> columns(w.snapshot.columns().data(), width);
    for (const Column& c : columns) {
        if (auto r = numeric_column(c); !r) return std::unexpected(std::move(r.error()));
    }
    std::vector<std::vector<double>> means = ewm_means_of(w.spec, columns);
    std::size_t next = 0;
    return run_frame_method(w.snapshot, [&](const SeriesRecord& s) -> PyResult<SeriesRecord> {
        return wrap_result_series(s, std::move(means[next++]));
    });
}
PyResult<Ref> frame_sum(PyObject* self) { return with_ewm_frame(self, apply_ewm_sum); }

constexpr glue::ArgSpec frame_var_spec{.class_name = "EwmFrame", .name = "var", .positional = bias_params};
constexpr glue::ArgSpec frame_std_spec{.class_name = "EwmFrame", .name = "std", .positional = bias_params};

template <const glue::ArgSpec* Spec, SeriesRecord (*Apply)(const EwmSpec&, const SeriesRecord&, bool)>
PyResult<Ref> frame_spread(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = Spec->parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto value = py::EwmFrame::extract_ref(self, receiver);
    if (!value) return std::unexpected(std::move(value.error()));
    auto bias = bias_arg(args[0]);
    if (!bias) return std::unexpected(std::move(bias.error()));
    const py::EwmFrameRecord& w = **value;
    return run_frame_method(w.snapshot, [&](const SeriesRecord& s) -> PyResult<SeriesRecord> { return Apply(w.spec, s, *bias); });
}

const PyMethodDef frame_methods[] = {
    glue::method_noargs<frame_mean>("mean", "mean($self)\n--\n\nPer-column exponentially-weighted mean -> DataFrame."),
    glue::method_noargs<frame_sum>("sum", "sum($self)\n--\n\nPer-column exponentially-weighted sum (`adjust=True` only)."),
    glue::method<frame_spread<&frame_var_spec, apply_ewm_var>>("var", "var($self, bias=False)\n--\n\nPer-column exponentially-weighted variance."),
    glue::method<frame_spread<&frame_std_spec, apply_ewm_std>>("std", "std($self, bias=False)\n--\n\nPer-column exponentially-weighted standard deviation."),
};
glue::MethodBlock frame_block{.methods = frame_methods};
const glue::Register frame_registered{py::EwmFrame::registry, frame_block};

}  // namespace

}  // namespace sarnel::window
