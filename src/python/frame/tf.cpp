// Time-frame arguments, the fold behind DataFrame.append on a time-frame frame, and the steps of
// DataFrame.cumulate.
#include "python/frame/tf.h"

#include <algorithm>
#include <functional>
#include <string>

#include "core/util/quote.h"
#include "directive/exec_resume/refresh.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/glue/args.h"
#include "python/glue/convert.h"
#include "python/glue/ref.h"
#include "python/glue/trampoline.h"

namespace sarnel::frame_tf {

using glue::PyResult;

// A TimeFrame object is tested first and hands over its period with no text parsing. Anything that
// is neither that nor a str is a TypeError, while a str that parse_label does not know is a
// ValueError quoting the text.
PyResult<TimeFrame> parse_time_frame(PyObject* value) {
    if (py::TimeFrame::is_instance(value)) return static_cast<TimeFrame>(py::TimeFrame::value(value).period);
    if (!PyUnicode_Check(value)) return glue::type_error("time_frame must be a TimeFrame or a label string like '5m'");
    auto text = glue::extract_str(value);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto tf = time_frame::parse_label(*text)) return *tf;
    return glue::value_error(util::quoted(*text) + " is an invalid time frame");
}

// The map starts as the full set of defaults and each dict entry then replaces the aggregator of
// one column, so columns left out of the dict keep their default. The first bad entry in dict
// order ends the call with an error and the partly changed map is dropped.
PyResult<AggregatorMap> parse_cumulators(PyObject* cumulators, const NameList& column_names) {
    AggregatorMap map = AggregatorMap::defaults();
    if (glue::is_none(cumulators)) return map;
    if (!PyDict_Check(cumulators)) return glue::type_error("cumulators must be a dict");
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // PyDict_Next lends key and value without a new reference, so nothing is released here, and
    // the dict must not gain or lose keys while the loop runs.
    while (PyDict_Next(cumulators, &pos, &key, &value)) {
        auto name = glue::extract_str(key);
        if (!name) return std::unexpected(std::move(name.error()));
        // A key that names no column is refused instead of ignored; otherwise a misspelt {'volum':
        // 'max'} would leave volume on its default without a word.
        if (std::find(column_names.begin(), column_names.end(), *name) == column_names.end())
            return glue::value_error("cumulators: column " + util::quoted(*name) + " does not exist in the frame");
        if (!PyUnicode_Check(value)) return glue::type_error("cumulator values must be aggregator names like 'sum'");
        auto agg_name = glue::extract_str(value);
        if (!agg_name) return std::unexpected(std::move(agg_name.error()));
        const auto a = agg::parse(*agg_name);
        if (!a) return glue::value_error("unknown aggregator '" + std::string(*agg_name) + "'");
        map.set(std::string(*name), *a);
    }
    return map;
}

// The checks run from the time frame to the index to the cumulators, and the first failure decides
// the error. The frame is only read. An index without rows passes both scans below, so an empty
// frame can still start a time-frame state.
PyResult<TfState> construct_state(const Frame& frame, PyObject* time_frame, PyObject* cumulators) {
    auto tf = parse_time_frame(time_frame);
    if (!tf) return std::unexpected(std::move(tf.error()));
    const auto* labels = frame.index().as<DatetimeLabels>();
    if (!labels) {
        return glue::value_error(
            "time_frame requires a DatetimeIndex (build one with to_datetime(df[col]) then df.set_index(col))");
    }
    const auto& ts = labels->labels;
    // NaT sits among the labels as an ordinary stored value, which the order test below would
    // compare like any timestamp. Looking for it first keeps the two errors apart.
    if (std::find(ts.begin(), ts.end(), NAT) != ts.end())
        return glue::value_error("time_frame requires a DatetimeIndex without NaT; drop or fill the missing index timestamps first");
    // With greater as the predicate, this finds the first neighbours whose left label is larger
    // than the right. Equal labels pass: 10, 10, 20 is accepted, while 10, 20, 15 stops at the
    // pair 20, 15.
    if (std::adjacent_find(ts.begin(), ts.end(), std::greater<>()) != ts.end())
        return glue::value_error("time_frame requires a monotonic (time-sorted) DatetimeIndex; sort the bars by time first");
    auto map = parse_cumulators(cumulators, frame.names());
    if (!map) return std::unexpected(std::move(map.error()));
    return TfState::fresh(*tf, std::move(*map));
}

// Both state and frame are changed in place, so an error does not mean that nothing happened.
// Passing the same bars again after a failure would offer the already folded ones a second time.
PyResult<void> fold_append(TfState& state, Frame& frame, const Frame& bars) {
    fold::FoldHooks hooks;
    hooks.period_closed = frame::refresh_closed_row;
    // Bars folded before a refused one stay folded, and the periods they closed stay final.
    if (auto folded = fold::fold_bars(state, frame, bars, hooks); !folded)
        return std::unexpected(glue::to_exception(std::move(folded.error())));
    return {};
}

// False covers two cases that both lead to a real cumulation: the source has no time frame, so no
// ratio is checked, or the target is a larger whole multiple, such as 5m to 20m. Equality is
// tested before the multiple, so an identical period gives true.
PyResult<bool> same_period(const TfState* source, TimeFrame target) {
    if (!source) return false;
    if (source->time_frame == target) return true;
    if (!time_frame::is_whole_multiple(source->time_frame, target)) {
        return glue::value_error("cannot cumulate " + std::string(time_frame::label(source->time_frame)) + " -> " +
                                 std::string(time_frame::label(target)) +
                                 ": the target is not a whole multiple of the source frame");
    }
    return false;
}

