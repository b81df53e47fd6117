// pandas frames in: each pandas column and the index are handed over in a form the ordinary
// constructor accepts (a NumPy array, a list, a masked triple, or a Series of a column read whole
// from pandas' Arrow or masked arrays), and the frame is built from those.
#include "python/interchange/from_pandas.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/column/elementwise.h"
#include "core/tz.h"
#include "python/classes.h"
#include "python/frame/construct.h"
#include "python/frame/reshape.h"
#include "python/glue/call.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/interchange/arrow.h"
#include "python/interchange/coerce.h"
#include "python/interchange/convert.h"
#include "python/interchange/numpy.h"

namespace sarnel::convert {

using glue::attribute;
using glue::PyResult;
using glue::Ref;

namespace {

// The text of str(obj).
PyResult<std::string> str_text(PyObject* obj) {
    Ref s = Ref::steal(PyObject_Str(obj));
    if (!s) return glue::raised();
    return coerce::element_as_text(s.get());
}

// One pandas column: the array pandas stores it in, when read from the frame's block manager, and the
// column as a Series (`pdf[label]`), made only for the forms that read it: a Series costs pandas
// ~10 us whatever the length, several times copying a column of ten thousand rows.
class PandasColumn {
public:
    PandasColumn(PyObject* frame, PyObject* label, Ref stored) : frame_(frame), label_(label), stored_(std::move(stored)) {}

