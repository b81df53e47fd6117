// The DataFrame constructor: argument conversion, then the steps of `construct` in their order.
#include "python/frame/construct.h"
#include "python/frame/refresh.h"
#include "python/frame/tf.h"
#include "time/fold.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <unordered_set>

#include "core/util/quote.h"
#include "directive/bind.h"
#include "directive/cache.h"
#include "directive/exec_resume/refresh.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/coerce.h"
#include "python/interchange/convert.h"

namespace sarnel::frame_construct {

using glue::PyErr;
using glue::PyResult;
using glue::Ref;

namespace {

// The options once converted; absent when not given.
struct ConstructArgs {
    PyObject* data = nullptr;
    std::optional<std::vector<std::string>> columns;
    PyObject* index = nullptr;
    PyObject* time_frame = nullptr;
    PyObject* cumulators = nullptr;
    std::optional<std::string> dtype;
    std::optional<std::uint64_t> window;
    std::optional<LookbackBound> max_lookback;
};

std::unexpected<PyErr> core_error(CoreError err) { return std::unexpected(glue::to_exception(std::move(err))); }

// Step 1: the column selection, checked before `data` is looked at.
PyResult<void> check_selection(const std::vector<std::string>& names) {
    if (names.empty()) return glue::value_error("columns must not be empty");
    std::unordered_set<std::string_view> seen;
    for (const std::string& name : names) {
        if (!seen.insert(name).second) return glue::value_error("duplicate column " + util::quoted(name) + " in columns");
    }
    return {};
}

struct Source {
    Frame frame;
    std::optional<TfState> tf_state;
    bool continues_range = false;  // DataFrameState::continues_range of a source frame
};

PyResult<Source> from_frame(PyObject* data, const std::optional<std::vector<std::string>>& columns) {
    glue::Holder holder;
    auto src = py::DataFrame::extract_ref(data, holder);
    if (!src) return error_of(src);
    const DataFrameState& s = **src;
    std::optional<TfState> tf = s.tf_state ? std::optional<TfState>(s.tf_state->clone()) : std::nullopt;
    if (!columns) return Source{s.frame.clone(), std::move(tf), s.continues_range};
    auto selected = s.frame.select_columns(*columns);
    if (!selected) return core_error(std::move(selected.error()));
    // The time-frame state keeps its period and aggregators; its forming-bar caches start over.
    return Source{std::move(*selected), std::move(tf), s.continues_range};
}

PyResult<Source> from_dict(PyObject* data, const std::optional<std::vector<std::string>>& columns) {
    NameList names;
    std::vector<Column> cols;
    if (columns) {
        for (const std::string& name : *columns) {
            Ref key = Ref::steal(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
            if (!key) return glue::raised();
            PyObject* value = PyDict_GetItemWithError(data, key.get());
            if (!value) {
                if (PyErr_Occurred()) return glue::raised();
                return glue::key_error("column " + util::quoted(name) + " not found");
            }
            Ref hold = Ref::borrow(value);
            auto col = coerce::values_to_column(value);
            if (!col) return error_of(col);
            names.push_back(name);
            cols.push_back(std::move(*col));
        }
    } else {
        // A snapshot of the items: a value's conversion hooks may change the dict.
        Ref items = Ref::steal(PyDict_Items(data));
        if (!items) return glue::raised();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            Ref pair = Ref::borrow(PyList_GET_ITEM(items.get(), i));
            PyObject* key = PyTuple_GET_ITEM(pair.get(), 0);
            PyObject* value = PyTuple_GET_ITEM(pair.get(), 1);
            auto name = glue::extract_str(key);
            if (!name) return error_of(name);
            std::string owned(*name);
            auto col = coerce::values_to_column(value);
            if (!col) return error_of(col);
            names.push_back(std::move(owned));
            cols.push_back(std::move(*col));
        }
    }
    auto made = Frame::create(std::move(names), std::move(cols));
    if (!made) return core_error(std::move(made.error()));
    return Source{std::move(*made), std::nullopt};
}

std::vector<Column> clone_columns(const Frame& f) { return f.columns(); }

// A zoned pandas index: its labels are instants shown in a zone, which a plain index argument
// cannot carry; the message names the route that keeps both.
PyResult<void> refuse_zoned_index(PyObject* index) {
    if (PyUnicode_Check(index)) return {};
    Ref tz = Ref::steal(PyObject_GetAttrString(index, "tz"));
    if (!tz) {
        if (!convert::clear_trial_error(true)) return glue::raised();
        return {};
    }
    if (glue::is_none(tz.get())) return {};
    Ref text = Ref::steal(PyObject_Str(tz.get()));
    if (!text) return glue::raised();
    auto zone = glue::extract_str(text.get());
    if (!zone) return error_of(zone);
    return glue::type_error("index: a timezone-aware index (tz " + util::quoted(*zone) +
                            ") cannot be used as labels directly; pass index.tz_convert(\"UTC\").tz_localize(None) "
                            "and call tz_localize(\"UTC\").tz_convert(...) on the frame to show it in its zone");
}

PyResult<Frame> apply_index(const Frame& f, PyObject* index) {
    if (auto r = refuse_zoned_index(index); !r) return error_of(r);
    auto col = coerce::values_to_column(index);
    if (!col) return error_of(col);
    auto idx = Index::from_column(std::move(*col), TzSpec::naive());
    if (!idx) return core_error(std::move(idx.error()));
    auto made = Frame::create(f.names(), clone_columns(f), std::move(*idx));
    if (!made) return core_error(std::move(made.error()));
    return std::move(*made);
}

PyResult<Frame> apply_dtype(const Frame& f, std::string_view name) {
    auto dtype = coerce::parse_dtype_name(name);
    if (!dtype) return error_of(dtype);
    std::vector<Column> cast;
    cast.reserve(f.width());
    for (const Column& c : f.columns()) {
        auto converted = c.cast(*dtype);
        if (!converted) return core_error(std::move(converted.error()));
        cast.push_back(std::move(*converted));
    }
    auto made = Frame::create(f.names(), std::move(cast), f.index().clone());
    if (!made) return core_error(std::move(made.error()));
    return std::move(*made);
}

// The margin one `max_lookback` entry needs. A bare word must name a command that binds alone, so a
// column name or a typo is refused rather than read as "no lookback".
Result<std::uint64_t> entry_margin(std::string_view text) {
    auto tree = parser::parse_cached(text);
    if (!tree) return fail(std::move(tree.error()));
    SharedDirective shared = std::move(*tree);
    if (auto checked = bind::check_standalone_names(*shared); !checked) {
        BoundDirective::release_shared(shared);
        return fail(std::move(checked.error()));
    }
    if (const auto* bare = std::get_if<BoundDirective::Column>(&shared->node)) {
        auto bound = bind::bind_command(bare->name, std::nullopt, {}, {});
        if (!bound) {
            BoundDirective::release_shared(shared);
            return fail(std::move(bound.error()));
        }
    }
    // The rows the directive's first visible value reads: its lookback, and the row before where its
    // first value counts that row.
    const std::uint64_t margin = shared->margin();
    BoundDirective::release_shared(shared);
    return margin;
}

PyResult<std::uint64_t> margin_of(const LookbackBound& bound) {
    if (const auto* count = std::get_if<LookbackBound::Count>(&bound.value)) return count->rows;
    std::uint64_t margin = 0;
    for (const std::string& text : std::get<LookbackBound::Directives>(bound.value).texts) {
        auto lb = entry_margin(text);
        if (!lb) return core_error(std::move(lb.error()));
        margin = std::max(margin, *lb);
    }
    return margin;
}

// The margin a cached column needs: what `max_lookback=[its directive]` derives.
std::uint64_t column_margin(const std::string& key, const ComputedEntry& e) {
    auto tree = parser::parse_cached(e.directive.empty() ? key : std::string_view(e.directive));
    if (!tree) return e.lookback;
    SharedDirective shared = std::move(*tree);
    const std::uint64_t margin = std::max(shared->margin(), e.lookback);
    BoundDirective::release_shared(shared);
    return margin;
}

// A cut of the bounded frame keeps `retained` rows, and a cached column whose lookback is longer could
// not be refreshed from them: it would be left a plain column that every later bar must then supply.
// Such columns are refused, each with the margin that keeps it.
PyResult<void> refuse_uncovered_columns(const Frame& f, std::uint64_t window, std::uint64_t margin,
                                        std::uint64_t retained) {
    std::string listed;
    std::uint64_t needed = 0;
    std::size_t count = 0;
    for (const auto& [key, e] : f.computed().items()) {
        if (e.lookback <= retained) continue;
        const std::uint64_t m = column_margin(key, e);
        needed = std::max(needed, m);
        if (count++) listed += ", ";
        listed += util::quoted(key) + " (lookback " + std::to_string(e.lookback) + ": max_lookback=" +
                  std::to_string(m) + ")";
    }
    if (count == 0) return {};
    return glue::value_error("a window of " + std::to_string(window) + " with a margin of " + std::to_string(margin) +
                             " keeps " + std::to_string(retained) + " rows, too few to refresh the cached directive " +
                             (count == 1 ? "column " : "columns ") + listed + " carried from data; pass max_lookback=" +
                             std::to_string(needed) + " or more, or leave " + (count == 1 ? "it" : "them") +
                             " out with columns=[...]");
}

struct Bounds {
    std::optional<std::uint64_t> window;
    std::uint64_t retained_rows = 0;
    bool reopened = false;  // the last row was opened as a forming bar (fold::open_last_row)
};

// Step 5: the window and its margin; the frame is cut to its last window + margin rows, or to the
// more rows its cached columns need (frame::cut_front). `copied`: the source's time-frame state.
PyResult<Bounds> apply_window(Frame& f, const ConstructArgs& args, const std::optional<TfState>& copied) {
    if (!args.window) {
        if (args.max_lookback) return glue::value_error("max_lookback only applies to a windowed frame — pass window=");
        return Bounds{};
    }
    const std::uint64_t window = *args.window;
    if (window == 0) return glue::value_error("window must be a positive integer");
    if (!args.max_lookback)
        return glue::value_error(
            "a windowed frame needs its lookback bound — pass max_lookback= (an int, or a list of indicator directives "
            "to derive it from)");
    auto margin = margin_of(*args.max_lookback);
    if (!margin) return error_of(margin);
    std::uint64_t retained = 0;
    std::uint64_t twice = 0;
    // Appends compare the height with twice the retained rows, so that product must exist too.
    if (__builtin_add_overflow(window, *margin, &retained) || __builtin_mul_overflow(retained, 2, &twice))
        return glue::overflow_error("window + max_lookback is too large");
    if (auto r = refuse_uncovered_columns(f, window, *margin, retained); !r) return error_of(r);
    // The last row is a forming bar now (copied); it stays one unless a new time frame makes every row
    // a final bar.
    const bool forming = copied && copied->pending && f.height() > 0;
    const bool new_time_frame = !glue::is_none(args.time_frame);
    const bool stays_forming = forming && !new_time_frame;
    // A time-frame frame's last bar, final or not, takes the next bars of its period: the cut keeps the
    // rows it is refreshed from. Once the cut has dropped rows before it, its cached columns can
    // recompute it only from states that stop before it, as a forming bar's do: it is opened as one.
    const bool time_framed = new_time_frame || copied;
    const bool reopen = time_framed && !stays_forming && !f.computed().empty() &&
                        f.height() > frame::rows_to_keep(f, retained, true);
    if (reopen && !forming) {
        if (auto r = frame::reopen_last_row(f); !r) return error_of(r);
    }
    if (auto r = frame::cut_front(f, retained, forming, time_framed); !r) return error_of(r);
    return Bounds{window, retained, reopen};
}

PyResult<std::optional<TfState>> apply_time_frame(Frame& f, const ConstructArgs& args,
                                                  std::optional<TfState> copied, bool reopened) {
    if (!glue::is_none(args.time_frame)) {
        auto fresh = frame_tf::construct_state(f, args.time_frame, args.cumulators);
        if (!fresh) return std::unexpected(std::move(fresh.error()));
        // The last row stays open: its cached columns' states stop before it.
        if (reopened) fold::open_last_row(*fresh, f);
        // The source's last row was forming, so its cached columns' states stop before it; here
        // every row is a final bar, and a state must count them all. The next refresh reseeds.
        else if (copied && copied->pending) {
            std::vector<std::string> keys;
            for (const auto& item : f.computed().items()) keys.push_back(item.first);
            for (const std::string& k : keys) f.computed_entry_mut(k)->state.reset();
        }
        return std::optional<TfState>(std::move(*fresh));
    }
    if (!glue::is_none(args.cumulators)) return glue::value_error("cumulators requires time_frame");
    if (reopened && copied) fold::open_last_row(*copied, f);
    return copied;
}

// The constructor slot: arguments converted in parameter order, then the body.
constexpr std::string_view construct_params[] = {"data",       "columns", "index",  "time_frame",
                                                 "cumulators", "dtype",   "window", "max_lookback"};
constexpr glue::ArgSpec construct_spec{
    .class_name = "DataFrame", .name = "__new__", .positional = construct_params, .required_positional = 1};

PyResult<LookbackBound> extract_lookback_bound(PyObject* obj) {
    auto count = glue::extract_u64(obj);
    if (count) return LookbackBound{LookbackBound::Count{*count}};
    auto texts = extract_str_list(obj);
    if (texts) return LookbackBound{LookbackBound::Directives{std::move(*texts)}};
    return std::unexpected(lookback_bound_error(count.error(), texts.error()));
}

PyResult<Ref> data_frame_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    PyObject* values[std::size(construct_params)];
    if (auto r = construct_spec.parse_tuple(args, kwargs, values); !r) return error_of(r);
    const ConstructOptions options{values[1], values[2], values[3], values[4], values[5], values[6], values[7]};
    auto state = construct(values[0], options);
    if (!state) return error_of(state);
    return py::DataFrame::create_object(std::move(*state));
}

// Step 0: each option converted as an argument of its name, in parameter order.
PyResult<ConstructArgs> convert_options(PyObject* data, const ConstructOptions& options) {
    ConstructArgs a;
    a.data = data;
    if (!glue::is_none(options.columns)) {
        auto cols = glue::argument("columns", extract_str_list(options.columns));
        if (!cols) return error_of(cols);
        a.columns = std::move(*cols);
    }
    a.index = glue::is_none(options.index) ? nullptr : options.index;
    a.time_frame = glue::is_none(options.time_frame) ? nullptr : options.time_frame;
    if (!glue::is_none(options.cumulators)) {
        if (!PyDict_Check(options.cumulators))
            return std::unexpected(glue::argument_error(
                "cumulators", glue::PyErr(glue::type_error("'" + glue::type_qualname(options.cumulators) +
                                                           "' object cannot be converted to 'PyDict'")
                                              .error())));
        a.cumulators = options.cumulators;
    }
    if (!glue::is_none(options.dtype)) {
        auto dtype = glue::argument("dtype", glue::extract_str(options.dtype));
        if (!dtype) return error_of(dtype);
        a.dtype = std::string(*dtype);
    }
    if (!glue::is_none(options.window)) {
        auto window = glue::argument("window", glue::extract_u64(options.window));
        if (!window) return error_of(window);
        a.window = *window;
    }
    if (!glue::is_none(options.max_lookback)) {
        auto bound = glue::argument("max_lookback", extract_lookback_bound(options.max_lookback));
        if (!bound) return error_of(bound);
        a.max_lookback = std::move(*bound);
    }
    return a;
}

PyResult<DataFrameState> build(const ConstructArgs& args);

const PyType_Slot construct_slots[] = {
    glue::slot<Py_tp_new, data_frame_new>(),
};
glue::MethodBlock construct_block{.slots = construct_slots};
const glue::Register construct_registered{py::DataFrame::registry, construct_block};

std::string error_line(const PyErr& err) {
    // "TypeError: message", as the exception's type name and text.
    PyErr copy = err;
    Ref obj = std::move(copy).into_object();
    std::string type = obj ? glue::type_qualname(obj.get()) : "Exception";
    return type + ": " + err.text();
}

}  // namespace

