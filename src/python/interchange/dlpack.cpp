// Series.__dlpack__ and __dlpack_device__: the producer side of DLPack on the CPU. A consumer that
// negotiates DLPack 1.0 may borrow the column's storage read-only; an older one, which has no
// read-only flag, always gets a copy, so writes through a tensor never reach shared storage.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "python/classes.h"
#include "python/glue/args.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"

extern "C" {
// The DLPack 1.0 ABI (the structs a consumer reads).
struct DLDevice {
    // The field order and widths of these structs are a binary contract with consumers compiled
    // elsewhere; reordering or resizing a field makes them read the wrong bytes.
    int32_t device_type;
    int32_t device_id;
};
struct DLDataType {
    uint8_t code;
    uint8_t bits;
    uint16_t lanes;
};
struct DLTensor {
    void* data;
    DLDevice device;
    int32_t ndim;
    DLDataType dtype;
    int64_t* shape;
    int64_t* strides;
    uint64_t byte_offset;
};
struct DLManagedTensor {
    DLTensor dl_tensor;
    void* manager_ctx;
    // The consumer calls this once it is done with the tensor, passing the struct itself, so it
    // has to free everything reachable from manager_ctx too.
    void (*deleter)(DLManagedTensor* self);
};
struct DLPackVersion {
    uint32_t major;
    uint32_t minor;
};
struct DLManagedTensorVersioned {
    // Comes first so that a consumer can check the version before it relies on the fields after
    // it.
    DLPackVersion version;
    void* manager_ctx;
    void (*deleter)(DLManagedTensorVersioned* self);
    uint64_t flags;
    DLTensor dl_tensor;
};
}