    PyResult<PyObject*> series() {
        if (!series_) {
            series_ = Ref::steal(PyObject_GetItem(frame_, label_));
            if (!series_) return glue::raised();
        }
        return series_.get();
    }
    // The stored array as a NumPy array, or null: a NumPy column read from the manager.
    PyArrayObject* numpy_array() const {
        return stored_ && PyArray_CheckExact(stored_.get()) ? reinterpret_cast<PyArrayObject*>(stored_.get()) : nullptr;
    }
    PyResult<Ref> dtype() {
        if (stored_) return attribute(stored_.get(), "dtype");
        auto s = series();
        if (!s) return error_of(s);
        return attribute(*s, "dtype");
    }
    // `series.array`: pandas' extension array of an extension column, the very one the manager holds.
    PyResult<Ref> array() {
        if (stored_) return stored_;
        auto s = series();
        if (!s) return error_of(s);
        return attribute(*s, "array");
    }

private:
    PyObject* frame_;
    PyObject* label_;
    Ref stored_;
    Ref series_;
};

// A predicate of pandas.api.types applied to a dtype, read as a bool.
PyResult<bool> ask(PyObject* types, const char* predicate, PyObject* dtype) {
    auto result = call_method(types, predicate, {dtype});
    if (!result) return error_of(result);
    const int truth = PyObject_IsTrue(result->get());
    if (truth < 0) return glue::raised();
    return truth == 1;
}

// One of the four datetime units NumPy and pandas share, read from a str attribute; none otherwise.
PyResult<std::optional<std::string>> unit_of(PyObject* unit) {
    if (!PyUnicode_Check(unit)) return std::nullopt;
    auto text = coerce::element_as_text(unit);
    if (!text) return error_of(text);
    if (*text != "s" && *text != "ms" && *text != "us" && *text != "ns") return std::nullopt;
    return std::optional<std::string>(*text);
}

// `obj.name`, or none when obj has no such attribute (or pandas says it does not apply).
PyResult<std::optional<Ref>> attribute_if_any(PyObject* obj, const char* name) {
    Ref value = Ref::steal(PyObject_GetAttrString(obj, name));
    if (value) return std::optional<Ref>(std::move(value));
    if (PyErr_ExceptionMatches(PyExc_NotImplementedError)) PyErr_Clear();
    if (!clear_trial_error(true)) return glue::raised();
    return std::nullopt;
}

// How pandas hands over datetimes without NumPy changing their unit: `to_numpy` in `unit`, after a cast
// to that unit when `cast_first` is set.
struct StoredUnit {
    std::string unit = "ns";
    bool cast_first = false;
};

// The unit pandas stores datetimes in: `unit` of an index, `dt.unit` of a series, the unit of a
// pyarrow-backed dtype's timestamp type (a pyarrow index answers neither). Pyarrow dates have no unit
// (whole days, or milliseconds for date64): milliseconds after a cast, since pandas cannot turn such
// dates holding a missing one into NumPy's directly. Nanoseconds when nothing answers, as before.
PyResult<StoredUnit> stored_unit(PyObject* obj) {
    const auto known = [](PyObject* unit) -> PyResult<StoredUnit> {
        auto text = unit_of(unit);
        if (!text) return error_of(text);
        return *text ? StoredUnit{**text} : StoredUnit{};
    };
    auto accessor = attribute_if_any(obj, "dt");
    if (!accessor) return error_of(accessor);
    auto unit = attribute_if_any(*accessor ? (*accessor)->get() : obj, "unit");
    if (!unit) return error_of(unit);
    if (*unit) return known((*unit)->get());
    auto dtype = attribute_if_any(obj, "dtype");
    if (!dtype) return error_of(dtype);
    if (!*dtype) return StoredUnit{};
    auto arrow = attribute_if_any((*dtype)->get(), "pyarrow_dtype");
    if (!arrow) return error_of(arrow);
    if (!*arrow) return StoredUnit{};
    auto arrow_unit = attribute_if_any((*arrow)->get(), "unit");
    if (!arrow_unit) return error_of(arrow_unit);
    if (*arrow_unit) return known((*arrow_unit)->get());
    return StoredUnit{"ms", true};
}

// Datetimes as a NumPy array in the unit pandas stores them in: NumPy's own change to nanoseconds
// wraps silently past the nanosecond range, while the constructor scales with an overflow check.
PyResult<Ref> datetime_numpy(PyObject* obj) {
    auto unit = stored_unit(obj);
    if (!unit) return error_of(unit);
    const std::string dtype = "datetime64[" + unit->unit + "]";
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return glue::raised();
    if (unit->cast_first) {
        auto text = make_str(dtype);
        if (!text) return text;
        auto cast = call_method(obj, "astype", {text->get()});
        if (!cast) return cast;
        return call_to_numpy(cast->get(), kwargs.get());
    }
    if (auto r = set_dtype_keyword(kwargs.get(), dtype); !r) return error_of(r);
    return call_to_numpy(obj, kwargs.get());
}

// Whether `to_numpy` gave a NumPy array of object kind without elements.
PyResult<bool> is_empty_object_array(PyObject* values) {
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    if (!PyArray_Check(values)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(values);
    return PyArray_SIZE(array) == 0 && PyArray_DESCR(array)->type_num == NPY_OBJECT;
}

// pandas hands out a strided view of its block for a column or index of a sliced (iloc[::2]), reversed
// or transposed frame; the constructor takes NumPy arrays only in one block, so such a view is copied
// into one first. Anything else is passed on as it is.
PyResult<Ref> contiguous(PyResult<Ref> values) {
    if (!values) return values;
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    if (!PyArray_Check(values->get())) return values;
    auto* array = reinterpret_cast<PyArrayObject*>(values->get());
    if (glue::is_contiguous(array)) return values;
    Ref copy = Ref::steal(PyArray_NewCopy(array, NPY_CORDER));
    if (!copy) return glue::raised();
    return copy;
}

// A nullable (extension) column of integer, bool or string nature as (values, mask, dtype name).
PyResult<Ref> masked_column(PyObject* series, PyObject* dtype, std::string_view nature) {
    auto isna = call_method(series, "isna");
    if (!isna) return isna;
    auto mask = call_method(isna->get(), "tolist");
    if (!mask) return mask;
    auto flags = coerce::extract_sequence<bool>(mask->get(), glue::extract_bool);
    if (!flags) return error_of(flags);

    std::string dtype_name;
    Ref placeholder;
    if (nature == "integer") {
        auto text = str_text(dtype);
        if (!text) return error_of(text);
        dtype_name = *text == "Int32" ? "int32" : "int64";
        placeholder = Ref::steal(PyLong_FromLong(0));
    } else if (nature == "bool") {
        dtype_name = "bool";
        placeholder = Ref::borrow(Py_False);
    } else {
        dtype_name = "str";
        placeholder = Ref::steal(PyUnicode_FromString(""));
    }
    if (!placeholder) return glue::raised();

    auto items = call_method(series, "tolist");
    if (!items) return items;
    Ref values = Ref::steal(PyList_New(0));
    if (!values) return glue::raised();
    Ref iter = Ref::steal(PyObject_GetIter(items->get()));
    if (!iter) return glue::raised();
    for (std::size_t i = 0; i < flags->size(); ++i) {
        Ref item = Ref::steal(PyIter_Next(iter.get()));
        if (!item) {
            if (PyErr_Occurred()) return glue::raised();
            break;
        }
        if (PyList_Append(values.get(), (*flags)[i] ? placeholder.get() : item.get()) < 0) return glue::raised();
    }
    auto name = make_str(dtype_name);
    if (!name) return name;
    return masked_triple(std::move(values), std::move(*mask), std::move(*name));
}

// The NumPy dtype of a pandas object when it is one (never for pandas' extension dtypes).
PyArray_Descr* numpy_dtype(PyObject* dtype) {
    return PyArray_DescrCheck(dtype) ? reinterpret_cast<PyArray_Descr*>(dtype) : nullptr;
}

// Datetimes of a NumPy datetime64 dtype in its own unit, which pandas keeps to seconds, milliseconds,
// microseconds or nanoseconds: `to_numpy` as it is gives them in that unit, as the unit named
// would. None for a unit outside those four.
PyResult<std::optional<Ref>> numpy_datetimes(PyObject* obj, PyArray_Descr* dtype) {
    const auto* meta = reinterpret_cast<const PyArray_DatetimeDTypeMetaData*>(PyDataType_C_METADATA(dtype));
    if (meta == nullptr) return std::nullopt;
    switch (meta->meta.base) {
        case NPY_FR_s:
        case NPY_FR_ms:
        case NPY_FR_us:
        case NPY_FR_ns: break;
        default: return std::nullopt;
    }
    auto values = call_method(obj, "to_numpy");
    if (!values) return error_of(values);
    return std::optional<Ref>(std::move(*values));
}

// A column of a NumPy dtype: what the predicates below answer for it, without asking them. A NumPy
// array read from the manager is what `to_numpy` and `tolist` of the Series read.
PyResult<Ref> numpy_column_value(PandasColumn& column, PyArray_Descr* dtype) {
    if (PyArrayObject* stored = column.numpy_array(); stored != nullptr && dtype->kind != 'M') {
        if (dtype->kind == 'O') return call_method(reinterpret_cast<PyObject*>(stored), "tolist");
        return contiguous(Ref::borrow(reinterpret_cast<PyObject*>(stored)));
    }
    auto series = column.series();
    if (!series) return error_of(series);
    if (dtype->kind == 'M') {
        auto values = numpy_datetimes(*series, dtype);
        if (!values) return error_of(values);
        if (*values) return std::move(**values);
        return datetime_numpy(*series);
    }
    if (dtype->kind == 'O') return call_method(*series, "tolist");
    return contiguous(call_method(*series, "to_numpy"));
}

// The text of pandas' string array `array` of `dtype` when pandas keeps it in Arrow, imported from its
// Arrow array (its buffers, not copied) rather than as a Python str per row. None for any other
// storage, or an array the import refuses.
PyResult<std::optional<Column>> arrow_strings(PyObject* dtype, PyResult<Ref> array) {
    auto storage = attribute_if_any(dtype, "storage");
    if (!storage) return error_of(storage);
    if (!*storage || !PyUnicode_Check((*storage)->get()) ||
        PyUnicode_CompareWithASCIIString((*storage)->get(), "pyarrow") != 0)
        return std::nullopt;
    if (!array) return error_of(array);
    auto chunks = call_method(array->get(), "__arrow_array__");
    if (!chunks) return error_of(chunks);
    // One chunk (the usual case) as it is: combining would copy it.
    auto count = attribute(chunks->get(), "num_chunks");
    if (!count) return error_of(count);
    const long chunk_count = PyLong_AsLong(count->get());
    if (chunk_count == -1 && PyErr_Occurred()) return glue::raised();
    Ref first = Ref::steal(PyLong_FromLong(0));
    if (!first) return glue::raised();
    auto whole = chunk_count == 1 ? call_method(chunks->get(), "chunk", {first.get()}) : call_method(chunks->get(), "combine_chunks");
    if (!whole) return error_of(whole);
    auto imported = interchange::c_array_column(whole->get(), {});
    if (!imported) return error_of(imported);
    if (!*imported || (*imported)->as<StrData>() == nullptr) return std::nullopt;
    return std::optional<Column>(std::move(**imported));
}

// A string column that pandas keeps in Arrow, read from its Arrow array: the column the masked path
// would build (the text of every row copied into new buffers, a missing row empty, a bitmap only when
// a row is missing), handed to the constructor as a Series. None for any other storage, or an array
// the import refuses: the masked path reads those.
PyResult<std::optional<Ref>> arrow_text_column(PandasColumn& source, PyObject* dtype) {
    auto imported = arrow_strings(dtype, source.array());
    if (!imported) return error_of(imported);
    if (!*imported) return std::nullopt;
    const auto* text = (*imported)->as<StrData>();
    SharedBitmap validity = text->validity ? ValidityBitmap::into_shared(*text->validity) : nullptr;
    // Without a missing row the import's buffers already hold what a copy would (offsets from 0, the
    // bytes of the rows and no more): they are kept, shared with pandas' Arrow array, which never
    // changes; a write here copies them first. pandas' own deep copy shares them the same way.
    const StrBuf& imported_text = text->strings;
    const std::uint64_t rows = imported_text.rows();
    const bool as_copied = validity == nullptr && rows != 0 && imported_text.offsets.span()[0] == 0 &&
                           imported_text.offsets.span()[rows] == imported_text.bytes.size();
    StrBuf copied = as_copied ? imported_text : imported_text.compact(validity.get());
    auto made = py::Series::create_object(SeriesRecord{Column(StrData{std::move(validity), std::move(copied)}), std::nullopt, nullptr});
    if (!made) return error_of(made);
    return std::optional<Ref>(std::move(*made));
}

// The one-dimensional NumPy array of `type_num` and `rows` rows that `obj` is, or null.
PyArrayObject* plain_array(PyObject* obj, int type_num, npy_intp rows) {
    if (!PyArray_Check(obj)) return nullptr;
    auto* array = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) != rows || PyArray_TYPE(array) != type_num ||
        !PyArray_IS_C_CONTIGUOUS(array))
        return nullptr;
    return array;
}

template <class T>
std::vector<T> stored_values(PyArrayObject* array) {
    const T* data = static_cast<const T*>(PyArray_DATA(array));
    return std::vector<T>(data, data + PyArray_DIM(array, 0));
}

// pandas' masked integer and boolean columns read as two NumPy arrays, the values (0 or False under a
// missing row, as the masked path places them) and the mask, rather than as a Python object per row.
// None for any other dtype (pyarrow-backed ones, UInt64 whose values may not fit an int64): the
// masked path reads those.
PyResult<std::optional<Ref>> masked_numpy_column(PandasColumn& source, PyObject* dtype) {
    struct Masked {
        std::string_view pandas;
        ColumnKind kind;
    };
    constexpr Masked kinds[] = {{"Int64", ColumnKind::I64},  {"Int32", ColumnKind::I32},  {"Int16", ColumnKind::I64},
                                {"Int8", ColumnKind::I64},   {"UInt32", ColumnKind::I64}, {"UInt16", ColumnKind::I64},
                                {"UInt8", ColumnKind::I64},  {"boolean", ColumnKind::Bool}};
    auto text = str_text(dtype);
    if (!text) return error_of(text);
    const Masked* masked = nullptr;
    for (const Masked& k : kinds)
        if (k.pandas == *text) masked = &k;
    if (masked == nullptr) return std::nullopt;

    auto array = source.array();
    if (!array) return error_of(array);
    auto mask = call_method(array->get(), "isna");
    if (!mask) return error_of(mask);
    const bool is_bool = masked->kind == ColumnKind::Bool;
    const bool is_i32 = masked->kind == ColumnKind::I32;
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return glue::raised();
    if (auto r = set_dtype_keyword(kwargs.get(), is_bool ? "bool" : is_i32 ? "int32" : "int64"); !r) return error_of(r);
    Ref placeholder = is_bool ? Ref::borrow(Py_False) : Ref::steal(PyLong_FromLong(0));
    if (!placeholder || PyDict_SetItemString(kwargs.get(), "na_value", placeholder.get()) != 0) return glue::raised();
    auto values = call_to_numpy(array->get(), kwargs.get());
    if (!values) return error_of(values);

    if (!PyArray_Check(mask->get())) return std::nullopt;
    const npy_intp rows = PyArray_SIZE(reinterpret_cast<PyArrayObject*>(mask->get()));
    PyArrayObject* flags = plain_array(mask->get(), NPY_BOOL, rows);
    PyArrayObject* stored = plain_array(values->get(), is_bool ? NPY_BOOL : is_i32 ? NPY_INT32 : NPY_INT64, rows);
    if (flags == nullptr || stored == nullptr) return std::nullopt;
    const auto n = static_cast<std::size_t>(rows);
    SharedBitmap validity = ValidityBitmap::into_shared(ValidityBitmap::from_null_flags(
        n, std::span(static_cast<const std::uint8_t*>(PyArray_DATA(flags)), n)));
    Column column = is_bool  ? Column::from_bool_with_validity(stored_values<std::uint8_t>(stored), std::move(validity))
                    : is_i32 ? Column::from_i32_with_validity(stored_values<std::int32_t>(stored), std::move(validity))
                             : Column::from_i64_with_validity(stored_values<std::int64_t>(stored), std::move(validity));
    auto made = py::Series::create_object(SeriesRecord{std::move(column), std::nullopt, nullptr});
    if (!made) return error_of(made);
    return std::optional<Ref>(std::move(*made));
}

// What an extension dtype is read as: "integer", "bool", "string" or none, as pandas' predicates
// answer for it. pandas' own StringDtype answers "string" to them alone (its kind is 'O', it is not
// boolean): they are not asked for it.
PyResult<std::string_view> extension_nature(PyObject* pandas, PyObject* types, PyObject* dtype) {
    auto string_dtype = attribute(pandas, "StringDtype");
    if (!string_dtype) return error_of(string_dtype);
    if (reinterpret_cast<PyObject*>(Py_TYPE(dtype)) == string_dtype->get()) return std::string_view("string");
    constexpr std::pair<const char*, std::string_view> natures[] = {
        {"is_integer_dtype", "integer"}, {"is_bool_dtype", "bool"}, {"is_string_dtype", "string"}};
    std::string_view nature;
    for (const auto& [predicate, name] : natures) {  // all three are asked, in this order
        auto yes = ask(types, predicate, dtype);
        if (!yes) return error_of(yes);
        if (*yes && nature.empty()) nature = name;
    }
    return nature;
}

// One pandas column in the form the constructor takes.
PyResult<Ref> column_value(PyObject* pandas, PyObject* types, PandasColumn& source) {
    auto dtype = source.dtype();
    if (!dtype) return dtype;
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    if (PyArray_Descr* plain = numpy_dtype(dtype->get())) return numpy_column_value(source, plain);
    auto is_datetime = ask(types, "is_datetime64_any_dtype", dtype->get());
    if (!is_datetime) return error_of(is_datetime);
    std::string_view nature;
    if (!*is_datetime) {
        auto is_extension = ask(types, "is_extension_array_dtype", dtype->get());
        if (!is_extension) return error_of(is_extension);
        if (*is_extension) {
            auto answer = extension_nature(pandas, types, dtype->get());
            if (!answer) return error_of(answer);
            nature = *answer;
        }
        if (!nature.empty()) {
            auto quick = nature == "string" ? arrow_text_column(source, dtype->get()) : masked_numpy_column(source, dtype->get());
            if (!quick) return error_of(quick);
            if (*quick) return std::move(**quick);
        }
    }

    auto made = source.series();
    if (!made) return error_of(made);
    PyObject* series = *made;
    if (*is_datetime) return datetime_numpy(series);
    if (!nature.empty()) return masked_column(series, dtype->get(), nature);
    auto kind = attribute(dtype->get(), "kind");
    if (!kind) return kind;
    auto kind_text = coerce::element_as_text(kind->get());
    if (!kind_text) return error_of(kind_text);
    if (*kind_text == "O") return call_method(series, "tolist");
    Ref no_keywords = Ref::steal(PyDict_New());
    if (!no_keywords) return glue::raised();
    return contiguous(call_to_numpy(series, no_keywords.get()));
}

// The instants of a pandas DatetimeIndex in its unit (UTC for a zoned one), as a view of the int64
// counts it keeps: what `to_numpy` in that unit gives, without its cost (~6 us, a zoned index's too).
// None for any other index, a unit outside pandas' four or a strided view.
PyResult<std::optional<Ref>> index_datetimes(PyObject* pandas, PyObject* idx) {
    auto datetime_index = attribute(pandas, "DatetimeIndex");
    if (!datetime_index) return error_of(datetime_index);
    if (reinterpret_cast<PyObject*>(Py_TYPE(idx)) != datetime_index->get()) return std::nullopt;
    auto unit_attribute = attribute(idx, "unit");
    if (!unit_attribute) return error_of(unit_attribute);
    auto unit = unit_of(unit_attribute->get());
    if (!unit) return error_of(unit);
    if (!*unit) return std::nullopt;
    auto counts = attribute(idx, "asi8");
    if (!counts) return error_of(counts);
    if (!PyArray_CheckExact(counts->get())) return std::nullopt;
    auto* array = reinterpret_cast<PyArrayObject*>(counts->get());
    if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_INT64 || !glue::is_contiguous(array)) return std::nullopt;
    auto dtype = make_str("datetime64[" + **unit + "]");
    if (!dtype) return error_of(dtype);
    auto values = call_method(counts->get(), "view", {dtype->get()});
    if (!values) return error_of(values);
    return std::optional<Ref>(std::move(*values));
}

