#include "python/interchange/owned_array.h"

#include <memory>

#include "python/glue/numpy.h"

namespace sarnel::interchange {

using glue::PyResult;
using glue::Ref;

namespace {

template <class T>
constexpr const char* kCapsuleName = "sarnel.owned_values";

template <class T>
void free_vector(PyObject* capsule) noexcept {
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, kCapsuleName<T>));
}

template <class T>
PyResult<Ref> adopt(std::vector<T>&& values, int type_num) {
    if (auto r = glue::load_numpy(); !r) return std::unexpected(std::move(r.error()));
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    npy_intp dims[1] = {static_cast<npy_intp>(owned->size())};
    Ref array = Ref::steal(PyArray_SimpleNewFromData(1, dims, type_num, owned->data()));
    if (!array) return glue::raised();
    Ref capsule = Ref::steal(PyCapsule_New(owned.get(), kCapsuleName<T>, &free_vector<T>));
    if (!capsule) return glue::raised();
    owned.release();
    // SetBaseObject steals the capsule reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) != 0) return glue::raised();
    return array;
}

}  // namespace

PyResult<Ref> adopt_f64(std::vector<double>&& values) { return adopt(std::move(values), NPY_FLOAT64); }
PyResult<Ref> adopt_i64(std::vector<std::int64_t>&& values) { return adopt(std::move(values), NPY_INT64); }
PyResult<Ref> adopt_i32(std::vector<std::int32_t>&& values) { return adopt(std::move(values), NPY_INT32); }
PyResult<Ref> adopt_bool(std::vector<std::uint8_t>&& values) {
    for (auto& b : values) b = b != 0;
    return adopt(std::move(values), NPY_BOOL);
}

}  // namespace sarnel::interchange
