/*
 * Turns NumPy datetime64 and timedelta64 values into int64 nanoseconds, reading the unit from the
 * dtype or scalar metadata. An array is first copied raw into a fresh buffer and then converted
 * there in place; scalars of both types share one reader that takes the conversion function as a
 * parameter. Each entry point loads the NumPy API before using its macros. An object of another
 * kind gives an empty optional, not an exception, so errors are left for real failures such as an
 * unknown unit or an overflow.
 */
#include "python/interchange/datetime64.h"

#include <cstring>

#include "core/datetime_units.h"
#include "core/column/elementwise.h"
#include "python/glue/numpy.h"
// After the API header: the scalar records are not part of it.
#include <numpy/arrayscalars.h>

namespace sarnel::convert {

using glue::PyResult;
using glue::Ref;

namespace {

// One raw step is `count` times `unit`: in datetime64[25s] the count is 25, so a raw 2 stands for
// 50 seconds.
struct UnitMeta {
    datetime::TimeUnit unit;
    std::int64_t count;
};

std::optional<UnitMeta> unit_meta(const PyArray_DatetimeMetaData& meta) {
    auto unit = datetime::time_unit_of(static_cast<int>(meta.base));
    if (!unit) return std::nullopt;
    return UnitMeta{*unit, meta.num};
}

std::optional<UnitMeta> descr_meta(PyArray_Descr* descr) {
    // The unit lives in the dtype's C metadata, not in its type number; without metadata there is
    // no unit to read, and callers raise the TypeError.
    auto* c_meta = reinterpret_cast<PyArray_DatetimeDTypeMetaData*>(PyDataType_C_METADATA(descr));
    if (c_meta == nullptr) return std::nullopt;
    return unit_meta(c_meta->meta);
}

std::unexpected<glue::PyErr> unknown_unit() { return glue::type_error("datetime64 value of an unknown unit"); }

using Converter = std::optional<std::int64_t> (*)(std::int64_t, datetime::TimeUnit, std::int64_t);

// A datetime64 or timedelta64 scalar or 0-d array of `type_num`, read through `to_ns`.
PyResult<std::optional<std::int64_t>> scalar_ns(PyObject* value, int type_num, Converter to_ns) {
    if (auto r = glue::load_numpy(); !r) return std::unexpected(std::move(r.error()));
    std::int64_t raw = 0;
    std::optional<UnitMeta> meta;
    if (type_num == NPY_DATETIME && PyArray_IsScalar(value, Datetime)) {
        const auto* s = reinterpret_cast<PyDatetimeScalarObject*>(value);
        raw = s->obval;
        meta = unit_meta(s->obmeta);
    } else if (type_num == NPY_TIMEDELTA && PyArray_IsScalar(value, Timedelta)) {
        const auto* s = reinterpret_cast<PyTimedeltaScalarObject*>(value);
        raw = s->obval;
        meta = unit_meta(s->obmeta);
    } else if (PyArray_Check(value) && PyArray_SIZE(reinterpret_cast<PyArrayObject*>(value)) == 1 &&
               PyArray_DESCR(reinterpret_cast<PyArrayObject*>(value))->type_num == type_num) {
        auto* array = reinterpret_cast<PyArrayObject*>(value);
        // Copied bytewise because an array's data need not be aligned for an int64 read.
        std::memcpy(&raw, PyArray_DATA(array), sizeof raw);
        // A big-endian array such as '>M8[s]' on a little-endian machine must be swapped before
        // the NAT test, or its NaT would pass for an ordinary number.
        if (!PyArray_ISNOTSWAPPED(array)) raw = static_cast<std::int64_t>(__builtin_bswap64(static_cast<std::uint64_t>(raw)));
        meta = descr_meta(PyArray_DESCR(array));
    } else {
        return std::nullopt;
    }
    if (!meta) return unknown_unit();
    // NAT is a sentinel, not a count, so it must skip the multiplication.
    if (raw == NAT) return NAT;
    auto ns = to_ns(raw, meta->unit, meta->count);
    if (!ns) return out_of_ns_range(value);
    return *ns;
}

}  // namespace

std::unexpected<glue::PyErr> out_of_ns_range(PyObject* value) {
    Ref text = Ref::steal(PyObject_Str(value));
    if (!text) return glue::raised();
    Py_ssize_t size = 0;
    // The bytes belong to `text`, which has to stay alive until the message is built.
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (!utf8) return glue::raised();
    return glue::overflow_error("datetime value out of range for nanoseconds: " +
                                std::string(utf8, static_cast<std::size_t>(size)));
}

PyResult<std::optional<Column>> datetime64_array_to_column(PyObject* value) {
    if (auto r = glue::load_numpy(); !r) return std::unexpected(std::move(r.error()));
    if (!PyArray_Check(value)) return std::nullopt;
    auto* given = reinterpret_cast<PyArrayObject*>(value);
    if (PyArray_NDIM(given) != 1 || PyArray_DESCR(given)->type_num != NPY_DATETIME) return std::nullopt;
    auto meta = descr_meta(PyArray_DESCR(given));
    if (!meta) return unknown_unit();
    // A native-order, aligned, contiguous copy when the array is not one already (the same unit:
    // a byte swap, never a change of unit).
    Ref owned;
    // Points at the caller's array or at the copy held by `owned`, so `owned` must outlive the
    // last read through it.
    PyArrayObject* array = given;
    if (!PyArray_ISCARRAY_RO(given) || !PyArray_ISNOTSWAPPED(given)) {
        PyArray_Descr* native = PyArray_DescrNewByteorder(PyArray_DESCR(given), NPY_NATIVE);
        if (!native) return glue::raised();
        // PyArray_FromArray steals the reference to `native` even when it fails, so no path
        // releases it here.
        owned = Ref::steal(PyArray_FromArray(given, native, NPY_ARRAY_CARRAY | NPY_ARRAY_ENSURECOPY));
        if (!owned) return glue::raised();
        array = reinterpret_cast<PyArrayObject*>(owned.get());
    }
    // Into a large block on reused pages, written around the caches among many large columns.
    const auto n = static_cast<std::size_t>(PyArray_DIM(array, 0));
    std::int64_t* out = nullptr;
    Buffer<std::int64_t> values = ops::fresh_values<std::int64_t>(n, out);
    if (n != 0) ops::copy_bytes(out, PyArray_DATA(array), n * sizeof(std::int64_t));
    // Raw counts are already nanoseconds and NaT is already NAT. A dtype of 10ns has count 10 and
    // still needs the loop.
    if (meta->unit == datetime::TimeUnit::Nano && meta->count == 1) return Column(DatetimeData{std::move(values)});
    for (std::size_t i = 0; i < n; ++i) {
        if (out[i] == NAT) continue;
        // With unit ms and count 1, a raw 1500 becomes 1500000000.
        auto ns = datetime::datetime_units_to_ns(out[i], meta->unit, meta->count);
        if (!ns) {
            // Fetched again from the caller's object, so the message shows the value in its own
            // unit.
            Ref item = Ref::steal(PySequence_GetItem(value, static_cast<Py_ssize_t>(i)));
            if (!item) return glue::raised();
            return out_of_ns_range(item.get());
        }
        out[i] = *ns;
    }
    return Column(DatetimeData{std::move(values)});
}

PyResult<std::optional<std::int64_t>> datetime64_scalar_ns(PyObject* value) {
    return scalar_ns(value, NPY_DATETIME, datetime::datetime_units_to_ns);
}

PyResult<std::optional<std::int64_t>> timedelta64_scalar_ns(PyObject* value) {
    return scalar_ns(value, NPY_TIMEDELTA, datetime::timedelta_units_to_ns);
}

}  // namespace sarnel::convert
