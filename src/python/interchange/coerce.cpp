// Python values to columns: the ordered trial of forms, the sequence walks and the dtype names.
#include "python/interchange/coerce.h"

#include <array>
#include <limits>
#include <utility>

#include "core/column/elementwise.h"
#include "core/util/quote.h"
#include "core/util/utf8.h"
#include "python/classes.h"
#include "python/glue/call.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/interchange/convert.h"
#include "python/interchange/datetime64.h"
#include "python/interchange/scalar.h"

namespace sarnel::coerce {

using glue::PyResult;
using glue::Ref;

namespace {

// Turns a Python object into a Column by trying forms in a fixed order, from the masked triple,
// Series and NumPy arrays down to plain sequences walked element by element. Most steps answer in
// three ways: an error ends the conversion, an empty optional hands the object to the next step,
// and a column ends the trial. A walk that fails with what `convert` counts as a trial error is
// passed over, and other errors reach the caller. The order decides the dtype, so moving a step
// changes what a given input becomes. NumPy's C API must be loaded before the array steps run, and
// `values_to_column` sees to that before its first array check.
struct DTypeName {
    std::string_view name;
    DType dtype;
};

// Names match exactly, case included. Python's `float` and `int` names mean the 64-bit dtypes, and
// the one datetime name with a unit is `datetime64[ns]`; the other units stand in
// DATETIME_UNIT_NAMES.
constexpr DTypeName DTYPE_NAMES[] = {
    {"float64", DType::Float64}, {"float", DType::Float64},    {"f64", DType::Float64},
    {"float_", DType::Float64},  {"double", DType::Float64},   {"float32", DType::Float32},
    {"f32", DType::Float32},     {"single", DType::Float32},   {"bool", DType::Bool},
    {"boolean", DType::Bool},    {"int64", DType::Int64},      {"int", DType::Int64},
    {"i64", DType::Int64},       {"int_", DType::Int64},       {"long", DType::Int64},
    {"int32", DType::Int32},     {"i32", DType::Int32},        {"datetime64[ns]", DType::Datetime},
    {"datetime64", DType::Datetime}, {"datetime", DType::Datetime}, {"str", DType::Str},
    {"string", DType::Str},
};

struct DatetimeUnitName {
    std::string_view name;
    std::string_view unit;
};

// A datetime name without a unit counts as nanoseconds, so "datetime64" and "datetime64[ns]" give
// the same answer.
constexpr DatetimeUnitName DATETIME_UNIT_NAMES[] = {
    {"datetime", "ns"},
    {"datetime64", "ns"},
    {"datetime64[ns]", "ns"},
    {"datetime64[us]", "us"},
    {"datetime64[ms]", "ms"},
    {"datetime64[s]", "s"},
};

// Combining (grapheme-extending) marks are shown escaped in a quoted dtype name, so that a name
// cannot hide one against the closing quote. The common blocks; sorted, inclusive.
struct CpRange {
    char32_t lo, hi;
};
constexpr CpRange COMBINING[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200C, 0x200C}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
    {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// Both ends of a range belong to it: U+0300 and U+036F are combining, U+0370 is not. The scan is
// linear and doesn't rely on the table's order.
bool is_combining(char32_t cp) {
    for (const CpRange& r : COMBINING)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

// The listed ranges are the ones to escape: control characters, the no-break space and soft
// hyphen, the U+2000 spaces and direction marks, separators, surrogates and private use, the byte
// order mark, and everything from U+F0000 up. Other code points count as printable.
bool is_printable(char32_t cp) {
    return !(cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD || (cp >= 0x2000 && cp <= 0x200F) ||
             (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0xD800 && cp <= 0xF8FF) || cp == 0xFEFF ||
             (cp >= 0xFFF0 && cp <= 0xFFFF) || cp >= 0xF0000);
}

// Decodes one code point at a time and moves on by its width, copying printable characters as
// their original bytes, so multi-byte text stays as it was. Quotes and backslashes are escaped so
// that the closing quote is unambiguous: a"b comes out as "a\"b".
std::string quoted_dtype_name(std::string_view name) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < name.size()) {
        const util::Decoded d = util::decode_utf8_at(name, pos);
        switch (d.cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0: out += "\\0"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (!is_printable(d.cp) || is_combining(d.cp)) util::append_hex_escape(out, d.cp);
                else out.append(name.substr(pos, d.width));
        }
        pos += d.width;
    }
    out += '"';
    return out;
}

constexpr const char* NOTHING_FITS = "column values must be a 1-D numeric array, a list of numbers, or a list of strings";

// The first `n` of a Python sequence's size, for reserving; never trusted beyond a plain list or tuple.
std::size_t reserve_hint(PyObject* obj, Py_ssize_t size) {
    // Must come before the casts, which would turn a negative size into a huge unsigned count.
    if (size <= 0) return 0;
    if (PyList_Check(obj) || PyTuple_Check(obj)) return static_cast<std::size_t>(size);
    // Other objects report their size through their own code, so the reservation stops at 65536:
    // one claiming a billion items reserves 65536 and the vector grows from there as items arrive.
    return std::min<std::size_t>(static_cast<std::size_t>(size), 1u << 16);
}

// Walks the items of a sequence with the iterator protocol, handing each to `take` while a
// reference to it is held.
template <class Take>
PyResult<void> walk_sequence(PyObject* obj, std::size_t& hint, Take&& take) {
    // A str is itself a sequence of one-character strs, so without this refusal "abc" would become
    // a text column of three rows.
    if (PyUnicode_Check(obj)) return glue::type_error("a str cannot be read as a sequence of column values");
    if (!PySequence_Check(obj))
        return glue::type_error("'" + glue::type_qualname(obj) + "' object cannot be read as a sequence of column values");
    Py_ssize_t size = PySequence_Size(obj);
    // The length serves as a hint here. When its call fails with a trial error the size counts as
    // 0 and the walk goes on, since the rows come from the iterator.
    if (size < 0) {
        if (!convert::clear_trial_error(true)) return glue::raised();
        size = 0;
    }
    // Written before the first call of `take`, because the callers' lambdas read it by reference
    // when the first item arrives.
    hint = reserve_hint(obj, size);
    Ref iter = Ref::steal(PyObject_GetIter(obj));
    if (!iter) return glue::raised();
    while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
        if (auto r = take(item.get()); !r) return r;
    }
    // PyIter_Next returns null both at the end and on failure, so the error indicator tells them
    // apart. Without this check, an iterator that raised halfway would pass for a shorter
    // sequence.
    if (PyErr_Occurred()) return glue::raised();
    return {};
}

// A failed trial that may be passed over; anything else ends the conversion.
template <class T>
bool passes_over(const PyResult<T>& r, bool attribute = false) {
    return !r && convert::is_trial_error(r.error(), attribute);
}

// A std::vector<bool> packs its bits and has no array of bytes to hand over, so each row is
// widened to a byte of 0 or 1.
std::vector<std::uint8_t> to_bytes(const std::vector<bool>& values) {
    std::vector<std::uint8_t> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i] ? 1 : 0;
    return out;
}

