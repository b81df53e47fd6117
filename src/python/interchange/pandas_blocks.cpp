// pandas frames out. pandas' dict constructor checks, infers and wraps every column in Python, which
// at ten thousand rows costs several times copying the values; the frame is made here from its blocks
// instead, each built as the dict constructor would have built it from the same arrays.
#include "python/interchange/pandas_blocks.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/column/elementwise.h"
#include "core/util/utf8.h"
#include "python/classes.h"
#include "python/frame/construct.h"
#include "python/glue/call.h"
#include "python/glue/numpy.h"
#include "python/interchange/convert.h"
#include "python/interchange/numpy.h"
#include "python/interchange/owned_array.h"

namespace sarnel::interchange {

using glue::attribute;
using glue::call;
using glue::PyResult;
using glue::Ref;

namespace {

// `mask` of a masked array: one NumPy bool per row, true where the row is missing.
PyResult<Ref> missing_mask(const Column& column) {
    const SharedBitmap* bitmap = column.validity();
    return adopt_bool(ValidityBitmap::null_flags_range(bitmap ? *bitmap : nullptr, 0, column.len()));
}

PyResult<Ref> call_with_dtype(PyObject* callable, PyObject* values, PyObject* dtype) {
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return glue::raised();
    if (PyDict_SetItemString(kwargs.get(), "dtype", dtype) != 0) return glue::raised();
    return call(callable, {values}, kwargs.get());
}

// Text in buffers of its own as a Str column; none when some row is not UTF-8 (the object export
// reads such a row with replacement characters instead).
std::optional<Column> utf8_text(StrBuf text, SharedBitmap validity) {
    const auto offsets = text.offsets.span();
    const auto bytes = text.bytes.span();
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!util::is_ascii(all)) {
        if (!util::is_utf8(all)) return std::nullopt;
        // A row that begins inside a character passes the whole-buffer check.
        for (std::uint64_t i = 0; i + 1 < offsets.size(); ++i)
            if (offsets[i] != offsets[i + 1] && (bytes[offsets[i]] & 0xC0) == 0x80) return std::nullopt;
    }
    return Column(StrData{std::move(validity), std::move(text)});
}

// A pandas string array of `dtype` (a StringDtype) over text rows. A pyarrow-backed dtype takes the
// text as one Arrow array of fresh buffers, made without a Python str per row; any other dtype, or
// text that is not UTF-8, goes through `pandas.array` over the object export, as pandas itself would
// build it from those objects.
template <class Text, class Objects>
PyResult<Ref> text_array(PyObject* pandas, PyObject* dtype, const Text& copy_text, const Objects& objects) {
    auto storage = attribute(dtype, "storage");
    if (!storage) return storage;
    const int arrow = PyUnicode_Check(storage->get()) ? PyUnicode_CompareWithASCIIString(storage->get(), "pyarrow") == 0 : 0;
    std::optional<Column> text = arrow ? copy_text() : std::nullopt;
    if (!text) {
        auto values = objects();
        if (!values) return values;
        auto array_fn = attribute(pandas, "array");
        if (!array_fn) return array_fn;
        return call_with_dtype(array_fn->get(), values->get(), dtype);
    }
    auto series = py::Series::create_object(SeriesRecord{std::move(*text), std::nullopt, nullptr});
    if (!series) return series;
    Ref pyarrow = Ref::steal(PyImport_ImportModule("pyarrow"));
    if (!pyarrow) return glue::raised();
    auto arrow_array = convert::call_method(pyarrow.get(), "array", {series->get()});
    if (!arrow_array) return arrow_array;
    auto arrays = attribute(pandas, "arrays");
    if (!arrays) return arrays;
    auto ctor = attribute(arrays->get(), "ArrowStringArray");
    if (!ctor) return ctor;
    return call_with_dtype(ctor->get(), arrow_array->get(), dtype);
}

// The column's text as fresh buffers would hold it: its own buffers when they hold that already (no
// missing row, offsets from 0, no bytes past the last row), shared with the Arrow array made of them,
// which never changes and keeps them alive; a write to the column copies them first. Else a copy.
StrBuf compact_text(const StrData& d) {
    const std::uint64_t rows = d.strings.rows();
    if (d.validity == nullptr && rows != 0) {
        const auto offsets = d.strings.offsets.span();
        if (offsets[0] == 0 && offsets[rows] == d.strings.bytes.size()) return d.strings;
    }
    return d.strings.compact(d.validity.get());
}

PyResult<Ref> text_column(PyObject* pandas, PyObject* dtype, const Column& column) {
    const auto& d = *column.as<StrData>();
    return text_array(
        pandas, dtype, [&] { return utf8_text(compact_text(d), d.validity); },
        [&]() -> PyResult<Ref> { return convert::column_to_numpy(column); });
}

// The placement of a block of one column: a NumPy array holding its position.
PyResult<Ref> placement_array(std::uint64_t position) {
    const npy_intp dims[1] = {1};
    auto placement = new_array(1, dims, NPY_INTP, sizeof(npy_intp));
    if (!placement) return placement;
    *static_cast<npy_intp*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(placement->get()))) = static_cast<npy_intp>(position);
    return placement;
}

