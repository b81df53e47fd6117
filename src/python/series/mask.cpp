/*
 * Decides whether a Python key is a boolean mask, copies such a key into one byte per row, and
 * builds constant columns from Python scalars for comparisons. bool_mask_from_key turns plain
 * scalars and text away first, then hands the key to one reader chosen by its type: Series, NumPy
 * array or general sequence. A reader has three outcomes: a mask, an empty optional meaning the
 * key is something else, or a Python error. Callers therefore have to test the result first and
 * the optional inside it second.
 */
#include "python/series/mask.h"

#include <string>

#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/interchange/convert.h"
#include "python/series/operands.h"

namespace sarnel::series {

using glue::PyResult;
using glue::Ref;

namespace {

PyResult<std::optional<KeyMask>> series_mask(PyObject* key) {
    glue::Holder holder;
    // A Series that cannot be borrowed shared at this moment counts as no mask instead of raising;
    // otherwise the holder takes over the borrow for as long as its column is read.
    if (!glue::try_borrow_shared(py::Series::flag(key))) return std::nullopt;
    holder.hold(key, &py::Series::flag(key), glue::BorrowKind::Shared);
    const Column& column = py::Series::value(key).column;
    if (column.kind() != ColumnKind::Bool) return std::nullopt;
    // From here the key is known to be a bool Series, so a missing cell is an error and not merely
    // "no mask".
    auto bytes = checked_truth_mask(column);
    if (!bytes) return error_of(bytes);
    return KeyMask{MaskSource::Series, std::move(*bytes)};
}

bool is_numpy_array(PyObject* key) {
    if (!glue::numpy_loaded()) {
        // An ndarray exists only once NumPy is imported; no need to import it to say "not an array".
        // (A borrowed lookup that sets no error.)
        if (!PyDict_GetItemString(PyImport_GetModuleDict(), "numpy")) return false;
        // A failed NumPy load only means the key cannot be treated as an array, so the pending
        // Python error is cleared before answering false.
        if (!glue::load_numpy()) {
            PyErr_Clear();
            return false;
        }
    }
    return PyArray_Check(key);
}

PyResult<std::optional<KeyMask>> array_mask(PyObject* key, bool strided_is_no_mask) {
    auto* array = reinterpret_cast<PyArrayObject*>(key);
    // An integer array of zeros and ones is no mask either; only the bool element type counts.
    if (PyArray_NDIM(array) != 1 || PyArray_TYPE(array) != NPY_BOOL) return std::nullopt;
    if (!glue::is_contiguous(array)) {
        if (strided_is_no_mask) return std::nullopt;
        return glue::type_error(glue::kNotContiguous);
    }
    const auto n = static_cast<std::size_t>(PyArray_DIM(array, 0));
    const auto* data = static_cast<const std::uint8_t*>(PyArray_DATA(array));
    std::vector<std::uint8_t> bytes(n);
    // Every nonzero byte is folded to 1, so 255 becomes 1 and the mask holds only 0 and 1.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = data[i] != 0 ? 1 : 0;
    return KeyMask{MaskSource::Array, std::move(bytes)};
}

PyResult<std::optional<KeyMask>> sequence_mask(PyObject* key) {
    if (PyUnicode_Check(key) || PyBytes_Check(key) || !PySequence_Check(key)) return std::nullopt;
    const Py_ssize_t n = PySequence_Size(key);
    // A failing length leaves a Python error pending: it is either cleared, making the key no
    // mask, or passed on to the caller.
    if (n < 0) {
        if (!convert::clear_trial_error()) return glue::raised();
        return std::nullopt;
    }
    // With no items there is nothing to show that the sequence holds bools, so an empty list is
    // left to the caller's other readings of a key.
    if (n == 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(key, i));
        if (!item) return glue::raised();
        auto b = glue::extract_bool(item.get());
        // One item that is not a bool settles it for the whole key: [True, 3] gives no mask,
        // whereas an item that cannot be fetched at all raises.
        if (!b) return std::nullopt;
        bytes.push_back(*b ? 1 : 0);
    }
    return KeyMask{MaskSource::Sequence, std::move(bytes)};
}

}  // namespace

PyResult<std::optional<KeyMask>> bool_mask_from_key(PyObject* key, bool strided_is_no_mask) {
    // A text key (a column name, a directive) is never a mask, nor is a position, a slice or another
    // scalar: told apart before any lookup, as df[directive] and s[-1] on every bar reach here.
    if (PyUnicode_Check(key) || PyLong_Check(key) || PySlice_Check(key) || PyFloat_Check(key) || PyBytes_Check(key) ||
        key == Py_None)
        return std::nullopt;
    if (py::Series::is_instance(key)) return series_mask(key);
    // Arrays have to be settled before the sequence reader, which would otherwise walk a strided
    // array item by item and bypass the contiguity rule.
    if (is_numpy_array(key)) return array_mask(key, strided_is_no_mask);
    return sequence_mask(key);
}

PyResult<std::vector<std::uint8_t>> checked_truth_mask(const Column& column) {
    if (column.kind() == ColumnKind::Bool && column.null_count() != 0) return glue::value_error(NA_MASK_MESSAGE);
    return column.truth_mask();
}

}  // namespace sarnel::series

namespace sarnel::series_ops {

// For a datetime or str column the dtype fixes how the value is read. For every other dtype the
// value's own type picks the kind of the result, so 2.5 against an int64 column gives a float64
// column, not a truncated integer.
glue::PyResult<Column> scalar_to_column(PyObject* value, DType dtype, std::uint64_t len) {
    const auto n = static_cast<std::size_t>(len);
    if (dtype == DType::Datetime) {
        auto instant = convert::object_to_instant(value, TzSpec::naive());
        if (!instant) return std::unexpected(std::move(instant.error()));
        return Column::from_datetime_ns(std::vector<std::int64_t>(n, *instant));
    }
    if (dtype == DType::Str) {
        if (!PyUnicode_Check(value)) return glue::type_error("cannot compare a str column with a non-string scalar");
        auto text = glue::extract_str(value);
        if (!text) return std::unexpected(std::move(text.error()));
        return Column::from_strings(std::vector<std::string>(n, std::string(*text)));
    }
    // The order of the trials matters: Python's bool is a subclass of int, so True tried as an
    // integer first could come out as 1. Each trial may also fail outright, which ends the search
    // with that error.
    auto b = bool_trial(value);
    if (!b) return error_of(b);
    if (*b) return Column::from_bool(std::vector<std::uint8_t>(n, **b ? 1 : 0));
    auto i = integer_trial(value);
    if (!i) return error_of(i);
    if (*i) return Column::from_i64(std::vector<std::int64_t>(n, **i));
    auto f = float_trial(value);
    if (!f) return error_of(f);
    if (*f) return Column::from_f64(std::vector<double>(n, **f));
    return glue::type_error("unsupported operand for a comparison");
}

}  // namespace sarnel::series_ops
