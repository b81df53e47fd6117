// Ewm and EwmFrame: the exponentially weighted statistics over a series snapshot, or over every column
// of a frame snapshot.
#include "python/windows/methods.h"

namespace sarnel::window {

using glue::PyResult;
using glue::Ref;

namespace {

using methods::Bias;
using methods::kStd;
using methods::kVar;
using methods::plain;
using methods::spread;

// Each entry instantiates a body from methods.h for Ewm, so argument parsing and error order stay
// the same as in the other window classes. The text before `--` is only the signature Python
// shows; the real default of `bias` is the false that Bias::read returns for an absent argument,
// so change both together.
const PyMethodDef methods[] = {
    glue::method_noargs<plain<py::Ewm, apply_ewm_mean>>("mean", "mean($self)\n--\n\nExponentially-weighted mean (pandas `ewm(...).mean()`)."),
    glue::method_noargs<plain<py::Ewm, apply_ewm_sum>>("sum", "sum($self)\n--\n\nExponentially-weighted (un-normalized) sum; like pandas, only defined\nfor `adjust=True`."),
    glue::method<spread<py::Ewm, Bias, apply_ewm_var, &kVar>>("var", "var($self, bias=False)\n--\n\nExponentially-weighted variance (pandas `var(bias=False)`)."),
    glue::method<spread<py::Ewm, Bias, apply_ewm_std, &kStd>>("std", "std($self, bias=False)\n--\n\nExponentially-weighted standard deviation."),
    glue::method<methods::cov<py::Ewm, Bias, apply_ewm_cov>>("cov", "cov($self, other, bias=False)\n--\n\nExponentially-weighted covariance against another series."),
    glue::method<methods::corr<py::Ewm, apply_ewm_corr>>("corr", "corr($self, other)\n--\n\nExponentially-weighted correlation against another series."),
};
glue::MethodBlock block{.methods = methods};
// Defined after `block`, because objects at namespace scope are initialised in order of definition
// and this one takes `block`.
const glue::Register registered{py::Ewm::registry, block};

// ---- EwmFrame: mean, sum, var and std per column ----

// Every column's mean first, in one pass over the rows; then the frame of them.
PyResult<Ref> frame_mean(PyObject* self) {
    return py::EwmFrame::with_ref(self, [](const py::EwmFrameRecord& w) -> PyResult<Ref> {
        // run_frame_method makes this check again, but only after the means are computed; checking
        // here refuses a stale snapshot before the pass over the rows.
        if (auto r = check_snapshot(w.snapshot); !r) return std::unexpected(std::move(r.error()));
        // The smaller of the two counts bounds the span: with 3 columns and 2 names, only the
        // first 2 columns are read.
        const std::size_t width = std::min(w.snapshot.width(), w.snapshot.names().size());
        const std::span<const Column> columns(w.snapshot.columns().data(), width);
        for (const Column& c : columns) {
            // ewm_means_of leaves the exclusion of str and datetime columns to its caller, so
            // every column must pass before it runs. The first failing column decides the error.
            if (auto r = numeric_column(c); !r) return std::unexpected(std::move(r.error()));
        }
        std::vector<std::vector<double>> means = ewm_means_of(w.spec, columns);
        // Pairs results with columns by position: the step must run once per column, in snapshot
        // order, or a column would get another's mean.
        std::size_t next = 0;
        return run_frame_method(w.snapshot, [&](const SeriesRecord& s) -> PyResult<SeriesRecord> {
            // Moves the vector out, so each entry of `means` can be used only once.
            return wrap_result_series(s, std::move(means[next++]));
        });
    });
}

// Only mean has a body of its own. The others go through the frame Driver, which runs the series
// statistic on one column at a time.
const PyMethodDef frame_methods[] = {
    glue::method_noargs<frame_mean>("mean", "mean($self)\n--\n\nPer-column exponentially-weighted mean -> DataFrame."),
    glue::method_noargs<plain<py::EwmFrame, apply_ewm_sum>>("sum", "sum($self)\n--\n\nPer-column exponentially-weighted sum (`adjust=True` only)."),
    glue::method<spread<py::EwmFrame, Bias, apply_ewm_var, &kVar>>("var", "var($self, bias=False)\n--\n\nPer-column exponentially-weighted variance."),
    glue::method<spread<py::EwmFrame, Bias, apply_ewm_std, &kStd>>("std", "std($self, bias=False)\n--\n\nPer-column exponentially-weighted standard deviation."),
};
glue::MethodBlock frame_block{.methods = frame_methods};
const glue::Register frame_registered{py::EwmFrame::registry, frame_block};

}  // namespace

}  // namespace sarnel::window