PyResult<void> append_block(PyObject* blocks, PyObject* values, std::uint64_t position) {
    auto placement = placement_array(position);
    if (!placement) return glue::error_of(placement);
    Ref pair = Ref::steal(PyTuple_Pack(2, values, placement->get()));
    if (!pair || PyList_Append(blocks, pair.get()) != 0) return glue::raised();
    return {};
}

// A one-dimensional NumPy array as a block of one row (a view); an extension array as it is.
PyResult<Ref> column_block(Ref values) {
    if (!PyArray_Check(values.get())) return values;
    auto* array = reinterpret_cast<PyArrayObject*>(values.get());
    npy_intp dims[2] = {1, PyArray_DIM(array, 0)};
    PyArray_Dims shape{dims, 2};
    Ref block = Ref::steal(PyArray_Newshape(array, &shape, NPY_CORDER));
    if (!block) return glue::raised();
    return block;
}

// pandas.api.types.pandas_dtype(spec): the dtype pandas reads `spec` as under its current options.
PyResult<Ref> pandas_dtype(PyObject* pandas, PyObject* spec) {
    auto types = attribute(pandas, "api");
    if (!types) return types;
    types = attribute(types->get(), "types");
    if (!types) return types;
    return convert::call_method(types->get(), "pandas_dtype", {spec});
}

// The dtype pandas infers for an object array of str: its "str" StringDtype (pandas 3 with its
// default options), which `pandas_dtype(str)` names; none when pandas keeps such arrays as objects.
PyResult<Ref> inferred_text_dtype(PyObject* pandas) {
    auto dtype = pandas_dtype(pandas, reinterpret_cast<PyObject*>(&PyUnicode_Type));
    if (!dtype) return dtype;
    auto string_dtype = attribute(pandas, "StringDtype");
    if (!string_dtype) return string_dtype;
    const int is_text = PyObject_IsInstance(dtype->get(), string_dtype->get());
    if (is_text < 0) return glue::raised();
    return is_text ? std::move(*dtype) : Ref();
}

// The column labels as pandas makes them of the dict's keys: an Index of str, of that inferred dtype
// (given here, which spares pandas inferring it again).
PyResult<Ref> new_column_index(PyObject* pandas, const NameList& names, PyObject* text_dtype) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
    if (!list) return glue::raised();
    for (std::size_t j = 0; j < names.size(); ++j) {
        auto name = convert::make_str(names[j]);
        if (!name) return name;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(j), name->release());
    }
    auto index_class = attribute(pandas, "Index");
    if (!index_class) return index_class;
    return call_with_dtype(index_class->get(), list.get(),
                           text_dtype != nullptr ? text_dtype : reinterpret_cast<PyObject*>(&PyBaseObject_Type));
}

// The column labels of the last frame converted. A frame converted again (a live frame read on every
// bar) has the same ones, and an Index of str costs pandas more than the rest of a small frame. It
// is kept with the pandas module and the str dtype it was made under, and made anew when either
// differs (pandas reloaded, its string options changed); each frame gets a view of it, so that a
// name set on one frame's columns reaches no other (the labels themselves never change). The
// references are never released: the interpreter may be gone when the process ends.
struct ColumnLabels {
    PyObject* pandas = nullptr;
    PyObject* text_dtype = nullptr;
    PyObject* index = nullptr;
    NameList names;
};