// pandas' block manager of a frame of the pandas DataFrame class itself, as the method that reads a
// column's stored array by position (`iget_values`); none for a subclass (it may read its columns
// its own way), or a pandas whose manager does not answer for `width` columns.
PyResult<Ref> column_reader(PyObject* pandas, PyObject* pdf, std::size_t width) {
    auto frame_class = attribute(pandas, "DataFrame");
    if (!frame_class) return error_of(frame_class);
    if (reinterpret_cast<PyObject*>(Py_TYPE(pdf)) != frame_class->get()) return Ref();
    Ref manager = Ref::steal(PyObject_GetAttrString(pdf, "_mgr"));
    if (!manager) return clear_trial_error(true) ? PyResult<Ref>(Ref()) : glue::raised();
    const Py_ssize_t items = PyObject_Length(manager.get());
    if (items < 0) return clear_trial_error(false) ? PyResult<Ref>(Ref()) : glue::raised();
    if (static_cast<std::size_t>(items) != width) return Ref();
    Ref reader = Ref::steal(PyObject_GetAttrString(manager.get(), "iget_values"));
    if (!reader) return clear_trial_error(true) ? PyResult<Ref>(Ref()) : glue::raised();
    return reader;
}

// The column labels, to be iterated: an Index of pandas' Arrow-kept str without a missing label as a
// list of its texts (the str objects iterating it gives, without pyarrow making each one), any other
// as it is.
PyResult<Ref> label_objects(PyObject* pandas, PyObject* labels) {
    auto dtype = attribute(labels, "dtype");
    if (!dtype) return dtype;
    auto string_dtype = attribute(pandas, "StringDtype");
    if (!string_dtype) return string_dtype;
    if (reinterpret_cast<PyObject*>(Py_TYPE(dtype->get())) != string_dtype->get()) return Ref::borrow(labels);
    auto imported = arrow_strings(dtype->get(), attribute(labels, "array"));
    if (!imported) return error_of(imported);
    if (!*imported || (*imported)->count_present() != (*imported)->len()) return Ref::borrow(labels);
    const StrBuf& text = (*imported)->as<StrData>()->strings;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(text.rows())));
    if (!list) return glue::raised();
    for (std::uint64_t i = 0; i < text.rows(); ++i) {
        auto name = make_str(text.row(i));
        if (!name) return name;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name->release());
    }
    return list;
}