PyResult<std::vector<std::string>> extract_str_list(PyObject* obj) {
    if (PyUnicode_Check(obj)) return glue::type_error("a str is not accepted as a sequence of str");
    if (!PySequence_Check(obj))
        return glue::type_error("'" + glue::type_qualname(obj) + "' object cannot be converted to 'Sequence'");
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return glue::raised();
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(obj, i));
        if (!item) return glue::raised();
        auto text = glue::extract_str(item.get());
        if (!text) return error_of(text);
        out.emplace_back(*text);
    }
    return out;
}

PyErr lookback_bound_error(const PyErr& count_error, const PyErr& directives_error) {
    std::string msg = "failed to extract enum LookbackBound ('Count | Directives')";
    const std::pair<const char*, const PyErr*> variants[] = {{"Count", &count_error},
                                                             {"Directives", &directives_error}};
    for (const auto& [name, err] : variants) {
        msg += "\n- variant ";
        msg += name;
        msg += " (";
        msg += name;
        msg += "): TypeError: failed to extract field LookbackBound::";
        msg += name;
        msg += ".0, caused by ";
        msg += error_line(*err);
    }
    return PyErr(glue::type_error(std::move(msg)).error());
}

bool contains_nat(std::span<const std::int64_t> labels) {
    for (std::int64_t v : labels)
        if (v == NAT) return true;
    return false;
}