PyResult<bool> same_dtype(PyObject* kept, PyObject* now) {
    if (kept == nullptr || now == nullptr) return kept == now;
    const int same = PyObject_RichCompareBool(kept, now, Py_EQ);
    if (same < 0) return glue::raised();
    return same == 1;
}

PyResult<Ref> column_index(PyObject* pandas, const NameList& names, PyObject* text_dtype) {
    static ColumnLabels last;  // one interpreter per process, and it holds the GIL here
    if (last.index != nullptr && last.pandas == pandas && last.names == names) {
        auto same = same_dtype(last.text_dtype, text_dtype);
        if (!same) return glue::error_of(same);
        if (*same) return convert::call_method(last.index, "view");
    }
    auto made = new_column_index(pandas, names, text_dtype);
    if (!made) return made;
    Py_XDECREF(last.pandas);
    Py_XDECREF(last.text_dtype);
    Py_XDECREF(last.index);
    last.pandas = Ref::borrow(pandas).release();
    last.text_dtype = Ref::borrow(text_dtype).release();
    last.index = Ref::borrow(made->get()).release();
    last.names = names;
    return convert::call_method(last.index, "view");
}

// `index_class(values, copy=False, name=...)` (`kwargs`) for values that class takes as they are (a
// new contiguous int64 array for Index, a DatetimeArray for DatetimeIndex): through the class's
// `_simple_new`, which is where its constructor ends for such values, after checks, inference and
// sanitising that cost the plain Index ~10 us whatever the length; the constructor itself when this
// pandas has no `_simple_new`.
PyResult<Ref> index_taking(PyObject* index_class, PyObject* values, PyObject* kwargs) {
    Ref simple_new = Ref::steal(PyObject_GetAttrString(index_class, "_simple_new"));
    if (!simple_new) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return glue::raised();
        PyErr_Clear();
        return call(index_class, {values}, kwargs);
    }
    Ref name_only = Ref::steal(PyDict_New());
    if (!name_only) return glue::raised();
    if (PyObject* name = PyDict_GetItemString(kwargs, "name"))
        if (PyDict_SetItemString(name_only.get(), "name", name) != 0) return glue::raised();
    return call(simple_new.get(), {values}, name_only.get());
}

// A DatetimeIndex over index_to_numpy's datetime64[ns] instants of `dtype` (a zone's dtype, or the
// array's own), made as DatetimeIndex(instants, copy=False, dtype=...) makes it: a DatetimeArray
// taking the array as it is, in an index with no frequency. pandas' checks and inference in that
// constructor cost ~13 us whatever the length; its array is made here directly when pandas has the
// constructor that takes it so (DatetimeArray._simple_new), which the index then takes as it is.
// None without it.
PyResult<std::optional<Ref>> datetime_index(PyObject* pandas, PyObject* instants, PyObject* dtype, PyObject* kwargs) {
    auto arrays = attribute(pandas, "arrays");
    if (!arrays) return glue::error_of(arrays);
    auto array_class = attribute(arrays->get(), "DatetimeArray");
    if (!array_class) return glue::error_of(array_class);
    Ref simple_new = Ref::steal(PyObject_GetAttrString(array_class->get(), "_simple_new"));
    if (!simple_new) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return glue::raised();
        PyErr_Clear();
        return std::nullopt;
    }
    auto array = call_with_dtype(simple_new.get(), instants, dtype);
    if (!array) return glue::error_of(array);
    auto index_class = attribute(pandas, "DatetimeIndex");
    if (!index_class) return glue::error_of(index_class);
    auto made = index_taking(index_class->get(), array->get(), kwargs);
    if (!made) return glue::error_of(made);
    return std::optional<Ref>(std::move(*made));
}