PyResult<cumulate::Cumulated> cumulate_rows(const Frame& visible, PyObject* cumulators, TimeFrame target) {
    auto map = parse_cumulators(cumulators, visible.names());
    if (!map) return std::unexpected(std::move(map.error()));
    auto out = cumulate::cumulate_frame(visible, *map, target);
    if (!out) return std::unexpected(glue::to_exception(std::move(out.error())));
    // The fold error type differs from the Python one, so the result cannot be returned as it is;
    // moving the value out hands over the frame and its state without copying them.
    return std::move(*out);
}

// ---------------------------------------------------------------- DataFrame.cumulate

namespace {

using glue::Ref;

constexpr const char* CUMULATE_DOC =
    "cumulate($self, time_frame, cumulators=None)\n--\n\nResample to a coarser timeframe (OHLCV cumulation / "
    "down-sampling),\nreturning a **tf-aware** DataFrame you can keep ``append``-ing finer bars\ninto (the forming "
    "period is the live last row).\n\nRequires a DatetimeIndex. Each column is aggregated with a sensible\ndefault "
    "(open=first, high=max, low=min, close=last, volume=sum); override\nper column via ``cumulators``. If the source "
    "already has a ``time_frame``,\nthe target must be a whole multiple of it (e.g. 5m→15m, not 5m→7m, and not\na "
    "week/3-day into a month); cumulating to the *same* frame is a ``copy()``.\n\nArgs:\n    time_frame (str | "
    "TimeFrame): the target bucket, e.g. ``'1d'``,\n        ``'15m'``, ``'1w'``.\n    cumulators (dict[str, str], "
    "optional): per-column aggregator\n        overrides, e.g. ``{'volume': 'sum', 'close': 'last'}``.\n\nUsage::\n\n"
    "    daily = df.cumulate('1d')          # a tf-aware 1d frame\n    daily.append(intraday_bar)         # folds into "
    "the forming day\n\nReturns:\n    DataFrame: the resampled, tf-aware frame.";

constexpr std::string_view cumulate_params[] = {"time_frame", "cumulators"};
// Only time_frame is required. An omitted cumulators is treated below in the same way as an
// explicit None.
constexpr glue::ArgSpec cumulate_spec{
    .class_name = "DataFrame", .name = "cumulate", .positional = cumulate_params, .required_positional = 1};

// Errors surface in a fixed order: the call's shape, the receiver, the type of cumulators,
// staleness, the time frame, the ratio of periods, and last the entries of cumulators, which are
// read only when rows are really cumulated.
PyResult<Ref> cumulate_method(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = cumulate_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto df = py::DataFrame::extract_ref(self, receiver);
    if (!df) return std::unexpected(std::move(df.error()));
    PyObject* cumulators = glue::is_none(args[1]) ? nullptr : args[1];
    // parse_cumulators relies on a dict too, but checking here ties the error to the argument's
    // name and reports it before the stale guard.
    if (cumulators && !PyDict_Check(cumulators)) {
        return std::unexpected(glue::argument_error(
            "cumulators",
            glue::type_error("'" + glue::type_qualname(cumulators) + "' object cannot be converted to 'PyDict'").error()));
    }
    const py::DataFrameState& source = **df;
    if (auto r = frame::check_not_stale(source); !r) return std::unexpected(std::move(r.error()));
    auto target = parse_time_frame(args[0]);
    if (!target) return std::unexpected(std::move(target.error()));
    // The optional state becomes a plain pointer, null for a frame without a time frame, which
    // same_period accepts for every target.
    auto same = same_period(source.tf_state ? &*source.tf_state : nullptr, *target);
    if (!same) return std::unexpected(std::move(same.error()));
    // True implies that tf_state is present, so the dereference in this branch needs no test of
    // its own. The clone brings the receiver's aggregators along.
    if (*same) {
        // The receiver's own period: a copy that continues exactly where it stands.
        return py::DataFrame::create_object(
            py::DataFrameState{source.window, source.retained_rows, source.tf_state->clone(), source.frame.clone()});
    }
    // Only visible rows are cumulated, unlike the copy above, which takes the whole stored frame
    // with its window and retained row count.
    const frame::VisibleFrame visible = frame::visible_frame(source);
    auto out = cumulate_rows(visible.get(), cumulators, *target);
    if (!out) return std::unexpected(std::move(out.error()));
    // The frame and the state come from the same cumulation and must stay together: the state is
    // what lets later appends fold into the last row.
    py::DataFrameState result = frame::derived(std::move(out->frame));
    result.tf_state = std::move(out->state);
    return py::DataFrame::create_object(std::move(result));
}

const PyMethodDef cumulate_methods[] = {glue::method<cumulate_method>("cumulate", CUMULATE_DOC)};
glue::MethodBlock cumulate_block{.methods = cumulate_methods};
// Objects in one source file are initialised in the order they are written, so the table, the
// block that refers to it and this registration must keep their order.
const glue::Register cumulate_registered{py::DataFrame::registry, cumulate_block};

}  // namespace

}  // namespace sarnel::frame_tf
