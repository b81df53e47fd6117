// A Series as a new NumPy array: `to_numpy` and NumPy's array protocol. Every array is a new copy;
// the borrowed view is the DLPack export's.
#include <limits>
#include <string>

#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/numpy.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/interchange/numpy.h"
#include "python/interchange/numpy_export.h"
#include "python/series/series.h"

namespace sarnel::series {

namespace {

using glue::PyResult;
using glue::Ref;
using numpy_export::astype;

// The column in its own NumPy type, missing cells keeping their stored placeholder, so that a fill
// value and a cast reach the requested type without a detour through float64.
PyResult<Ref> native_array(const Column& column) {
    return column.visit([&](const auto& d) -> PyResult<Ref> {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, BoolData>) return convert::typed_array(d.values.span(), NPY_BOOL);
        else if constexpr (std::is_same_v<D, I64Data>) return convert::typed_array(d.values.span(), NPY_INT64);
        else if constexpr (std::is_same_v<D, I32Data>) return convert::typed_array(d.values.span(), NPY_INT32);
        else return convert::column_to_numpy(column);
    });
}

// True where the cell is missing (NaN, NaT, a cleared validity bit).
PyResult<Ref> missing_mask(const Column& column) {
    const std::uint64_t n = column.len();
    std::vector<std::uint8_t> mask(n);
    for (std::uint64_t i = 0; i < n; ++i) mask[i] = column.is_valid(i) ? 0 : 1;
    return convert::typed_array(std::span<const std::uint8_t>(mask), NPY_BOOL);
}

PyResult<Ref> to_numpy(PyObject* self, const glue::FastArgs& call) {
    auto args = numpy_export::to_numpy_args("Series", call);
    if (!args) return error_of(args);
    const std::optional<std::string_view> dtype = args->dtype;
    PyObject* na_value = args->na_value;
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    const Column& column = (*record)->column;

    if (!na_value) {
        Ref array = convert::column_to_numpy(column);
        if (!dtype) return array;
        if (column.kind() == ColumnKind::Str && column.null_count() != 0) {
            // pandas holds a missing str as NaN, so its text is "nan", never the None the object array holds.
            auto kind = convert::numpy_dtype_kind(*dtype);
            if (!kind) return error_of(kind);
            if (*kind == 'U' || *kind == 'S') {
                auto mask = missing_mask(column);
                if (!mask) return mask;
                Ref nan = Ref::steal(PyFloat_FromDouble(std::numeric_limits<double>::quiet_NaN()));
                if (!nan || PyObject_SetItem(array.get(), mask->get(), nan.get()) < 0) return glue::raised();
            }
        }
        return convert::array_astype_checked(array.get(), column, *dtype);
    }
    if (column.null_count() == 0) {
        Ref array = convert::column_to_numpy(column);
        if (!dtype) return array;
        return astype(array.get(), *dtype);
    }
    auto mask = missing_mask(column);
    if (!mask) return mask;
    auto array = dtype ? native_array(column) : PyResult<Ref>(convert::column_to_numpy(column));
    if (!array) return array;
    // A missing bool or integer row holds a placeholder, not a value: its stored values are cast
    // first and `na_value` is written in the requested type, so it is not bent to the column's own
    // type on the way (-1 into a bool array is True, 0.5 into an int64 array 0, NaN refused there).
    const bool placeholders = column.kind() == ColumnKind::Bool || column.kind() == ColumnKind::I64 ||
                              column.kind() == ColumnKind::I32;
    if (dtype && placeholders) {
        array = astype(array->get(), *dtype);
        if (!array) return array;
    }
    if (PyObject_SetItem(array->get(), mask->get(), na_value) < 0) return glue::raised();
    if (!dtype || placeholders) return array;
    return astype(array->get(), *dtype);
}

PyResult<Ref> dunder_array(PyObject* self, const glue::FastArgs& call) {
    auto dtype = numpy_export::array_args("Series", call);
    if (!dtype) return error_of(dtype);
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    const Column& column = (*record)->column;
    Ref array = convert::column_to_numpy(column);
    if (!*dtype) return array;
    return convert::array_astype_checked(array.get(), column, **dtype);
}

constexpr const char* TO_NUMPY_DOC =
    "to_numpy($self, dtype=None, na_value=None)\n--\n\n"
    "The values as a typed NumPy array; `dtype` casts (e.g. `'float32'`). `na_value` fills missing cells "
    "(NaN, NaT, NA) before the cast. The array is always a new copy.";
constexpr const char* ARRAY_DOC =
    "__array__($self, dtype=None, copy=None)\n--\n\n"
    "NumPy array protocol, so `np.isnan(series)` etc. work directly. Always a copy: `copy=False` is "
    "refused.";

const PyMethodDef methods[] = {
    glue::method<to_numpy>("to_numpy", TO_NUMPY_DOC),
    glue::method<dunder_array>("__array__", ARRAY_DOC),
};
glue::MethodBlock block{.methods = methods};
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series