// The row labels as the dict constructor makes them of index_to_numpy's array (pandas.Index without
// a copy), the zone and name then set as to_pandas sets them on the frame's index. Zoned labels go in
// as their instants with the zone's dtype, which gives the same index as localizing them to UTC and
// converting, without the copy the localizing makes.
PyResult<Ref> row_index(PyObject* pandas, const Index& index, PyObject* text_dtype) {
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs) return glue::raised();
    if (PyDict_SetItemString(kwargs.get(), "copy", Py_False) != 0) return glue::raised();
    if (index.name) {
        auto name = convert::make_str(*index.name);
        if (!name) return name;
        if (PyDict_SetItemString(kwargs.get(), "name", name->get()) != 0) return glue::raised();
    }
    PyResult<Ref> labels = Ref();
    const char* index_class = "Index";
    const auto* text = index.as<StrLabels>();
    if (const auto* datetimes = index.as<DatetimeLabels>()) {
        // pandas.Index hands datetime64 labels to DatetimeIndex: asked directly, it skips a round of checks.
        index_class = "DatetimeIndex";
        const auto zone = frame_construct::index_zone_name(index);
        Ref zone_dtype;
        if (zone) {
            auto dtype_class = attribute(pandas, "DatetimeTZDtype");
            if (!dtype_class) return dtype_class;
            auto unit = convert::make_str("ns");
            auto tz = convert::make_str(*zone);
            if (!unit || !tz) return !unit ? unit : tz;
            auto dtype = call(dtype_class->get(), {unit->get(), tz->get()});
            if (!dtype) return dtype;
            zone_dtype = std::move(*dtype);
        }
        auto instants = convert::index_to_numpy(index);
        if (!instants) return instants;
        PyObject* own_dtype = reinterpret_cast<PyObject*>(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(instants->get())));
        auto made = datetime_index(pandas, instants->get(), zone ? zone_dtype.get() : own_dtype, kwargs.get());
        if (!made) return glue::error_of(made);
        if (*made) return std::move(**made);
        if (zone) {
            // int64 counts with a zone's dtype are read as UTC instants (datetime64 ones as wall times).
            if (PyDict_SetItemString(kwargs.get(), "dtype", zone_dtype.get()) != 0) return glue::raised();
            labels = convert::typed_array(datetimes->labels.span(), NPY_INT64);
        } else {
            labels = std::move(instants);
        }
    } else if (text && !text->labels.empty() && text_dtype) {
        labels = text_array(
            pandas, text_dtype, [&] { return utf8_text(index.to_column().as<StrData>()->strings, nullptr); },
            [&]() -> PyResult<Ref> { return convert::index_to_numpy(index); });
    } else {
        labels = convert::index_to_numpy(index);
    }
    if (!labels) return labels;
    auto made_by = attribute(pandas, index_class);
    if (!made_by) return made_by;
    // Range and int64 labels come as a new int64 array, which pandas.Index takes as it is.
    if (index.as<RangeLabels>() || index.as<Int64Labels>())
        return index_taking(made_by->get(), labels->get(), kwargs.get());
    return call(made_by->get(), {labels->get()}, kwargs.get());
}

// The object at `path` (attributes one after another) below the module `module`; null when the
// module or an attribute on the way is missing.
PyResult<Ref> optional_attribute(const char* module, std::span<const char* const> path) {
    // pandas' own modules are loaded with pandas: asked of the interpreter's module table first, which
    // spares the import machinery's microsecond or two.
    Ref module_name = Ref::steal(PyUnicode_FromString(module));
    if (!module_name) return glue::raised();
    Ref obj = Ref::steal(PyImport_GetModule(module_name.get()));
    if (!obj && !PyErr_Occurred()) obj = Ref::steal(PyImport_Import(module_name.get()));
    if (!obj) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) return glue::raised();
        PyErr_Clear();
        return Ref();
    }
    for (const char* name : path) {
        obj = Ref::steal(PyObject_GetAttrString(obj.get(), name));
        if (obj) continue;
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return glue::raised();
        PyErr_Clear();
        return Ref();
    }
    return obj;
}

// The block constructor of pandas.api.internals; none before pandas 3.0.
PyResult<Ref> block_constructor() {
    static constexpr const char* path[] = {"api", "internals", "create_dataframe_from_blocks"};
    return optional_attribute("pandas", path);
}

// pandas' own block, placement and manager classes, which the block constructor reaches through
// checks and inference of about a microsecond a column and five for the whole frame (the dtype's
// block class, the placement's array, every block's shape against the axes). A NumPy array of
// numbers, bools or objects becomes the NumPy block the constructor makes of it; any other array
// (pandas' masked and string arrays, datetime64 values, which pandas wraps first) goes through the
// constructor's own maker of one block. None when this pandas lacks one of them.
struct BlockClasses {
    Ref numpy_block, any_block, placement, manager, from_manager;
};