// Tells a sequence of Nones from one with values. [None, None] fits the optional bool and int
// forms equally well, so both are skipped when nothing is present and the list ends as float64
// NaNs.
template <class T>
bool any_present(const std::vector<std::optional<T>>& values) {
    for (const auto& v : values)
        if (v) return true;
    return false;
}

// The dtype kind of an object's `dtype` as text; none when it has none. Errors other than those of
// an object without such a dtype reach the caller.
PyResult<std::optional<std::string>> dtype_kind_of(PyObject* obj) {
    Ref dtype = Ref::steal(PyObject_GetAttrString(obj, "dtype"));
    if (!dtype) {
        if (!convert::clear_trial_error(true)) return glue::raised();
        return std::nullopt;
    }
    Ref kind = Ref::steal(PyObject_GetAttrString(dtype.get(), "kind"));
    if (!kind) {
        if (!convert::clear_trial_error(true)) return glue::raised();
        return std::nullopt;
    }
    // A `kind` that isn't a str counts as no dtype at all, so the object goes on to the other
    // forms.
    if (!PyUnicode_Check(kind.get())) return std::nullopt;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(kind.get(), &size);
    if (!utf8) {
        if (!convert::clear_trial_error(true)) return glue::raised();
        return std::nullopt;
    }
    // The text is copied because the UTF-8 buffer belongs to the `kind` object, whose reference is
    // dropped on return.
    return std::string(utf8, static_cast<std::size_t>(size));
}

Ref descr_of_type(int type_num) { return Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(type_num))); }

// The pointer test settles the usual case. PyArray_EquivTypes also accepts a different type number
// with the same layout, such as two C integer types that are both 64 bits wide, and refuses
// swapped byte order. A failed lookup is cleared and reads as no match.
bool has_descr(PyArrayObject* array, int type_num) {
    Ref want = descr_of_type(type_num);
    if (!want) {
        PyErr_Clear();
        return false;
    }
    PyArray_Descr* have = PyArray_DESCR(array);
    auto* wanted = reinterpret_cast<PyArray_Descr*>(want.get());
    return have == wanted || PyArray_EquivTypes(have, wanted);
}

// The array's values in a new buffer: a large one on reused pages, written around the caches when
// it is one of many large columns (ops::copy_bytes).
template <class T>
Buffer<T> copy_array(PyArrayObject* array) {
    // The array must be one-dimensional and contiguous, which the callers check first: the first
    // dimension is taken as the element count and the data is copied as one block without regard
    // to strides.
    const auto n = static_cast<std::uint64_t>(PyArray_DIM(array, 0));
    T* out = nullptr;
    Buffer<T> values = ops::fresh_values<T>(n, out);
    if (n != 0) ops::copy_bytes(out, PyArray_DATA(array), n * sizeof(T));
    return values;
}