std::unexpected<glue::PyErr> name_collision(const std::string& name, bool with_index) {
    if (with_index)
        return glue::value_error("pandas column \"" + name + "\" has the name of the index; rename one of them");
    return glue::value_error("pandas column labels give the name \"" + name + "\" twice; rename one of them");
}

// A zone object's name: an IANA key, a fixed offset, or the text pandas prints for it.
PyResult<std::string> zone_text(PyObject* zone) {
    for (const char* name : {"key", "zone"}) {  // zoneinfo, pytz
        Ref value = Ref::steal(PyObject_GetAttrString(zone, name));
        if (!value) {
            if (!clear_trial_error(true)) return glue::raised();
            continue;
        }
        if (PyUnicode_Check(value.get())) return coerce::element_as_text(value.get());
    }
    auto printed = str_text(zone);
    if (!printed) return printed;
    std::string text = *printed;
    if (text.size() >= 4 && (text.starts_with("UTC+") || text.starts_with("UTC-"))) text.erase(0, 3);
    if (tz::parse_zone(text)) return text;

    // A fixed offset whatever its class prints (datetime.timezone, pytz or dateutil offsets).
    auto offset = call_method(zone, "utcoffset", {Py_None});
    if (!offset) {
        if (!is_trial_error(offset.error(), true)) return error_of(offset);
    } else if (offset->get() != Py_None) {
        auto seconds = call_method(offset->get(), "total_seconds");
        if (!seconds) return error_of(seconds);
        const double s = PyFloat_AsDouble(seconds->get());
        if (s == -1.0 && PyErr_Occurred()) return glue::raised();
        // Only whole minutes have a "+HH:MM" name; an offset with seconds left over is named as pandas
        // prints it, which the zone parser refuses, rather than as a zone some seconds away.
        if (std::fabs(s) < 86400.0 && std::fmod(s, 60.0) == 0.0) {
            const long total = static_cast<long>(s);
            const long a = std::labs(total);
            char buf[32];  // |total| < 86400: "+HH:MM" fits; the room keeps the compiler's bound check quiet
            std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", total < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
            return std::string(buf);
        }
    }
    // A dateutil zone file: the zone's name is its path below a zoneinfo directory.
    Ref file = Ref::steal(PyObject_GetAttrString(zone, "_filename"));
    if (!file) {
        if (!clear_trial_error(true)) return glue::raised();
    } else if (PyUnicode_Check(file.get())) {
        auto path = coerce::element_as_text(file.get());
        if (!path) return path;
        const auto at = path->rfind("zoneinfo/");
        std::string name = at == std::string::npos ? *path : path->substr(at + 9);
        if (tz::parse_zone(name)) return name;
    }
    return text;
}