PyResult<std::optional<BlockClasses>> block_classes() {
    struct Wanted {
        Ref BlockClasses::* slot;
        const char* module;
        std::array<const char*, 2> path;
        std::size_t depth;
    };
    static constexpr Wanted wanted[] = {
        {&BlockClasses::numpy_block, "pandas.core.internals.blocks", {"NumpyBlock"}, 1},
        {&BlockClasses::any_block, "pandas.core.internals.api", {"_make_block"}, 1},
        {&BlockClasses::placement, "pandas._libs.internals", {"BlockPlacement"}, 1},
        {&BlockClasses::manager, "pandas.core.internals.managers", {"BlockManager"}, 1},
        {&BlockClasses::from_manager, "pandas", {"DataFrame", "_from_mgr"}, 2},
    };
    BlockClasses classes;
    for (const Wanted& w : wanted) {
        auto found = optional_attribute(w.module, std::span(w.path).first(w.depth));
        if (!found) return glue::error_of(found);
        if (!*found) return std::nullopt;
        classes.*w.slot = std::move(*found);
    }
    return std::optional<BlockClasses>(std::move(classes));
}

// The frame of these blocks (a column's array each, in column order: a NumPy array as a block of
// one row) over these axes, made as the block constructor makes it, through the classes above.
PyResult<Ref> frame_of_blocks(const BlockClasses& classes, const std::vector<Ref>& values, PyObject* index,
                              PyObject* columns) {
    Ref blocks = Ref::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
    Ref block_kwargs = Ref::steal(PyDict_New());
    Ref two = Ref::steal(PyLong_FromLong(2));
    if (!blocks || !block_kwargs || !two) return glue::raised();
    if (PyDict_SetItemString(block_kwargs.get(), "ndim", two.get()) != 0) return glue::raised();
    constexpr std::string_view plain_kinds = "biufO";  // bools, integers, floats, objects
    for (std::size_t j = 0; j < values.size(); ++j) {
        PyObject* v = values[j].get();
        PyResult<Ref> block = Ref();
        const bool plain = PyArray_Check(v) &&
                           plain_kinds.find(PyArray_DESCR(reinterpret_cast<PyArrayObject*>(v))->kind) != plain_kinds.npos;
        if (plain) {
            Ref position = Ref::steal(PyLong_FromSize_t(j));
            if (!position) return glue::raised();
            auto placement = call(classes.placement.get(), {position.get()});
            if (!placement) return placement;
            if (PyDict_SetItemString(block_kwargs.get(), "placement", placement->get()) != 0) return glue::raised();
            block = call(classes.numpy_block.get(), {v}, block_kwargs.get());
        } else {
            auto placement = placement_array(j);
            if (!placement) return placement;
            block = call(classes.any_block.get(), {v, placement->get()});
        }
        if (!block) return block;
        PyList_SET_ITEM(blocks.get(), static_cast<Py_ssize_t>(j), block->release());
    }
    Ref axes = Ref::steal(PyList_New(2));
    if (!axes) return glue::raised();
    PyList_SET_ITEM(axes.get(), 0, Ref::borrow(columns).release());
    PyList_SET_ITEM(axes.get(), 1, Ref::borrow(index).release());
    // The blocks cover every column once and each has the index's length: nothing to verify.
    Ref manager_kwargs = Ref::steal(PyDict_New());
    if (!manager_kwargs) return glue::raised();
    if (PyDict_SetItemString(manager_kwargs.get(), "verify_integrity", Py_False) != 0) return glue::raised();
    auto manager = call(classes.manager.get(), {blocks.get(), axes.get()}, manager_kwargs.get());
    if (!manager) return manager;
    auto manager_axes = attribute(manager->get(), "axes");
    if (!manager_axes) return manager_axes;
    return call(classes.from_manager.get(), {manager->get(), manager_axes->get()});
}

}  // namespace