// Step 3: objects whose dtype kind is "M" (datetime64 of any unit), read as nanoseconds.
PyResult<Column> datetime_like_to_column(PyObject* value) {
    // NumPy arrays are read in their own unit with a range check; other datetime-like objects
    // (pandas' zoned and unit-carrying arrays) check the range in their own astype.
    auto checked = convert::datetime64_array_to_column(value);
    // Three outcomes: an error ends here, a column is returned, and an empty optional means the
    // object is not an array that this reader takes, so it goes through `astype` and `view` below.
    if (!checked) return error_of(checked);
    if (*checked) return std::move(**checked);
    Ref ns_name = Ref::steal(PyUnicode_FromString("datetime64[ns]"));
    Ref i64_name = Ref::steal(PyUnicode_FromString("int64"));
    if (!ns_name || !i64_name) return glue::raised();
    // Converting to nanoseconds first matters, since the int64 view below exposes raw counts in
    // whatever unit the array has. One second is 1 in datetime64[s] but 1000000000 in
    // datetime64[ns].
    auto ns = convert::call_method(value, "astype", {ns_name.get()});
    if (!ns) return error_of(ns);
    Ref view = Ref::steal(PyObject_GetAttrString(ns->get(), "view"));
    if (!view) {
        // Only a missing `view` leads to the `to_numpy` route; an error raised while looking it up
        // for another reason goes to the caller.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return glue::raised();
        PyErr_Clear();
        // A pandas Series has no `view` since pandas 3: its to_numpy gives the datetime64[ns] array.
        if (PyObject_HasAttrString(ns->get(), "to_numpy")) {
            auto array = convert::call_method(ns->get(), "to_numpy");
            if (!array) return error_of(array);
            auto read = convert::datetime64_array_to_column(array->get());
            if (!read) return error_of(read);
            if (*read) return std::move(**read);
        }
        return glue::type_error("datetime values of '" + glue::type_qualname(ns->get()) +
                                "' have no int64 view; pass a 1-D datetime64 NumPy array");
    }
    auto ints = glue::call(view.get(), {i64_name.get()});
    if (!ints) return error_of(ints);
    if (auto r = glue::load_numpy(); !r) return error_of(r);
    PyObject* viewed = ints->get();
    // `view` belongs to a foreign object and may return anything, so type, dimensions and dtype
    // are checked before its memory is read as int64.
    if (!PyArray_Check(viewed) || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(viewed)) != 1 ||
        !has_descr(reinterpret_cast<PyArrayObject*>(viewed), NPY_INT64)) {
        return glue::type_error("datetime values viewed as int64 gave '" + glue::type_qualname(viewed) +
                                "', not a 1-D int64 NumPy array");
    }
    auto* array = reinterpret_cast<PyArrayObject*>(viewed);
    if (!glue::is_contiguous(array)) return glue::type_error(glue::kNotContiguous);
    return Column(DatetimeData{copy_array<std::int64_t>(array)});
}

// Step 4: one-dimensional arrays of the five native dtypes, copied in one block.
PyResult<std::optional<Column>> numpy_array_to_column(PyObject* value) {
    // An object that isn't an array, or has other than one dimension, is left to the later steps.
    // NumPy must be loaded by now, since the check goes through its API table.
    if (!PyArray_Check(value)) return std::nullopt;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    if (PyArray_NDIM(array) != 1) return std::nullopt;
    struct Native {
        int type_num;
        Column (*build)(PyArrayObject*);
    };
    static constexpr std::array<Native, 5> NATIVE = {{
        {NPY_FLOAT64, [](PyArrayObject* a) { return Column(F64Data{copy_array<double>(a)}); }},
        {NPY_FLOAT32, [](PyArrayObject* a) { return Column(F32Data{copy_array<float>(a)}); }},
        {NPY_INT64, [](PyArrayObject* a) { return Column(I64Data{nullptr, copy_array<std::int64_t>(a)}); }},
        {NPY_INT32, [](PyArrayObject* a) { return Column(I32Data{nullptr, copy_array<std::int32_t>(a)}); }},
        {NPY_BOOL,
         [](PyArrayObject* a) {
             // A bool array viewed from other bytes holds values other than 0 and 1.
             const auto n = static_cast<std::uint64_t>(PyArray_DIM(a, 0));
             // Read as uint8 and not as bool, because a C++ bool holding a byte such as 2 has
             // undefined behaviour. The loop below turns that 2 into 1.
             const auto* in = static_cast<const std::uint8_t*>(PyArray_DATA(a));
             std::uint8_t* out = nullptr;
             Buffer<std::uint8_t> bytes = ops::fresh_values<std::uint8_t>(n, out);
             for (std::uint64_t i = 0; i < n; ++i) out[i] = in[i] != 0 ? 1 : 0;
             return Column(BoolData{nullptr, std::move(bytes)});
         }},
    }};
    for (const Native& native : NATIVE) {
        // An array of another dtype, such as int16, matches no entry and leaves the loop with an
        // empty optional, to be read element by element later.
        if (!has_descr(array, native.type_num)) continue;
        // Reached after the dtype has matched, so a strided array such as a[::2] of float64 is
        // refused with an error and doesn't fall back to the slower sequence walk.
        if (!glue::is_contiguous(array)) return glue::type_error(glue::kNotContiguous);
        return native.build(array);
    }
    return std::nullopt;
}

