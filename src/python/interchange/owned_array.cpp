/*
 * Makes NumPy arrays whose memory comes either from a moved-in vector or from a fresh allocation.
 * NumPy does not free memory it is handed, so such an array gets a capsule as its base object, and
 * the capsule's destructor frees the memory once the array and its views are gone. Small new
 * arrays skip this and use NumPy's own allocation.
 */
#include "python/interchange/owned_array.h"

#include <limits>
#include <memory>

#include "core/util/large_pages.h"

#include "python/glue/numpy.h"

namespace sarnel::interchange {

using glue::PyResult;
using glue::Ref;

namespace {

template <class T>
constexpr const char* kCapsuleName = "sarnel.owned_values";

// The capsule name is the same text for each T and cannot tell vector types apart, so the
// destructor must be instantiated with the T that made the vector.
template <class T>
void free_vector(PyObject* capsule) noexcept {
    delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, kCapsuleName<T>));
}

template <class T>
PyResult<Ref> adopt(std::vector<T>&& values, int type_num) {
    if (auto r = glue::load_numpy(); !r) return std::unexpected(std::move(r.error()));
    // Moving the vector to the heap gives it a life beyond this call, and its buffer is what the
    // array will point to.
    auto owned = std::make_unique<std::vector<T>>(std::move(values));
    npy_intp dims[1] = {static_cast<npy_intp>(owned->size())};
    Ref array = Ref::steal(PyArray_SimpleNewFromData(1, dims, type_num, owned->data()));
    if (!array) return glue::raised();
    Ref capsule = Ref::steal(PyCapsule_New(owned.get(), kCapsuleName<T>, &free_vector<T>));
    if (!capsule) return glue::raised();
    // Ownership passes to the capsule only once it exists; until then the unique_ptr frees the
    // vector on an early return.
    owned.release();
    // SetBaseObject steals the capsule reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) != 0) return glue::raised();
    return array;
}

constexpr const char* kLargeBlockName = "sarnel.large_block";

// The block and its size, as util::release_large wants them back.
struct LargeBlock {
    void* data;
    std::size_t bytes;
};

void release_block(PyObject* capsule) noexcept {
    auto* block = static_cast<LargeBlock*>(PyCapsule_GetPointer(capsule, kLargeBlockName));
    util::release_large(block->data, block->bytes);
    delete block;
}

}  // namespace

PyResult<Ref> new_array(int nd, const npy_intp* dims, int type_num, std::size_t itemsize) {
    if (auto r = glue::load_numpy(); !r) return std::unexpected(std::move(r.error()));
    // Below a large block the system's allocator reuses freed memory itself: NumPy's own array.
    std::size_t bytes = itemsize;
    for (int i = 0; i < nd; ++i) {
        const auto d = static_cast<std::size_t>(dims[i]);
        // With itemsize 8 and dims {3, 4} this goes 8, 24, 96. A product that would overflow
        // becomes 0 and stays 0, which sends the request to NumPy's own size check below.
        bytes = d != 0 && bytes > std::numeric_limits<std::size_t>::max() / d ? 0 : bytes * d;
    }
    if (bytes < util::kLargeBlockBytes) {
        Ref array = Ref::steal(PyArray_SimpleNew(nd, const_cast<npy_intp*>(dims), type_num));
        if (!array) return glue::raised();
        return array;
    }
    auto block = std::make_unique<LargeBlock>(LargeBlock{nullptr, bytes});
    try {
        block->data = util::allocate_large(bytes);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return glue::raised();
    }
    // The capsule owns the block from here on, also when making the array fails.
    Ref capsule = Ref::steal(PyCapsule_New(block.get(), kLargeBlockName, &release_block));
    if (!capsule) {
        // LargeBlock has no destructor for its data, so the unique_ptr would free the struct
        // alone.
        util::release_large(block->data, bytes);
        return glue::raised();
    }
    void* data = block.release()->data;
    Ref array = Ref::steal(PyArray_SimpleNewFromData(nd, const_cast<npy_intp*>(dims), type_num, data));
    if (!array) return glue::raised();
    // SetBaseObject steals the capsule reference, also when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) != 0) return glue::raised();
    return array;
}

PyResult<Ref> adopt_f64(std::vector<double>&& values) { return adopt(std::move(values), NPY_FLOAT64); }
PyResult<Ref> adopt_i64(std::vector<std::int64_t>&& values) { return adopt(std::move(values), NPY_INT64); }
PyResult<Ref> adopt_i32(std::vector<std::int32_t>&& values) { return adopt(std::move(values), NPY_INT32); }
PyResult<Ref> adopt_bool(std::vector<std::uint8_t>&& values) {
    // A NumPy bool byte is 0 or 1, so 2 becomes 1.
    for (auto& b : values) b = b != 0;
    return adopt(std::move(values), NPY_BOOL);
}

}  // namespace sarnel::interchange