PyResult<Ref> nullable_column(PyObject* pandas, const Column& column) {
    const char* masked = nullptr;
    PyResult<Ref> values = Ref();
    switch (column.kind()) {
        case ColumnKind::Bool: {
            const auto stored = column.as<BoolData>()->values.span();
            masked = "BooleanArray";
            values = adopt_bool(std::vector<std::uint8_t>(stored.begin(), stored.end()));
            break;
        }
        case ColumnKind::I64: {
            const auto stored = column.as<I64Data>()->values.span();
            masked = "IntegerArray";
            values = adopt_i64(std::vector<std::int64_t>(stored.begin(), stored.end()));
            break;
        }
        case ColumnKind::I32: {
            // The stored values whatever the bitmap says (the NumPy export widens a column with
            // missing rows to float64).
            const auto stored = column.as<I32Data>()->values.span();
            masked = "IntegerArray";
            values = adopt_i32(std::vector<std::int32_t>(stored.begin(), stored.end()));
            break;
        }
        case ColumnKind::Str: {
            // The dtype pandas.array(values, dtype="string") resolves to.
            auto name = convert::make_str("string");
            if (!name) return name;
            auto dtype = pandas_dtype(pandas, name->get());
            if (!dtype) return dtype;
            return text_column(pandas, dtype->get(), column);
        }
        default: return convert::column_to_numpy(column);
    }
    if (!values) return values;
    auto mask = missing_mask(column);
    if (!mask) return mask;
    auto arrays = attribute(pandas, "arrays");
    if (!arrays) return arrays;
    auto ctor = attribute(arrays->get(), masked);
    if (!ctor) return ctor;
    return call(ctor->get(), {values->get(), mask->get()});
}

PyResult<std::optional<Ref>> frame_from_blocks(PyObject* pandas, const Frame& frame, bool nullable) {
    if (frame.width() == 0) return std::nullopt;
    auto create = block_constructor();
    if (!create) return glue::error_of(create);
    if (!*create) return std::nullopt;
    if (auto r = glue::load_numpy(); !r) return glue::error_of(r);
    auto classes = block_classes();
    if (!classes) return glue::error_of(classes);

    auto text_dtype = inferred_text_dtype(pandas);
    if (!text_dtype) return glue::error_of(text_dtype);
    auto columns = column_index(pandas, frame.names(), text_dtype->get());
    if (!columns) return glue::error_of(columns);

    // A block per column, as the dict constructor leaves them: pandas answers some calls differently
    // once columns share a block (to_numpy with na_value over one float block, for one).
    std::vector<Ref> values_of;
    values_of.reserve(frame.width());
    // The columns are copied one after another: as one pass over all of them, large frames are
    // written around the caches.
    const ops::WideWrites wide(2 * frame.height() * 8 * (frame.width() + 1));
    for (std::uint64_t j = 0; j < frame.width(); ++j) {
        const Column& column = frame.columns()[j];
        PyResult<Ref> values = Ref();
        if (nullable) {
            values = nullable_column(pandas, column);
        } else if (column.kind() == ColumnKind::Str && *text_dtype && (column.count_present() != 0 || column.len() == 0)) {
            // What pandas infers for the object export: a column of str (but not one of None alone).
            // Without rows there is nothing to infer from: the column is still one of str.
            values = text_column(pandas, text_dtype->get(), column);
        } else {
            values = convert::column_to_numpy(column);
        }
        if (!values) return glue::error_of(values);
        auto block = column_block(std::move(*values));
        if (!block) return glue::error_of(block);
        values_of.push_back(std::move(*block));
    }

    auto index = row_index(pandas, frame.index(), text_dtype->get());
    if (!index) return glue::error_of(index);
    if (*classes) {
        auto made = frame_of_blocks(**classes, values_of, index->get(), columns->get());
        if (!made) return glue::error_of(made);
        return std::optional<Ref>(std::move(*made));
    }
    Ref blocks = Ref::steal(PyList_New(0));
    if (!blocks) return glue::raised();
    for (std::size_t j = 0; j < values_of.size(); ++j)
        if (auto r = append_block(blocks.get(), values_of[j].get(), j); !r) return glue::error_of(r);
    auto made = call(create->get(), {blocks.get(), index->get(), columns->get()});
    if (!made) return glue::error_of(made);
    return std::optional<Ref>(std::move(*made));
}

}  // namespace sarnel::interchange