namespace sarnel::dlpack {

using glue::PyResult;
using glue::Ref;

namespace {

constexpr int32_t kDLCPU = 1;
constexpr uint8_t kDLInt = 0, kDLFloat = 2, kDLBool = 6;
// Bit flags for the versioned struct; the legacy struct has no field to carry them.
constexpr uint64_t kReadOnly = 1, kIsCopied = 2;

// What a tensor keeps alive: one reference on the storage owner, and the shape cell.
struct Context {
    // Shared ownership keeps the memory valid after the Series is gone, for as long as the
    // consumer holds the tensor.
    std::shared_ptr<const void> owner;
    // DLTensor holds only a pointer to its shape, so the single length is stored here, at a heap
    // address that lives as long as the tensor.
    int64_t shape = 0;
};

template <class M>
void release(M* tensor) noexcept {
    if (tensor == nullptr) return;
    // Frees the shape cell and drops the storage reference. The context must go first, since its
    // pointer is read from the tensor deleted next.
    delete static_cast<Context*>(tensor->manager_ctx);
    delete tensor;
}

}  // namespace

// The deleter field needs a plain function of the exact struct type, hence one wrapper for each
// layout around the shared template.
void release_versioned(DLManagedTensorVersioned* tensor) noexcept { release(tensor); }
void release_legacy(DLManagedTensor* tensor) noexcept { release(tensor); }

namespace {

template <class M>
void capsule_destructor(PyObject* capsule, const char* name) noexcept {
    // A consumer that took the tensor renamed the capsule and now owns it.
    const char* current = PyCapsule_GetName(capsule);
    // Only a capsule still under its original name owns its tensor. Without this test a consumed
    // tensor would be freed twice: once here and once by its consumer.
    if (current == nullptr || std::strcmp(current, name) != 0) {
        PyErr_Clear();
        return;
    }
    auto* tensor = static_cast<M*>(PyCapsule_GetPointer(capsule, name));
    if (tensor == nullptr) {
        PyErr_Clear();
        return;
    }
    // Nobody took the tensor, so its storage reference or copy is released here.
    if (tensor->deleter != nullptr) tensor->deleter(tensor);
}

void capsule_destructor_versioned(PyObject* capsule) noexcept {
    capsule_destructor<DLManagedTensorVersioned>(capsule, "dltensor_versioned");
}
void capsule_destructor_legacy(PyObject* capsule) noexcept { capsule_destructor<DLManagedTensor>(capsule, "dltensor"); }

// An optional pair of ints in the signed 32-bit range.
PyResult<std::optional<std::pair<int32_t, int32_t>>> int_pair(PyObject* obj, std::string_view name) {
    // None is a valid answer, an empty inner optional; the outer result is kept for errors.
    if (glue::is_none(obj)) return std::optional<std::pair<int32_t, int32_t>>();
    if (!PyTuple_Check(obj)) {
        return glue::type_error("argument '" + std::string(name) + "': '" + glue::type_qualname(obj) +
                                "' object cannot be converted to 'PyTuple'");
    }
    if (PyTuple_GET_SIZE(obj) != 2) {
        return std::unexpected(glue::argument_error(
            name, glue::value_error("expected tuple of length 2, but got tuple of length " +
                                    std::to_string(PyTuple_GET_SIZE(obj))).error()));
    }
    int32_t out[2];
    for (int k = 0; k < 2; ++k) {
        auto v = glue::argument(name, glue::extract_i64(PyTuple_GET_ITEM(obj, k)));
        if (!v) return std::unexpected(std::move(v.error()));
        // The extraction accepts 64-bit values, so 2147483648 gets this far and must be refused
        // before the cast would change it.
        if (*v < INT32_MIN || *v > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError, "Python int too large to convert to C int");
            return glue::raised();
        }
        out[k] = static_cast<int32_t>(*v);
    }
    return std::optional<std::pair<int32_t, int32_t>>(std::pair{out[0], out[1]});
}

// A column's bytes on their way into a tensor. `owner` must keep `data` valid until it moves into
// the Context.
struct Exported {
    const void* data;
    std::size_t bytes;
    std::shared_ptr<const void> owner;
    DLDataType dtype;
};

template <class T>
Exported view_of(const Buffer<T>& values, DLDataType dtype) {
    // Copies nothing: it pairs the pointer with a reference on its storage. Three float32 values
    // give 12 bytes.
    return Exported{values.data(), values.size() * sizeof(T), values.storage_owner(), dtype};
}

// The order fixes the indexes used below: args[0] is stream, args[1] max_version, args[2]
// dl_device, args[3] copy.
constexpr std::string_view dlpack_params[] = {"stream", "max_version", "dl_device", "copy"};
constexpr glue::ArgSpec dlpack_spec{.class_name = "Series", .name = "__dlpack__", .positional = dlpack_params};

PyResult<Ref> series_dlpack(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[4];
    if (auto r = dlpack_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    auto max_version = int_pair(args[1], "max_version");
    if (!max_version) return std::unexpected(std::move(max_version.error()));
    auto device = int_pair(args[2], "dl_device");
    if (!device) return std::unexpected(std::move(device.error()));
    auto copy_arg = glue::optional_argument("copy", args[3], glue::extract_bool);
    if (!copy_arg) return std::unexpected(std::move(copy_arg.error()));
    // Three states: empty leaves the choice to the export, true demands a copy, false forbids one.
    const std::optional<bool> copy = *copy_arg;
    glue::Holder receiver;
    auto s = py::Series::extract_ref(self, receiver);
    if (!s) return std::unexpected(std::move(s.error()));

    // Only the major number counts: (1, 0) and (2, 0) get the versioned struct, while (0, 8) or
    // None gets the legacy one.
    const bool versioned = *max_version && (*max_version)->first >= 1;
    // The outer dereference yields the optional, the inner one the pair. Leaving dl_device out is
    // the same as asking for (1, 0).
    if (*device && (**device != std::pair<int32_t, int32_t>{kDLCPU, 0})) {
        PyErr_Format(PyExc_BufferError, "sarnel exports DLPack on CPU ((1, 0)) only; cannot honor device (%d, %d)",
                     (**device).first, (**device).second);
        return glue::raised();
    }
    if (!glue::is_none(args[0])) {
        PyErr_SetString(PyExc_BufferError, "sarnel's CPU DLPack export takes no stream (pass stream=None)");
        return glue::raised();
    }
    // An empty `copy` does not equal false, so a legacy consumer that says nothing passes here and
    // gets a copy.
    if (copy == false && !versioned) {
        PyErr_SetString(PyExc_BufferError,
                        "cannot lend a zero-copy DLPack view to a pre-1.0 consumer (no read-only flag); negotiate "
                        "max_version >= (1, 0), or drop copy=False");
        return glue::raised();
    }
    const Column& column = (*s)->column;
    const DType dtype = column.dtype();
    if (dtype == DType::Str || dtype == DType::Datetime) {
        const std::string text = "cannot export a " + std::string(dtype_name(dtype)) +
                                 " column via DLPack (only numeric / bool dtypes are supported)";
        PyErr_SetString(PyExc_BufferError, text.c_str());
        return glue::raised();
    }
    const SharedBitmap* bitmap = column.validity();
    // The presence of a bitmap decides, not a count of missing cells.
    if (bitmap != nullptr && *bitmap != nullptr) {
        PyErr_SetString(PyExc_BufferError,
                        "cannot export a column with missing values via DLPack (DLPack has no null mask) \xE2\x80\x94 fill "
                        "the NA first");
        return glue::raised();
    }
    // Each branch must match both the element width and the type code, since the consumer reads
    // the raw bytes by this dtype alone. Str and datetime were refused above, so the last branch
    // only completes the visit.
    Exported e = column.visit([](const auto& d) -> Exported {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, F64Data>) return view_of(d.values, DLDataType{kDLFloat, 64, 1});
        else if constexpr (std::is_same_v<D, F32Data>) return view_of(d.values, DLDataType{kDLFloat, 32, 1});
        else if constexpr (std::is_same_v<D, BoolData>) return view_of(d.values, DLDataType{kDLBool, 8, 1});
        else if constexpr (std::is_same_v<D, I64Data>) return view_of(d.values, DLDataType{kDLInt, 64, 1});
        else if constexpr (std::is_same_v<D, I32Data>) return view_of(d.values, DLDataType{kDLInt, 32, 1});
        else return Exported{nullptr, 0, nullptr, DLDataType{}};
    });
    // Lending needs both a consumer that can see the read-only flag and a caller who did not ask
    // for a copy.
    const bool lend = versioned && copy != true;
    if (!lend) {
        // Whole 64-bit words keep the copy aligned for every exported dtype. Rounding up makes
        // room for the tail: 5 bools are 5 bytes, and (5 + 7) / 8 gives 1 word.
        auto bytes = std::make_shared<std::vector<std::uint64_t>>((e.bytes + 7) / 8);
        if (e.bytes != 0) std::memcpy(bytes->data(), e.data, e.bytes);
        // Must be read before the move below empties `bytes`. Replacing the owner then drops the
        // reference on the column's storage.
        e.data = bytes->data();
        e.owner = std::move(bytes);
    }
    auto ctx = std::make_unique<Context>();
    ctx->owner = std::move(e.owner);
    ctx->shape = static_cast<int64_t>(column.len());
    DLTensor tensor{};
    // DLTensor has no const pointer, so the cast is needed; for lent storage the read-only flag
    // below carries that promise instead. An empty column exports a null pointer.
    tensor.data = column.len() == 0 ? nullptr : const_cast<void*>(e.data);
    tensor.device = DLDevice{kDLCPU, 0};
    tensor.ndim = 1;
    tensor.dtype = e.dtype;
    // Points into the heap context, not the local tensor, so it stays valid when `tensor` is
    // copied into the managed struct.
    tensor.shape = &ctx->shape;
    // Null strides mean a compact row-major layout, which fits a single contiguous buffer.
    tensor.strides = nullptr;
    tensor.byte_offset = 0;

    if (versioned) {
        // ctx.release() passes the context to the struct, so from here only the deleter frees it.
        // The version is 1.0 even if the consumer offered a higher one.
        auto* m = new DLManagedTensorVersioned{DLPackVersion{1, 0}, ctx.release(), &release_versioned,
                                               lend ? kReadOnly : kIsCopied, tensor};
        PyObject* capsule = PyCapsule_New(m, "dltensor_versioned", &capsule_destructor_versioned);
        if (capsule == nullptr) {
            // With no capsule its destructor will not run, so the tensor and its context are freed
            // by hand.
            m->deleter(m);
            return glue::raised();
        }
        return Ref::steal(capsule);
    }
    // Reached only with a copy, because `lend` requires `versioned`; writes by this consumer stay
    // in its own buffer.
    auto* m = new DLManagedTensor{tensor, ctx.release(), &release_legacy};
    PyObject* capsule = PyCapsule_New(m, "dltensor", &capsule_destructor_legacy);
    if (capsule == nullptr) {
        m->deleter(m);
        return glue::raised();
    }
    return Ref::steal(capsule);
}

PyResult<Ref> series_dlpack_device(PyObject* self) {
    glue::Holder receiver;
    // The receiver is read only to check it; the answer does not depend on the column, so even a
    // str Series reports the CPU.
    auto s = py::Series::extract_ref(self, receiver);
    if (!s) return std::unexpected(std::move(s.error()));
    // Must stay the same pair that __dlpack__ accepts as dl_device, since a consumer may pass this
    // answer straight back.
    Ref pair = Ref::steal(Py_BuildValue("(ii)", kDLCPU, 0));
    if (!pair) return glue::raised();
    return pair;
}

const PyMethodDef methods[] = {
    glue::method<series_dlpack>(
        "__dlpack__",
        "__dlpack__($self, stream=None, max_version=None, dl_device=None, copy=None)\n--\n\n"
        "DLPack export (`np.from_dlpack(s)`, `torch.from_dlpack(s)`): borrow a dense numeric / bool column.\n\n"
        "A consumer that negotiates DLPack >= 1.0 borrows the column read-only (zero-copy); an older\n"
        "consumer, or ``copy=True``, gets an independent copy. Missing values, str and datetime columns\n"
        "are refused (DLPack has no null mask)."),
    glue::method_noargs<series_dlpack_device>("__dlpack_device__",
                                              "__dlpack_device__($self)\n--\n\n"
                                              "DLPack device: always CPU (`kDLCPU`, device 0)."),
};
glue::MethodBlock block{.methods = methods};
// Stays below `block`: static objects in one file are initialized in order, and this one is built
// from it.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::dlpack
