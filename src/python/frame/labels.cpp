// DataFrame label and column reshaping: drop rows or columns, rename columns, move a column into
// the index and back, and cast columns. Results are new plain frames over the visible rows.
#include <algorithm>
#include <unordered_set>

#include "core/column/cast_datetime.h"
#include "core/util/quote.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/frame/reshape.h"
#include "python/glue/args.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/coerce.h"
#include "python/interchange/scalar.h"

namespace sarnel::frame {

using glue::PyResult;
using glue::Ref;

namespace {

// Gives the TypeError already wrapped as a failed result. Callers take `.error()` back out and
// pass it to argument_error together with the name of the argument at fault.
std::unexpected<glue::PyErr> not_converted(PyObject* obj, const char* target) {
    return glue::type_error("'" + glue::type_qualname(obj) + "' object cannot be converted to '" + target + "'");
}

// A sequence other than a str, read item by item.
PyResult<std::vector<Ref>> labels_arg(PyObject* obj) {
    // A str passes PySequence_Check as well, so it has to be turned away first; otherwise "ab"
    // would be read as the two labels "a" and "b".
    if (PyUnicode_Check(obj)) {
        return std::unexpected(glue::argument_error("labels", glue::type_error("a str is not taken as a list of labels").error()));
    }
    if (!PySequence_Check(obj)) return std::unexpected(glue::argument_error("labels", not_converted(obj, "Sequence").error()));
    Ref iter = Ref::steal(PyObject_GetIter(obj));
    if (!iter) return std::unexpected(glue::argument_error("labels", glue::PyErr::fetch()));
    // PyIter_Next returns a new reference each time and Ref::steal takes it over, so the labels
    // stay alive here even when the iterable builds them on the fly.
    std::vector<Ref> items;
    while (PyObject* item = PyIter_Next(iter.get())) items.push_back(Ref::steal(item));
    // PyIter_Next returns null both at the end and when the iterator raises, so only the pending
    // exception tells a complete list from one cut short.
    if (PyErr_Occurred()) return std::unexpected(glue::argument_error("labels", glue::PyErr::fetch()));
    return items;
}

// Looks at the values alone. In drop one side comes from the index itself and the other was
// coerced against that same index, which is what makes the values comparable.
bool same_label(const Label& a, const Label& b) { return a.value == b.value; }

constexpr std::string_view drop_params[] = {"labels", "axis", "errors"};
// Only `labels` has to be given; the defaults for the other two are supplied where drop converts
// them.
constexpr glue::ArgSpec drop_spec{.class_name = "DataFrame", .name = "drop", .positional = drop_params, .required_positional = 1};

// With axis 1 the labels are column names and the result is a selection of the remaining columns.
// In the row case they are coerced to index labels and compared with the label of each visible
// row. Both ways build a new frame and leave the receiver as it was.
PyResult<Ref> drop(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[3];
    if (auto r = drop_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto labels = labels_arg(args[0]);
    if (!labels) return std::unexpected(std::move(labels.error()));
    auto axis = glue::argument_or<std::int64_t>("axis", args[1], 0, glue::extract_i64);
    if (!axis) return std::unexpected(std::move(axis.error()));
    auto errors = glue::argument_or<std::string_view>("errors", args[2], "raise", glue::extract_str);
    if (!errors) return std::unexpected(std::move(errors.error()));
    // The guard comes after the conversions, so an argument of the wrong type is reported before a
    // stale frame is.
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    const VisibleFrame visible = visible_frame(**state);
    // The spelling of `errors` is checked for both axes before any label is looked at, so a bad
    // value is refused even when the label list is empty.
    if (*errors != "raise" && *errors != "ignore") {
        return glue::value_error(".drop: errors must be 'raise' or 'ignore', got " + util::quoted(*errors));
    }
    const bool raise = *errors == "raise";
    if (*axis == 1) {
        // Column labels have to be str. One that is not ends the call here, also under
        // errors="ignore", which excuses only names the frame does not have.
        std::vector<std::string> names;
        for (const Ref& label : *labels) {
            auto text = glue::extract_str(label.get());
            if (!text) return std::unexpected(std::move(text.error()));
            names.emplace_back(*text);
        }
        // The names are checked in the caller's order, so the KeyError is for the first unknown
        // one. Under "ignore" an unknown name simply matches nothing in the selection below.
        if (raise) {
            for (const auto& name : names) {
                if (!visible->has_column(name)) {
                    // PyErr_SetObject takes its own reference to the message, so the temporary Ref
                    // may release its one at the end of the statement.
                    PyErr_SetObject(PyExc_KeyError, Ref::steal(PyUnicode_FromString(("[" + util::quoted(name) + "] not found in axis").c_str())).get());
                    return glue::raised();
                }
            }
        }
        // Walks the frame's names rather than the caller's, which keeps the column order and makes
        // repeats harmless: dropping c, a, c from a, b, c leaves b.
        std::vector<std::string> kept;
        for (const auto& name : visible->names()) {
            if (std::find(names.begin(), names.end(), name) == names.end()) kept.push_back(name);
        }
        auto selected = visible->select_columns(kept);
        if (!selected) return std::unexpected(glue::to_exception(std::move(selected.error())));
        return py::DataFrame::create_object(derived(std::move(*selected)));
    }
    const Index& index = visible->index();
    // Coercion against the index comes before any matching, so a label that cannot be coerced is
    // an error under errors="ignore" too.
    std::vector<Label> wanted;
    for (const Ref& label : *labels) {
        auto l = scalar::coerce_label(label.get(), index);
        if (!l) return std::unexpected(std::move(l.error()));
        wanted.push_back(std::move(*l));
    }
    const std::uint64_t rows = visible->height();
    // `hit` has one flag per row and `found` one per wanted label. With index 1, 2, 2 and labels
    // 2, 5 the scan sets hit to 0, 1, 1 and found to 1, 0: "raise" then fails because of 5, while
    // "ignore" keeps row 0.
    std::vector<std::uint8_t> hit(rows, 0);
    std::vector<std::uint8_t> found(wanted.size(), 0);
    for (std::uint64_t r = 0; r < rows; ++r) {
        const Label here = index.label_at(r);
        // The scan does not stop at the first match: a label given twice needs both of its `found`
        // flags set, or the second would be reported as missing.
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            if (same_label(here, wanted[k])) {
                hit[r] = 1;
                found[k] = 1;
            }
        }
    }
    if (raise && std::find(found.begin(), found.end(), 0) != found.end()) {
        PyErr_SetString(PyExc_KeyError, "label not found in axis");
        return glue::raised();
    }
    // Positions are gathered in ascending order, so the remaining rows keep their order. An empty
    // label list hits nothing and keeps them all.
    std::vector<std::uint64_t> kept;
    for (std::uint64_t r = 0; r < rows; ++r) {
        if (!hit[r]) kept.push_back(r);
    }
    return py::DataFrame::create_object(derived(visible->take_rows(kept)));
}

// A dict (or a subclass) of str to str, in its order.
PyResult<std::vector<std::pair<std::string, std::string>>> str_dict(PyObject* obj, std::string_view name) {
    if (!PyDict_Check(obj)) return std::unexpected(glue::argument_error(name, not_converted(obj, "PyDict").error()));
    std::vector<std::pair<std::string, std::string>> out;
    // PyDict_Next needs the position to start at 0 and the dict to stay unchanged during the walk.
    // It lends its key and value without giving a reference, so both strings are copied into
    // `out`.
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(obj, &pos, &key, &value)) {
        // A key or value that is not a str ends the walk with the plain conversion error; only the
        // check for a dict above uses the argument's name.
        auto k = glue::extract_str(key);
        if (!k) return std::unexpected(std::move(k.error()));
        auto v = glue::extract_str(value);
        if (!v) return std::unexpected(std::move(v.error()));
        out.emplace_back(std::string(*k), std::string(*v));
    }
    return out;
}

constexpr std::string_view rename_params[] = {"columns"};
constexpr glue::ArgSpec rename_spec{.class_name = "DataFrame", .name = "rename", .positional = rename_params, .required_positional = 1};

// The mapping is applied to all names at once, not entry by entry, and the resulting names are
// checked for duplicates before the new frame is made.
PyResult<Ref> rename(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = rename_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    // The container is checked ahead of the stale guard and its entries after it: a non-dict fails
    // first, but on a stale frame a bad key or value is not reached.
    if (!PyDict_Check(args[0])) return std::unexpected(glue::argument_error("columns", not_converted(args[0], "PyDict").error()));
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    const VisibleFrame visible = visible_frame(**state);
    auto entries = str_dict(args[0], "columns");
    if (!entries) return std::unexpected(std::move(entries.error()));
    RenameMap map;
    for (auto& [k, v] : *entries) map[k] = v;
    // Holds the names as they will be after the rename. On columns a, b the map {a: b, b: a} gives
    // b, a and passes, while {a: b} gives b twice and is refused. Map keys that name no column are
    // never looked up, so they have no effect.
    std::unordered_set<std::string> seen;
    for (const auto& name : visible->names()) {
        auto it = map.find(name);
        const std::string& next = it == map.end() ? name : it->second;
        if (!seen.insert(next).second) return glue::value_error("rename would produce duplicate column " + util::quoted(next));
    }
    return py::DataFrame::create_object(derived(visible->rename_columns(map)));
}

constexpr std::string_view set_index_params[] = {"keys"};
constexpr glue::ArgSpec set_index_spec{.class_name = "DataFrame", .name = "set_index", .positional = set_index_params, .required_positional = 1};

// Only the argument is handled here; frame_reshape does the work and returns a finished frame
// state, so the result is not passed through `derived` again.
PyResult<Ref> set_index(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = set_index_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    // A single column name is taken. Anything that is not a str, a list of names included, fails
    // with an error tied to `keys`.
    auto keys = glue::argument("keys", glue::extract_str(args[0]));
    if (!keys) return std::unexpected(std::move(keys.error()));
    auto out = frame_reshape::set_index_by_column(**state, *keys);
    if (!out) return std::unexpected(std::move(out.error()));
    return py::DataFrame::create_object(std::move(*out));
}

constexpr std::string_view reset_index_params[] = {"drop"};
constexpr glue::ArgSpec reset_index_spec{.class_name = "DataFrame", .name = "reset_index", .positional = reset_index_params};

// Builds the frame anew from a list of names and a list of columns that must stay in step, with
// the old index put in front unless it is dropped.
PyResult<Ref> reset_index(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = reset_index_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto drop_index = glue::argument_or<bool>("drop", args[0], false, glue::extract_bool);
    if (!drop_index) return std::unexpected(std::move(drop_index.error()));
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    const VisibleFrame visible = visible_frame(**state);
    NameList names;
    std::vector<Column> columns;
    if (!*drop_index) {
        // A named index keeps its name as the column name; an unnamed one becomes "index". The
        // clash is looked for only when the index is kept, so drop=True also works on a frame that
        // already has such a column.
        std::string name = visible->index().name.value_or("index");
        if (visible->has_column(name)) {
            return frame_reshape::reset_index_name_taken(name);
        }
        names.push_back(std::move(name));
        columns.push_back(visible->index().to_column());
    }
    for (std::uint64_t j = 0; j < visible->width(); ++j) {
        names.push_back(visible->names()[j]);
        columns.push_back(visible->columns()[j]);
    }
    // The new index counts the visible rows from zero, so three visible rows are labelled 0, 1, 2
    // whatever part of a bounded frame they come from.
    auto made = Frame::create(std::move(names), std::move(columns), Index::range(visible->height()));
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    return py::DataFrame::create_object(derived(std::move(*made)));
}

constexpr std::string_view astype_params[] = {"dtypes"};
constexpr glue::ArgSpec astype_spec{.class_name = "DataFrame", .name = "astype", .positional = astype_params, .required_positional = 1};

// Works in two stages. Datetime targets are converted one by one as the dict is read, and the
// other targets are collected and cast in a single call at the end, so datetime conversions come
// first whatever the dict's order.
PyResult<Ref> astype(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = astype_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    if (!PyDict_Check(args[0])) return std::unexpected(glue::argument_error("dtypes", not_converted(args[0], "PyDict").error()));
    if (auto fresh = check_not_stale(**state); !fresh) return std::unexpected(std::move(fresh.error()));
    const DataFrameState& df = **state;
    const VisibleSpan span = visible_span(df);
    // The casts need a frame they can change, so this one is owned rather than taken from
    // visible_frame. An error halfway through discards it and leaves the receiver untouched.
    Frame working = df.window ? df.frame.slice_rows(span.hidden, span.height) : df.frame.clone();
    auto entries = str_dict(args[0], "dtypes");
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<std::pair<std::string, DType>> casts;
    for (const auto& [name, dtype] : *entries) {
        if (auto unit = coerce::datetime_unit_of_dtype_name(dtype)) {
            auto column = working.column_by_name(name);
            if (!column) return std::unexpected(glue::to_exception(std::move(column.error())));
            // Refers to a column inside `working`, so it must not be used once set_column has
            // replaced that column.
            const Column& c = **column;
            // Text and datetime columns go through the datetime conversion with UTC and the unit
            // is not used. Other columns are read as epoch counts in the unit taken from the dtype
            // name.
            const bool text_or_time = c.dtype() == DType::Str || c.dtype() == DType::Datetime;
            auto cast = text_or_time ? cast::to_datetime(c, TzSpec::utc()) : cast::epoch_to_datetime(c, *unit);
            if (!cast) return std::unexpected(glue::to_exception(std::move(cast.error())));
            if (auto r = working.set_column(name, std::move(*cast)); !r) return std::unexpected(glue::to_exception(std::move(r.error())));
            // The column no longer holds its directive's values, and directives that read it were
            // computed from the values it had: as after an assignment, they are computed again.
            working.invalidate_computed(name);
            continue;
        }
        // Reached only for names that are not datetime dtypes. Whether the column exists is not
        // looked up here but left to the joint cast.
        auto parsed = coerce::parse_dtype_name(dtype);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        casts.emplace_back(name, *parsed);
    }
    // True for an empty dict and for one with datetime targets only; `working` then already holds
    // the result.
    if (casts.empty()) return py::DataFrame::create_object(derived(std::move(working)));
    auto cast = working.astype(casts);
    if (!cast) return std::unexpected(glue::to_exception(std::move(cast.error())));
    return py::DataFrame::create_object(derived(std::move(*cast)));
}

// CPython takes the part of each docstring before the "--" line as the signature shown to users.
// The defaults written there are plain text and have to be kept equal to those the methods pass to
// argument_or.
const PyMethodDef methods[] = {
    glue::method<drop>("drop",
                       "drop($self, labels, axis=0, errors=\"raise\")\n--\n\n"
                       "Drop rows by index label (`axis=0`) or columns by name (`axis=1`) \xE2\x80\x94\n"
                       "returns a new DataFrame. Row labels are parsed against the index kind."),
    glue::method<rename>("rename",
                         "rename($self, columns)\n--\n\n"
                         "Rename columns (pandas `rename(columns={old: new})`), returning a new\nframe."),
    glue::method<set_index>("set_index",
                            "set_index($self, keys)\n--\n\n"
                            "Move a column into the row index (pandas `set_index(col)`), returning a\n"
                            "new frame. A datetime / int / string column becomes the matching index."),
    glue::method<reset_index>("reset_index",
                              "reset_index($self, drop=False)\n--\n\n"
                              "Move the row index into an `'index'` column and restore a RangeIndex\n"
                              "(pandas `reset_index`); `drop=True` discards the old index."),
    glue::method<astype>("astype",
                         "astype($self, dtypes)\n--\n\n"
                         "Cast columns to new dtypes (pandas `astype({col: dtype})`), returning a\nnew frame."),
};
// Must stand before `registered`: statics of one source file are initialised in order, and the
// registration uses the block.
glue::MethodBlock block{.methods = methods};
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::frame