bool first_descending_pair(std::span<const std::int64_t> labels) {
    for (std::size_t i = 1; i < labels.size(); ++i)
        if (labels[i] < labels[i - 1]) return true;
    return false;
}

PyResult<DataFrameState> construct(PyObject* data, const ConstructOptions& options) {
    auto args = convert_options(data, options);
    if (!args) return error_of(args);
    return build(*args);
}

namespace {

PyResult<DataFrameState> build(const ConstructArgs& args) {
    if (args.columns) {
        if (auto r = check_selection(*args.columns); !r) return error_of(r);
    }
    PyResult<Source> source = std::unexpected(PyErr(glue::type_error("").error()));
    if (py::DataFrame::is_instance(args.data)) {
        source = from_frame(args.data, args.columns);
    } else if (PyDict_Check(args.data)) {
        source = from_dict(args.data, args.columns);
    } else {
        return glue::type_error(
            "DataFrame(data): data must be a dict of columns or a sarnel DataFrame (for a pandas DataFrame use "
            "DataFrame.from_pandas)");
    }
    if (!source) return error_of(source);
    Frame f = std::move(source->frame);
    bool continues_range = source->continues_range;
    if (args.index) {
        auto rebuilt = apply_index(f, args.index);
        if (!rebuilt) return error_of(rebuilt);
        f = std::move(*rebuilt);
        continues_range = false;
    }
    if (args.dtype) {
        auto rebuilt = apply_dtype(f, *args.dtype);
        if (!rebuilt) return error_of(rebuilt);
        f = std::move(*rebuilt);
    }
    const bool range = f.index().as<RangeLabels>() != nullptr;
    auto bounds = apply_window(f, args, source->tf_state);
    if (!bounds) return error_of(bounds);
    // As an append's cut does, the cut leaves a range's labels as integers that bar dicts go on counting.
    if (range && !f.index().as<RangeLabels>()) continues_range = true;
    auto tf = apply_time_frame(f, args, std::move(source->tf_state), bounds->reopened);
    if (!tf) return error_of(tf);
    return DataFrameState{bounds->window, bounds->retained_rows, std::move(*tf), std::move(f), continues_range};
}

}  // namespace

}  // namespace sarnel::frame_construct