// A 1-D NumPy array without rows has no element to try the sequence forms on, which would make it
// float64 whatever it holds: its dtype gives the column one row of it would make (str for unicode,
// int64 for the integer widths not taken as they are), and bytes and records are refused as one row
// of them is. Other kinds go on (an object array, like an empty list, is float64).
PyResult<std::optional<Column>> empty_numpy_array_to_column(PyObject* value, const std::optional<std::string>& kind) {
    // Runs after the native step, so an empty int32 array is already an int32 column and an empty
    // int16 one becomes int64 here.
    if (!kind || !PyArray_Check(value)) return std::nullopt;
    auto* array = reinterpret_cast<PyArrayObject*>(value);
    if (PyArray_NDIM(array) != 1 || PyArray_DIM(array, 0) != 0) return std::nullopt;
    if (*kind == "U") return Column::from_strings({});
    if (*kind == "i" || *kind == "u") return Column::from_i64({});
    if (*kind == "S" || *kind == "V") return glue::type_error(NOTHING_FITS);
    return std::nullopt;
}

// Step 2: a Series shares its column; one held exclusively elsewhere is read as a plain sequence.
std::optional<Column> series_column(PyObject* value) {
    if (!py::Series::is_instance(value)) return std::nullopt;
    // A Series that can't be borrowed gives an empty optional and no error, which lets the later
    // steps read it through Python's sequence protocol.
    if (!glue::try_borrow_shared(py::Series::flag(value))) return std::nullopt;
    glue::Holder holder;
    holder.hold(value, &py::Series::flag(value), glue::BorrowKind::Shared);
    // Cloned while the holder is still in scope, so the shared borrow covers the read of the
    // column.
    return py::Series::value(value).column.clone();
}

bool list_holds_na(PyObject* list) {
    Ref na = scalar::na();
    const Py_ssize_t start_len = PyList_GET_SIZE(list);
    for (Py_ssize_t i = 0; i < start_len && i < PyList_GET_SIZE(list); ++i)
        if (PyList_GET_ITEM(list, i) == na.get()) return true;
    return false;
}

// Steps 5 to 13, each a full walk that stops at its first element that does not convert.
PyResult<std::optional<Column>> sequence_forms(PyObject* value) {
    // Bools must be tried before ints: a Python bool is an int, so [True, False] would otherwise
    // become the int64 values 1 and 0.
    if (auto bools = extract_sequence<bool>(value, glue::extract_bool); bools) {
        // An empty sequence converts in each form. It is passed over here and by the ints, so that
        // [] reaches the floats and becomes float64.
        if (!bools->empty()) return Column::from_bool(to_bytes(*bools));
    } else if (!passes_over(bools)) {
        return error_of(bools);
    }

    // Ints come before floats so that [1, 2] stays int64. In [1, 2.5] the walk stops at 2.5, and
    // the float form then gives 1.0 and 2.5.
    if (auto ints = extract_sequence<std::int64_t>(value, element_as_i64); ints) {
        if (!ints->empty()) return Column::from_i64(std::move(*ints));
    } else if (!passes_over(ints)) {
        return error_of(ints);
    }

    // Must come before the floats, since it also screens the list for Decimals and for ints beyond
    // int64. Both can be converted to a double, so the float walk would round them without a word.
    if (PyList_Check(value)) {
        auto dates = datetime_list_to_column(value);
        if (!dates) return error_of(dates);
        if (*dates) return std::move(**dates);
    }

    if (auto floats = extract_sequence<double>(value, element_as_f64); floats) {
        return Column::from_f64(std::move(*floats));
    } else if (!passes_over(floats)) {
        return error_of(floats);
    }

    if (auto texts = extract_sequence<std::string>(value, element_as_text); texts) {
        return Column::from_strings(std::move(*texts));
    } else if (!passes_over(texts)) {
        return error_of(texts);
    }

    // From here the same order runs again with None allowed as a missing item: [1, None, 3]
    // becomes int64 with row 1 missing, where the strict forms above all stopped at the None.
    if (auto bools = extract_optional_sequence<bool>(value, glue::extract_bool); bools) {
        if (any_present(*bools)) return optional_bools_to_column(*bools);
    } else if (!passes_over(bools)) {
        return error_of(bools);
    }

    if (auto ints = extract_optional_sequence<std::int64_t>(value, element_as_i64); ints) {
        if (any_present(*ints)) return optional_ints_to_column(*ints);
    } else if (!passes_over(ints)) {
        return error_of(ints);
    }

    // Returned without an `any_present` test, which makes float64 the dtype of a sequence holding
    // nothing but None.
    if (auto floats = extract_optional_sequence<double>(value, element_as_f64); floats) {
        return Column::from_f64(optional_floats_to_values(*floats));
    } else if (!passes_over(floats)) {
        return error_of(floats);
    }

    if (auto texts = extract_optional_sequence<std::string>(value, element_as_text); texts) {
        std::vector<std::string> strings;
        strings.reserve(texts->size());
        // A missing row gets an empty string as its filler, and the bitmap tells it from a real
        // one. The strings are copied, not moved, because `texts` is read again to build that
        // bitmap.
        for (const auto& t : *texts) strings.push_back(t.value_or(std::string()));
        SharedBitmap validity = ValidityBitmap::into_shared(ValidityBitmap::from_options(texts->size(), *texts));
        return Column::from_strings(std::move(strings), std::move(validity));
    } else if (!passes_over(texts)) {
        return error_of(texts);
    }
    return std::nullopt;
}

}  // namespace

