// A Series as plain Python: a list of values, (label, value) pairs, a dict keyed by label, and
// pandas-style equality with another series.
#include <vector>

#include "python/classes.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/series/series.h"

namespace sarnel::series {

namespace {

using glue::PyResult;
using glue::Ref;
using py::SeriesRecord;

// A list of exactly the given items, filled in one pass.
PyResult<Ref> list_of(std::vector<Ref>& items) {
    // PyList_New hands back a list whose slots are all null, so each slot must be filled before
    // Python code can see the list.
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return glue::raised();
    // PyList_SET_ITEM takes over the reference it is given, which is why each item is released
    // instead of merely read. The caller's vector is left holding empty Refs.
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
    return list;
}

// Converts all cells before any list exists. A conversion that fails halfway therefore only drops
// the Refs gathered so far, and no partly filled list has to be cleaned up. An empty column gives
// an empty list.
PyResult<Ref> to_list(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        const std::uint64_t n = s.column.len();
        std::vector<Ref> values;
        values.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            Ref v = convert::cell_to_python(s.column, i);
            if (!v) return glue::raised();
            values.push_back(std::move(v));
        }
        return list_of(values);
    });
}

PyResult<Ref> items(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        const std::uint64_t n = s.column.len();
        // A record's index may be null, standing for a range index, so the labels are read through
        // index_of and not from s.index directly.
        const SharedIndex index = index_of(s);
        std::vector<Ref> pairs;
        pairs.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            Ref label = convert::index_label_to_python(*index, i);
            if (!label) return glue::raised();
            Ref value = convert::cell_to_python(s.column, i);
            if (!value) return glue::raised();
            // PyTuple_Pack takes its own references to both objects, so label and value still
            // release theirs at the end of the round.
            Ref pair = Ref::steal(PyTuple_Pack(2, label.get(), value.get()));
            if (!pair) return glue::raised();
            pairs.push_back(std::move(pair));
        }
        return list_of(pairs);
    });
}

// Inserts row by row, so a repeated label keeps the value of its last row but the place of its
// first: labels a, b, a with values 1, 2, 3 give {a: 3, b: 2}.
PyResult<Ref> to_dict(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        const SharedIndex index = index_of(s);
        Ref dict = Ref::steal(PyDict_New());
        if (!dict) return glue::raised();
        for (std::uint64_t i = 0; i < s.column.len(); ++i) {
            Ref label = convert::index_label_to_python(*index, i);
            if (!label) return glue::raised();
            Ref value = convert::cell_to_python(s.column, i);
            if (!value) return glue::raised();
            // Unlike the list macro above, this call does not take over the references; the dict
            // adds its own.
            if (PyDict_SetItem(dict.get(), label.get(), value.get()) < 0) return glue::raised();
        }
        return dict;
    });
}

constexpr std::string_view equals_params[] = {"other"};
constexpr glue::ArgSpec equals_spec{
    .class_name = "Series", .name = "equals", .positional = equals_params, .required_positional = 1};

PyResult<Ref> equals(PyObject* self, const glue::FastArgs& call) {
    return py::Series::with_other(self, call, equals_spec, [](const SeriesRecord& mine, const SeriesRecord& other) {
        const Column& a = mine.column;
        const Column& b = other.column;
        // The dtype test comes first and short-circuits, so cells are compared only between
        // columns of one dtype. An int64 series holding 1 and a float64 series holding 1.0 are
        // unequal.
        return PyResult<Ref>(Ref::borrow(a.dtype() == b.dtype() && a.equals(b) ? Py_True : Py_False));
    });
}

constexpr const char* TO_LIST_DOC =
    "to_list($self)\n--\n\nThe values as a Python list of typed scalars (pandas `to_list`). A missing value is "
    "`sarnel.NA`; a float NaN stays a float.";
constexpr const char* ITEMS_DOC =
    "items($self)\n--\n\n`[(label, value), ...]` (pandas `items()`, materialised).";
constexpr const char* TO_DICT_DOC =
    "to_dict($self)\n--\n\n`{label: value}` (pandas `to_dict`); a missing value is `sarnel.NA`.";
constexpr const char* EQUALS_DOC =
    "equals($self, other)\n--\n\npandas-style equality: **same dtype** and value-equal (NaN equals NaN). "
    "Names and indexes are not compared.";

const PyMethodDef methods[] = {
    glue::method_noargs<to_dict>("to_dict", TO_DICT_DOC),
    glue::method_noargs<items>("items", ITEMS_DOC),
    glue::method_noargs<to_list>("to_list", TO_LIST_DOC),
    glue::method<equals>("equals", EQUALS_DOC),
};
glue::MethodBlock block{.methods = methods};
// Objects at namespace scope are initialised in the order they are defined in the file, so the
// method table and the block must stay above this line.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series