// The bytes the constructor reads and writes copying the NumPy arrays of a dict of columns: one pass
// over all of them, written around the caches when large (ops::WideWrites).
std::uint64_t array_bytes(PyObject* dict) {
    std::uint64_t bytes = 0;
    if (!glue::numpy_loaded()) return bytes;  // then no value is an array
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (PyArray_Check(value)) bytes += 2 * static_cast<std::uint64_t>(PyArray_NBYTES(reinterpret_cast<PyArrayObject*>(value)));
    return bytes;
}

}  // namespace

Ref masked_triple(Ref values, Ref mask, Ref dtype_name) {
    Ref tuple = Ref::steal(PyTuple_New(3));
    if (!tuple) glue::fatal("cannot create a masked triple");
    PyTuple_SET_ITEM(tuple.get(), 0, values.release());
    PyTuple_SET_ITEM(tuple.get(), 1, mask.release());
    PyTuple_SET_ITEM(tuple.get(), 2, dtype_name.release());
    return tuple;
}

PyResult<Ref> call_to_numpy(PyObject* obj, PyObject* kwargs) {
    auto method = attribute(obj, "to_numpy");
    if (!method) return method;
    return glue::call(method->get(), {}, kwargs);
}

PyResult<Ref> call_is_datetime64_any_dtype(PyObject* types, PyObject* value) {
    return call_method(types, "is_datetime64_any_dtype", {value});
}