// The object names get a message of their own that points to "str". Any other unknown name is
// quoted with escapes, and that includes "datetime64[us]", which only
// `datetime_unit_of_dtype_name` knows.
PyResult<DType> parse_dtype_name(std::string_view name) {
    for (const DTypeName& entry : DTYPE_NAMES)
        if (entry.name == name) return entry.dtype;
    if (name == "O" || name == "object") return glue::value_error("sarnel has no object dtype; use \"str\" for text columns");
    return glue::value_error("unknown dtype " + quoted_dtype_name(name));
}

// The returned view points at a string literal in the table, so it doesn't depend on the lifetime
// of `name`.
std::optional<std::string_view> datetime_unit_of_dtype_name(std::string_view name) {
    for (const DatetimeUnitName& entry : DATETIME_UNIT_NAMES)
        if (entry.name == name) return entry.unit;
    return std::nullopt;
}

// ---- element conversions ----

PyResult<std::int64_t> element_as_i64(PyObject* obj) {
    long long v = PyLong_AsLongLong(obj);
    // -1 is both a valid value and the failure mark, so the error indicator decides. Objects with
    // `__index__`, NumPy integers among them, are accepted, while a float raises a TypeError.
    if (v == -1 && PyErr_Occurred()) return glue::raised();
    return static_cast<std::int64_t>(v);
}

PyResult<std::int32_t> element_as_i32(PyObject* obj) {
    auto v = element_as_i64(obj);
    if (!v) return error_of(v);
    // The range is tested on the 64-bit value before narrowing: 2147483647 passes and 2147483648
    // raises an overflow error where the cast would wrap to a negative number.
    if (*v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
        return glue::overflow_error("Python int too large to convert to int32");
    return static_cast<std::int32_t>(*v);
}

PyResult<double> element_as_f64(PyObject* obj) {
    if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
    // A complex number (NumPy's complex128 is one) would lose its imaginary part.
    if (PyComplex_Check(obj)) return glue::type_error("'" + glue::type_qualname(obj) + "' object cannot be converted to 'PyFloat'");
    // Accepts ints and objects with `__float__` or `__index__`. A str raises a TypeError even when
    // it spells a number, so ["1.5"] stays text.
    double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return glue::raised();
    return v;
}

PyResult<std::string> element_as_text(PyObject* obj) {
    if (!PyUnicode_Check(obj))
        return glue::type_error("'" + glue::type_qualname(obj) + "' object cannot be converted to 'PyString'");
    Py_ssize_t size = 0;
    // The size is taken along with the pointer, so a text with an embedded NUL keeps its full
    // length. A lone surrogate has no UTF-8 form and fails here.
    const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
    if (!utf8) return glue::raised();
    return std::string(utf8, static_cast<std::size_t>(size));
}

template <class T>
PyResult<std::vector<T>> extract_sequence(PyObject* obj, ElementFn<T> convert) {
    std::vector<T> out;
    std::size_t hint = 0;
    auto walked = walk_sequence(obj, hint, [&](PyObject* item) -> PyResult<void> {
        // Reserves at the first item, because the hint is set only once the walk has begun. An
        // empty sequence allocates nothing.
        if (out.empty() && out.capacity() < hint) out.reserve(hint);
        auto v = convert(item);
        if (!v) return error_of(v);
        out.push_back(std::move(*v));
        return {};
    });
    if (!walked) return error_of(walked);
    return out;
}

template <class T>
PyResult<std::vector<std::optional<T>>> extract_optional_sequence(PyObject* obj, ElementFn<T> convert) {
    std::vector<std::optional<T>> out;
    std::size_t hint = 0;
    auto walked = walk_sequence(obj, hint, [&](PyObject* item) -> PyResult<void> {
        if (out.empty() && out.capacity() < hint) out.reserve(hint);
        if (item == Py_None) {
            out.emplace_back(std::nullopt);
            return {};
        }
        auto v = convert(item);
        if (!v) return error_of(v);
        out.emplace_back(std::move(*v));
        return {};
    });
    if (!walked) return error_of(walked);
    return out;
}

// The template is defined in this source file, so other sources can link only against the element
// types instantiated here; a new type needs its own line.
template PyResult<std::vector<bool>> extract_sequence<bool>(PyObject*, ElementFn<bool>);
template PyResult<std::vector<std::int64_t>> extract_sequence<std::int64_t>(PyObject*, ElementFn<std::int64_t>);
template PyResult<std::vector<std::int32_t>> extract_sequence<std::int32_t>(PyObject*, ElementFn<std::int32_t>);
template PyResult<std::vector<double>> extract_sequence<double>(PyObject*, ElementFn<double>);
template PyResult<std::vector<std::string>> extract_sequence<std::string>(PyObject*, ElementFn<std::string>);

// ---- the optional forms ----

Column optional_bools_to_column(const std::vector<std::optional<bool>>& values) {
    const std::uint64_t n = values.size();
    // Starts with each row missing and sets the bits of those present. [True, None, False] gives
    // bytes 1, 0, 0 with bits 0 and 2 set, so just the bitmap tells the None from the False.
    ValidityBitmap bitmap = ValidityBitmap::all_clear(n);
    std::vector<std::uint8_t> bytes(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!values[i]) continue;
        bitmap.set(i);
        bytes[i] = *values[i] ? 1 : 0;
    }
    return Column::from_bool_with_validity(std::move(bytes), ValidityBitmap::into_shared(std::move(bitmap)));
}

