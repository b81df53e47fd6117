// Private hooks for the Python tests of the frame layer: the full contents of a frame, series or row
// (every physical row, the index labels and the computed-column cache), and a way to mark a column
// as computed while directive evaluation is not wired in.
#include <string>

#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/test_hooks/probe_hook.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

// Turns the C++ side of a frame, row or series into plain Python objects that a test can compare.
// Values climb through small converters: cell feeds cells, labels and index_kind describe the
// index, and frame_contents gathers them into the dict that frame_record extends, while
// series_record packs them as a tuple. Each step returns a PyResult, so the first failure ends the
// hook with its Python error. The one writer is mark_computed, whose cache entry then shows up
// under "computed" in a later frame_contents.
PyResult<Ref> checked(PyObject* obj) {
    if (!obj) return glue::raised();
    return Ref::steal(obj);
}

// The length is passed explicitly, so the view need not end in a zero byte. Bytes that are not
// valid UTF-8 make Python raise, and checked passes that on.
PyResult<Ref> text(std::string_view s) {
    return checked(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// One cell: datetime cells as epoch nanoseconds (None for NaT), the rest as element access shows them.
PyResult<Ref> cell(const Column& column, std::uint64_t row) {
    if (const auto* dt = column.as<DatetimeData>()) {
        const std::int64_t v = dt->values.span()[row];
        // NaT is stored as a marker among the values, so it must be caught before the conversion
        // or it would appear as an ordinary integer.
        if (v == NAT) return Ref::borrow(Py_None);
        return checked(PyLong_FromLongLong(v));
    }
    return convert::cell_to_python(column, row);
}

PyResult<Ref> cells(const Column& column) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return glue::raised();
    for (std::uint64_t r = 0; r < column.len(); ++r) {
        auto c = cell(column, r);
        if (!c) return c;
        // Append takes its own reference instead of stealing one, so the cell's Ref can release
        // its own at the end of the pass. A column of no rows gives an empty list.
        if (PyList_Append(list.get(), c->get()) < 0) return glue::raised();
    }
    return list;
}

PyResult<Ref> labels(const Index& index) {
    Ref list = Ref::steal(PyList_New(0));
    if (!list) return glue::raised();
    for (std::uint64_t p = 0; p < index.len(); ++p) {
        // A label with text becomes a str; one without is read through as_int, whatever the index
        // kind.
        const Label l = index.label_at(p);
        auto item = l.as_str() ? text(*l.as_str()) : checked(PyLong_FromLongLong(*l.as_int()));
        if (!item) return item;
        if (PyList_Append(list.get(), item->get()) < 0) return glue::raised();
    }
    return list;
}

PyResult<Ref> index_kind(const Index& index) {
    static constexpr const char* kinds[] = {"range", "int64", "datetime", "str"};
    // The position of the active alternative in labels picks the word, so this table must keep the
    // order of those alternatives. A datetime index also shows its zone: one named Europe/Paris
    // gives "datetime:Europe/Paris".
    std::string kind = kinds[index.labels.index()];
    if (const auto* dt = index.as<DatetimeLabels>()) kind += ":" + dt->tz.name();
    return text(kind);
}

PyResult<void> set(PyObject* dict, const char* key, PyResult<Ref> value) {
    // Taking a result instead of a Ref lets callers pass a conversion inline; a failed one is
    // handed back before the dict is touched.
    if (!value) return error_of(value);
    if (PyDict_SetItemString(dict, key, value->get()) < 0) return glue::raised();
    return {};
}

PyResult<Ref> frame_contents(const Frame& f) {
    Ref dict = Ref::steal(PyDict_New());
    if (!dict) return glue::raised();
    Ref columns = Ref::steal(PyDict_New());
    if (!columns) return glue::raised();
    for (std::uint64_t i = 0; i < f.width(); ++i) {
        auto c = cells(f.columns()[i]);
        if (!c) return c;
        auto key = text(f.names()[i]);
        if (!key) return key;
        // Names and columns are read at the same position. The dict keeps one entry per key, so a
        // repeated name would leave just the last column's cells.
        if (PyDict_SetItem(columns.get(), key->get(), c->get()) < 0) return glue::raised();
    }
    if (auto r = set(dict.get(), "columns", columns); !r) return error_of(r);
    if (auto r = set(dict.get(), "index", labels(f.index())); !r) return error_of(r);
    if (auto r = set(dict.get(), "index_kind", index_kind(f.index())); !r) return error_of(r);
    // An unnamed index is stored as None, so the key is present either way.
    auto name = f.index().name ? text(*f.index().name) : PyResult<Ref>(Ref::borrow(Py_None));
    if (auto r = set(dict.get(), "index_name", name); !r) return error_of(r);
    Ref computed = Ref::steal(PyDict_New());
    if (!computed) return glue::raised();
    for (const auto& [key, e] : f.computed().items()) {
        // The format string must match the arguments in order and type, since nothing checks
        // variadic arguments. K takes an unsigned 64-bit value, O adds a reference of its own, and
        // s# takes a pointer followed by a length. The entry's state is reduced to whether there
        // is one, and its nodes to their count.
        Ref entry = Ref::steal(Py_BuildValue("{s:K,s:K,s:K,s:O,s:s#,s:K}", "lookback", e.lookback, "valid_rows",
                                             e.valid_rows, "row_offset", e.row_offset, "state",
                                             e.state ? Py_True : Py_False, "directive", e.directive.data(),
                                             static_cast<Py_ssize_t>(e.directive.size()), "nodes",
                                             static_cast<unsigned long long>(e.nodes.size())));
        if (!entry) return glue::raised();
        auto k = text(key);
        if (!k) return k;
        if (PyDict_SetItem(computed.get(), k->get(), entry.get()) < 0) return glue::raised();
    }
    if (auto r = set(dict.get(), "computed", computed); !r) return error_of(r);
    if (auto r = set(dict.get(), "height", checked(PyLong_FromUnsignedLongLong(f.height()))); !r) return error_of(r);
    if (auto r = set(dict.get(), "origin", checked(PyLong_FromUnsignedLongLong(f.origin()))); !r) return error_of(r);
    return dict;
}

constexpr std::string_view obj_param[] = {"obj"};

// _probe_df_record(obj): a DataFrame's record (every physical row) or a Row's frame, as a dict.
constexpr auto frame_spec = probe::spec("_probe_df_record", obj_param);
PyResult<Ref> frame_record(PyObject*, PyObject* obj) {
    glue::Holder holder;
    // Rows are tested for first, so that any other object falls through to the DataFrame
    // extraction and gets its error. A Row's dict ends here, without window, retained_rows and
    // tf_state.
    if (Row::is_instance(obj)) {
        auto row = Row::extract_ref(obj, holder);
        if (!row) return error_of(row);
        return frame_contents((*row)->frame);
    }
    auto df = DataFrame::extract_ref(obj, holder);
    if (!df) return error_of(df);
    auto out = frame_contents((*df)->frame);
    if (!out) return out;
    // Both branches yield a new reference, which checked then takes over; a borrowed None would be
    // released once too often.
    PyObject* window = (*df)->window ? PyLong_FromUnsignedLongLong(*(*df)->window) : Py_NewRef(Py_None);
    if (auto r = set(out->get(), "window", checked(window)); !r) return error_of(r);
    if (auto r = set(out->get(), "retained_rows", checked(PyLong_FromUnsignedLongLong((*df)->retained_rows))); !r)
        return error_of(r);
    if (auto r = set(out->get(), "tf_state", Ref::borrow((*df)->tf_state ? Py_True : Py_False)); !r) return error_of(r);
    return out;
}

// _probe_df_series(obj): (name, cells, index labels, index kind) of a Series.
constexpr auto series_spec = probe::spec("_probe_df_series", obj_param);
PyResult<Ref> series_record(PyObject*, PyObject* obj) {
    glue::Holder holder;
    auto s = Series::extract_ref(obj, holder);
    if (!s) return error_of(s);
    const SeriesRecord& rec = **s;
    auto name = rec.name ? text(*rec.name) : PyResult<Ref>(Ref::borrow(Py_None));
    if (!name) return name;
    auto c = cells(rec.column);
    if (!c) return c;
    // A series without an index of its own gets a range as long as its column, so labels and
    // index_kind have something to read.
    const Index index = rec.index ? *rec.index : Index::range(rec.column.len());
    auto l = labels(index);
    if (!l) return l;
    auto kind = index_kind(index);
    if (!kind) return kind;
    // PyTuple_Pack adds its own references, so the four Refs still release theirs on return.
    return checked(PyTuple_Pack(4, name->get(), c->get(), l->get(), kind->get()));
}

// _probe_df_mark_computed(frame, name, lookback): caches the existing column `name` as if a directive
// of that text had computed it over every row.
constexpr std::string_view mark_params[] = {"frame", "name", "lookback"};
constexpr auto mark_spec = probe::spec("_probe_df_mark_computed", mark_params);
PyResult<Ref> mark_computed(PyObject*, PyObject* frame_arg, PyObject* name_arg, PyObject* lookback_arg) {
    glue::Holder holder;
    // The cache insert below changes the frame, hence the exclusive extraction.
    auto df = DataFrame::extract_mut(frame_arg, holder);
    if (!df) return error_of(df);
    auto name = glue::extract_str(name_arg);
    if (!name) return error_of(name);
    const long long lookback = PyLong_AsLongLong(lookback_arg);
    // -1 is both a valid integer and the error return of the conversion; only the pending
    // exception tells them apart.
    if (lookback == -1 && PyErr_Occurred()) return glue::raised();
    Frame& f = (*df)->frame;
    // The hook adds a cache entry, not data, so the column must already be there; otherwise it
    // raises a KeyError.
    if (!f.has_column(*name)) return glue::key_error(std::string(*name));
    // The entry has no state, so frame_contents reports False for it. The current height stands
    // for the rows already computed, and the name serves as both cache key and directive text.
    f.insert_computed(std::string(*name), ComputedEntry{std::nullopt, static_cast<std::uint64_t>(lookback),
                                                        f.height(), 0, std::string(*name)});
    return Ref::borrow(Py_None);
}

// Python splits each doc string at the "--" line and shows the first part as the method's
// signature. That works only if the text before the parenthesis equals the method's name.
const PyMethodDef methods[] = {
    probe::method<frame_spec, frame_record>("_probe_df_record($self, obj)\n--\n\nTest hook: a frame's record."),
    probe::method<series_spec, series_record>("_probe_df_series($self, obj)\n--\n\nTest hook: a series' record."),
    probe::method<mark_spec, mark_computed>(
        "_probe_df_mark_computed($self, frame, name, lookback)\n--\n\nTest hook: caches a column as computed."),
};
glue::MethodBlock block{.methods = methods};
// Registration happens during static initialization, in order of definition, so the block has to
// be defined above this line.
const glue::Register registered{TimeFrame::registry, block};

}  // namespace

}  // namespace sarnel::py