PyResult<py::DataFrameState> frame_from_pandas(PyObject* pdf) {
    Ref pandas = Ref::steal(PyImport_ImportModule("pandas"));
    if (!pandas) return glue::raised();
    auto api = attribute(pandas.get(), "api");
    if (!api) return error_of(api);
    auto types = attribute(api->get(), "types");
    if (!types) return error_of(types);

    Ref data = Ref::steal(PyDict_New());
    if (!data) return glue::raised();
    auto labels = attribute(pdf, "columns");
    if (!labels) return error_of(labels);
    // Every label's name first: a repeated name is refused before a repeated label (which pandas
    // answers with a frame instead of a column) is looked up.
    auto label_list = label_objects(pandas.get(), labels->get());
    if (!label_list) return error_of(label_list);
    std::vector<std::pair<Ref, Ref>> named;  // (label, name)
    Ref iter = Ref::steal(PyObject_GetIter(label_list->get()));
    if (!iter) return glue::raised();
    Ref seen_names = Ref::steal(PySet_New(nullptr));
    if (!seen_names) return glue::raised();
    while (Ref label = Ref::steal(PyIter_Next(iter.get()))) {
        Ref key = Ref::steal(PyObject_Str(label.get()));
        if (!key) return glue::raised();
        const int seen = PySet_Contains(seen_names.get(), key.get());
        if (seen < 0) return glue::raised();
        if (seen) {
            auto name = coerce::element_as_text(key.get());
            if (!name) return error_of(name);
            return name_collision(*name, false);
        }
        if (PySet_Add(seen_names.get(), key.get()) < 0) return glue::raised();
        named.emplace_back(std::move(label), std::move(key));
    }
    if (PyErr_Occurred()) return glue::raised();
    auto reader = column_reader(pandas.get(), pdf, named.size());
    if (!reader) return error_of(reader);
    for (std::size_t j = 0; j < named.size(); ++j) {
        const auto& [label, key] = named[j];
        Ref stored;
        if (*reader) {
            Ref position = Ref::steal(PyLong_FromSize_t(j));
            if (!position) return glue::raised();
            stored = Ref::steal(PyObject_CallOneArg(reader->get(), position.get()));
            if (!stored) return glue::raised();
        }
        PandasColumn source(pdf, label.get(), std::move(stored));
        auto value = column_value(pandas.get(), types->get(), source);
        if (!value) return error_of(value);
        if (PyDict_SetItem(data.get(), key.get(), value->get()) < 0) return glue::raised();
    }

    auto idx = attribute(pdf, "index");
    if (!idx) return error_of(idx);
    auto range_index = attribute(pandas.get(), "RangeIndex");
    if (!range_index) return error_of(range_index);
    const int is_range = PyObject_IsInstance(idx->get(), range_index->get());
    if (is_range < 0) return glue::raised();
    if (is_range) {
        const ops::WideWrites wide(array_bytes(data.get()));
        return frame_construct::construct(data.get());
    }

    auto idx_name = attribute(idx->get(), "name");
    if (!idx_name) return error_of(idx_name);
    std::string index_name = "index";
    if (idx_name->get() != Py_None) {
        auto text = str_text(idx_name->get());
        if (!text) return error_of(text);
        index_name = *text;
    }
    auto idx_dtype = attribute(idx->get(), "dtype");
    if (!idx_dtype) return error_of(idx_dtype);
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    PyArray_Descr* plain = numpy_dtype(idx_dtype->get());
    auto is_datetime = plain != nullptr ? PyResult<bool>(plain->kind == 'M')
                                        : ask(types->get(), "is_datetime64_any_dtype", idx_dtype->get());
    if (!is_datetime) return error_of(is_datetime);
    PyResult<Ref> index_values = Ref();
    if (*is_datetime) {
        auto values = index_datetimes(pandas.get(), idx->get());
        if (!values) return error_of(values);
        if (!*values && plain != nullptr) values = numpy_datetimes(idx->get(), plain);
        if (!values) return error_of(values);
        index_values = *values ? std::move(**values) : datetime_numpy(idx->get());
    } else {
        Ref no_keywords = Ref::steal(PyDict_New());
        if (!no_keywords) return glue::raised();
        index_values = contiguous(call_to_numpy(idx->get(), no_keywords.get()));
    }
    if (!index_values) return error_of(index_values);
    // An empty text index (a string-indexed frame filtered to no rows) gives an empty object array,
    // which by itself would read as an empty float64 column, and no index can be made of that.
    if (!*is_datetime) {
        auto empty_text = is_empty_object_array(index_values->get());
        if (!empty_text) return error_of(empty_text);
        if (*empty_text) {
            Ref values = Ref::steal(PyList_New(0));
            Ref mask = Ref::steal(PyList_New(0));
            if (!values || !mask) return glue::raised();
            auto str_name = make_str("str");
            if (!str_name) return error_of(str_name);
            index_values = masked_triple(std::move(values), std::move(mask), std::move(*str_name));
        }
    }

    auto index_key = make_str(index_name);
    if (!index_key) return error_of(index_key);
    const int collides = PyDict_Contains(data.get(), index_key->get());
    if (collides < 0) return glue::raised();
    if (collides) return name_collision(index_name, true);
    Ref with_index = Ref::steal(PyDict_New());
    if (!with_index) return glue::raised();
    if (PyDict_SetItem(with_index.get(), index_key->get(), index_values->get()) < 0) return glue::raised();
    if (PyDict_Update(with_index.get(), data.get()) < 0) return glue::raised();

    const ops::WideWrites wide(array_bytes(with_index.get()));
    auto built = frame_construct::construct(with_index.get());
    if (!built) return error_of(built);
    auto state = frame_reshape::set_index_by_column(*built, index_name);
    if (!state) return error_of(state);
    if (!*is_datetime) return state;

    Ref zone = Ref::steal(PyObject_GetAttrString(idx->get(), "tz"));
    if (!zone) {
        if (!clear_trial_error(true)) return glue::raised();
        return state;  // an index without a readable zone is naive
    }
    if (zone.get() == Py_None) return state;
    auto text = zone_text(zone.get());
    if (!text) return error_of(text);
    return frame_construct::with_index_zone(*state, *text);
}

}  // namespace sarnel::convert