Column optional_ints_to_column(const std::vector<std::optional<std::int64_t>>& values) {
    const std::uint64_t n = values.size();
    ValidityBitmap bitmap = ValidityBitmap::all_clear(n);
    // Missing rows keep the 0 they start with, so [5, None] stores 5 and 0 with bit 0 set.
    std::vector<std::int64_t> ints(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!values[i]) continue;
        bitmap.set(i);
        ints[i] = *values[i];
    }
    return Column::from_i64_with_validity(std::move(ints), ValidityBitmap::into_shared(std::move(bitmap)));
}

// Floats carry no bitmap: a None becomes NaN and can't be told from a NaN that was in the input.
std::vector<double> optional_floats_to_values(const std::vector<std::optional<double>>& values) {
    std::vector<double> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(v.value_or(std::numeric_limits<double>::quiet_NaN()));
    return out;
}

PyResult<Ref> na_items_to_none(PyObject* list) {
    Ref na = scalar::na();
    const Py_ssize_t start_len = PyList_GET_SIZE(list);
    // The items are gathered first, each with its own reference, so the new list gets the number
    // actually read. The caller's list is left unchanged.
    std::vector<Ref> items;
    items.reserve(static_cast<std::size_t>(start_len));
    for (Py_ssize_t i = 0; i < start_len && i < PyList_GET_SIZE(list); ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        items.push_back(Ref::borrow(item == na.get() ? Py_None : item));
    }
    Ref out = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!out) return glue::raised();
    // PyList_SET_ITEM takes over the reference it is given, hence the `release`; keeping it in
    // `items` as well would drop it twice.
    for (std::size_t i = 0; i < items.size(); ++i)
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), items[i].release());
    return out;
}

// ---- the masked triple and the datetime list ----

Trial masked_values_to_column(PyObject* tuple) {
    // The triple is values, mask, dtype name. A tuple that doesn't have this shape is left to the
    // sequence forms: ("a", "b", "c") has a text in third place, but its mask is a str and can't
    // be walked, so it becomes a text column.
    if (PyTuple_GET_SIZE(tuple) != 3) return std::nullopt;
    Ref values = Ref::borrow(PyTuple_GET_ITEM(tuple, 0));
    Ref mask_obj = Ref::borrow(PyTuple_GET_ITEM(tuple, 1));
    Ref name_obj = Ref::borrow(PyTuple_GET_ITEM(tuple, 2));

    auto name = element_as_text(name_obj.get());
    if (!name) {
        if (passes_over(name)) return std::nullopt;
        return error_of(name);
    }
    auto mask = extract_sequence<bool>(mask_obj.get(), glue::extract_bool);
    if (!mask) {
        if (passes_over(mask)) return std::nullopt;
        return error_of(mask);
    }
    // From here the tuple counts as a masked triple, and each failure is final: an unknown dtype
    // name or a value that doesn't convert raises and doesn't fall back to another form.
    auto dtype = parse_dtype_name(*name);
    if (!dtype) return error_of(dtype);
    if (*dtype == DType::Float32 || *dtype == DType::Datetime)
        return glue::type_error("masked construction supports int64/int32/bool/str/float64");

    const std::uint64_t rows = mask->size();
    std::vector<std::uint8_t> null_flags = to_bytes(*mask);
    auto length_checked = [&](std::uint64_t values_len) -> PyResult<void> {
        if (values_len != rows)
            return glue::value_error("mask length " + std::to_string(rows) + " != values length " +
                                     std::to_string(values_len));
        return {};
    };
    // The mask marks missing rows, the opposite of a validity bit: mask [False, True] makes row 0
    // valid and row 1 missing.
    auto validity = [&] { return ValidityBitmap::into_shared(ValidityBitmap::from_null_flags(rows, null_flags)); };

    switch (*dtype) {
        case DType::Float64: {
            auto v = extract_sequence<double>(values.get(), element_as_f64);
            if (!v) return error_of(v);
            // Must precede the loop, which indexes the values by the mask's row count and would
            // run past the end of a shorter vector.
            if (auto r = length_checked(v->size()); !r) return error_of(r);
            for (std::uint64_t i = 0; i < rows; ++i)
                if (null_flags[i]) (*v)[i] = std::numeric_limits<double>::quiet_NaN();
            return Column::from_f64(std::move(*v));
        }
        case DType::Bool: {
            auto v = extract_sequence<bool>(values.get(), glue::extract_bool);
            if (!v) return error_of(v);
            if (auto r = length_checked(v->size()); !r) return error_of(r);
            return Column::from_bool_with_validity(to_bytes(*v), validity());
        }
        case DType::Int64: {
            // A masked row still needs a value that converts: None under a true mask fails this
            // walk, so the values must hold a filler such as 0.
            auto v = extract_sequence<std::int64_t>(values.get(), element_as_i64);
            if (!v) return error_of(v);
            if (auto r = length_checked(v->size()); !r) return error_of(r);
            return Column::from_i64_with_validity(std::move(*v), validity());
        }
        case DType::Int32: {
            auto v = extract_sequence<std::int32_t>(values.get(), element_as_i32);
            if (!v) return error_of(v);
            if (auto r = length_checked(v->size()); !r) return error_of(r);
            return Column::from_i32_with_validity(std::move(*v), validity());
        }
        case DType::Str: {
            auto v = extract_sequence<std::string>(values.get(), element_as_text);
            if (!v) return error_of(v);
            if (auto r = length_checked(v->size()); !r) return error_of(r);
            return Column::from_strings(std::move(*v), validity());
        }
        // Both were refused before the switch, so `internal_error` marks a branch that is reached
        // only if that test and these cases drift apart.
        case DType::Float32:
        case DType::Datetime: break;
    }
    internal_error("masked construction reached an unsupported dtype");
}

namespace {

// Whether an item names a type that would lose precision silently if read as a float.
PyResult<bool> is_decimal(PyObject* item) {
    // Compares the bare type name, so the decimal module needn't be imported, and a class called
    // Decimal in any module matches.
    Ref name = Ref::steal(PyType_GetName(Py_TYPE(item)));
    if (!name) return glue::raised();
    return PyUnicode_CompareWithASCIIString(name.get(), "Decimal") == 0;
}

PyResult<bool> is_datetime_like(PyObject* item) {
    auto dated = convert::is_date_or_datetime(item);
    if (!dated) return error_of(dated);
    if (*dated || py::Timestamp::is_instance(item)) return true;
    // Catches datetime64 scalars, which are neither Python dates nor a Timestamp but have a dtype
    // of kind "M".
    auto kind = dtype_kind_of(item);
    if (!kind) return error_of(kind);
    return *kind && **kind == "M";
}

}  // namespace

// Works in two passes: the first refuses values that no column can hold exactly and decides
// whether everything present is datetime-like, the second converts. [date, None] becomes a
// datetime column, while [date, 1.5] gives an empty optional and goes on to the other forms.
Trial datetime_list_to_column(PyObject* list) {
    const Py_ssize_t start_len = PyList_GET_SIZE(list);
    bool all_datetime = start_len > 0;
    bool some_value = false;
    // The checks below can run Python code that changes the list, and PyList_GET_ITEM doesn't
    // check bounds. The live size stops a read past a shortened list, and the starting size keeps
    // appended items out.
    for (Py_ssize_t i = 0; i < start_len && i < PyList_GET_SIZE(list); ++i) {
        // Holds its own reference, since the list may drop the item while the checks run.
        Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
        PyObject* obj = item.get();
        if (obj == Py_None) continue;
        // Exact floats and strs are neither Decimal nor datetime-like: the common case stays cheap.
        if (PyFloat_CheckExact(obj) || PyUnicode_CheckExact(obj)) {
            some_value = true;
            all_datetime = false;
            continue;
        }
        if (!PyLong_CheckExact(obj) && !PyBool_Check(obj)) {
            auto decimal = is_decimal(obj);
            if (!decimal) return error_of(decimal);
            if (*decimal)
                return glue::type_error(
                    "Decimal has no exact sarnel dtype (no object dtype); convert explicitly (e.g. float(x) for a "
                    "float64 column) if lossy float is acceptable");
        }
        if (PyLong_Check(obj)) {
            long long v = PyLong_AsLongLong(obj);
            // The largest int64 is 9223372036854775807, so 9223372036854775808 is refused here and
            // not rounded to a double later.
            if (v == -1 && PyErr_Occurred()) {
                if (!convert::clear_trial_error()) return glue::raised();
                return glue::overflow_error(
                    "integer does not fit int64 (sarnel has no uint64); pass floats explicitly if lossy float64 is "
                    "acceptable");
            }
        }
        some_value = true;
        // The walk goes on after the list is known not to be all datetimes, so that in [1.5,
        // Decimal("2")] the Decimal is still found.
        if (!all_datetime) continue;
        if (PyLong_CheckExact(obj) || PyBool_Check(obj)) {
            all_datetime = false;
            continue;
        }
        auto like = is_datetime_like(obj);
        if (!like) return error_of(like);
        if (!*like) all_datetime = false;
    }
    // A list of Nones has no value to name a type and isn't taken as datetime.
    if (!some_value || !all_datetime) return std::nullopt;

    std::vector<std::int64_t> values;
    values.reserve(static_cast<std::size_t>(start_len));
    for (Py_ssize_t i = 0; i < start_len && i < PyList_GET_SIZE(list); ++i) {
        Ref item = Ref::borrow(PyList_GET_ITEM(list, i));
        if (item.get() == Py_None) {
            values.push_back(NAT);
            continue;
        }
        // A NumPy datetime64 NaT is a missing cell here, as None is.
        auto scalar = convert::datetime64_scalar_ns(item.get());
        if (!scalar) return error_of(scalar);
        if (*scalar) {
            values.push_back(**scalar);
            continue;
        }
        auto instant = convert::object_to_instant(item.get(), TzSpec::naive());
        if (!instant) return error_of(instant);
        values.push_back(*instant);
    }
    return Column::from_datetime_ns(std::move(values));
}

namespace {

// A numpy.ma.MaskedArray: its data as any array would read, then its masked entries missing.
PyResult<std::optional<Column>> numpy_masked_array_to_column(PyObject* value) {
    // A plain ndarray has no mask, so the exact type check leaves before numpy.ma is imported.
    if (!PyArray_Check(value) || PyArray_CheckExact(value)) return std::nullopt;
    Ref ma = Ref::steal(PyImport_ImportModule("numpy.ma"));
    if (!ma) return glue::raised();
    auto masked_type = glue::attribute(ma.get(), "MaskedArray");
    if (!masked_type) return error_of(masked_type);
    const int is_masked = PyObject_IsInstance(value, masked_type->get());
    if (is_masked < 0) return glue::raised();
    if (!is_masked) return std::nullopt;
    auto data = glue::attribute(value, "data");
    if (!data) return error_of(data);
    // `getmaskarray` returns a full bool array even when the array has no mask set, so the loop
    // below needs no separate case.
    auto mask = convert::call_method(ma.get(), "getmaskarray", {value});
    if (!mask) return error_of(mask);
    // The data goes through the whole trial again, so the values stored under the mask also take
    // part in choosing the dtype.
    auto column = values_to_column(data->get());
    if (!column) return error_of(column);
    PyObject* m = mask->get();
    if (!PyArray_Check(m) || PyArray_NDIM(reinterpret_cast<PyArrayObject*>(m)) != 1 ||
        PyArray_TYPE(reinterpret_cast<PyArrayObject*>(m)) != NPY_BOOL ||
        static_cast<std::uint64_t>(PyArray_DIM(reinterpret_cast<PyArrayObject*>(m), 0)) != column->len())
        return glue::type_error("the mask of a masked array must be a 1-D bool array of the data's length");
    auto* mask_array = reinterpret_cast<PyArrayObject*>(m);
    std::vector<std::uint64_t> masked_rows;
    for (npy_intp i = 0; i < PyArray_DIM(mask_array, 0); ++i) {
        // PyArray_GETPTR1 follows the stride, so the mask needn't be contiguous.
        if (*static_cast<const npy_bool*>(PyArray_GETPTR1(mask_array, i))) masked_rows.push_back(static_cast<std::uint64_t>(i));
    }
    if (masked_rows.empty()) return std::move(*column);
    // One missing row of the column's own dtype is put at each listed row: mask [False, True,
    // True] lists rows 1 and 2, and the dtype stays as it was.
    auto put = column->put(masked_rows, Column::all_missing(column->dtype(), 1));
    if (!put) return std::unexpected(glue::to_exception(std::move(put.error())));
    return std::move(*put);
}

}  // namespace

// ---- the trial of forms ----

PyResult<Column> values_to_column(PyObject* value) {
    // The triple is tried before anything else, because the sequence forms would read its three
    // members as three rows.
    if (PyTuple_Check(value)) {
        auto masked = masked_values_to_column(value);
        if (!masked) return error_of(masked);
        if (*masked) return std::move(**masked);
    }

    if (auto shared = series_column(value)) return std::move(*shared);

    // Read once and handed to the later steps. An object without a dtype gives an empty optional
    // and goes on.
    auto kind = dtype_kind_of(value);
    if (!kind) return error_of(kind);
    // Complex values have no column dtype; reading their real parts would drop data silently.
    if (*kind && **kind == "c") return glue::type_error(NOTHING_FITS);

    if (auto r = glue::load_numpy(); !r) return error_of(r);
    // Must run before the datetime and native steps: a masked array also passes PyArray_Check, and
    // those would read its data and lose the mask.
    auto numpy_masked = numpy_masked_array_to_column(value);
    if (!numpy_masked) return error_of(numpy_masked);
    if (*numpy_masked) return std::move(**numpy_masked);

    if (*kind && **kind == "M") return datetime_like_to_column(value);
    auto array = numpy_array_to_column(value);
    if (!array) return error_of(array);
    if (*array) return std::move(**array);
    auto empty = empty_numpy_array_to_column(value, *kind);
    if (!empty) return error_of(empty);
    if (*empty) return std::move(**empty);

    auto sequence = sequence_forms(value);
    if (!sequence) return error_of(sequence);
    if (*sequence) return std::move(**sequence);

    // Reached once no form has taken the list. [1, NA] becomes [1, None] and goes through the
    // trial again as int64 with a missing row. The cleaned list holds no NA, so this branch isn't
    // entered a second time.
    if (PyList_Check(value) && list_holds_na(value)) {
        auto cleaned = na_items_to_none(value);
        if (!cleaned) return error_of(cleaned);
        return values_to_column(cleaned->get());
    }
    return glue::type_error(NOTHING_FITS);
}

}  // namespace sarnel::coerce
