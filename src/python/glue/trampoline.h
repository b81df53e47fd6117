// The one boundary between CPython and a C++ body.
//
// Every function CPython calls (methods, getters, slots, module functions, the module entry) runs
// its body through `guarded`: the body's result becomes CPython's return value, its error is raised,
// and no C++ exception ever unwinds into the interpreter: an internal error becomes the module's
// internal-failure exception, an exhausted allocation MemoryError.
#pragma once

#include <new>
#include <type_traits>

#include "python/glue/args.h"
#include "python/glue/error.h"

namespace sarnel::glue {

namespace detail {

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

}  // namespace detail

// Runs `body` (returning PyResult<T> or Result<T>) and converts its outcome for CPython: a Ref
// becomes the returned object, void 0, bool 1 or 0, a count or hash itself; an error is raised and
// `on_error` returned.
template <class R, class F>
R guarded(R on_error, F&& body) noexcept {
    try {
        auto result = std::forward<F>(body)();
        static_assert(detail::is_expected<decltype(result)>::value, "a body returns PyResult<T> or Result<T>");
        using T = typename decltype(result)::value_type;
        if (result) {
            if constexpr (std::is_void_v<T>) {
                return 0;
            } else if constexpr (std::is_same_v<T, Ref>) {
                if (!*result) {
                    if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "a body returned no object and no error");
                    return on_error;
                }
                return result->release();
            } else if constexpr (std::is_same_v<T, bool>) {
                return *result ? 1 : 0;
            } else {
                return *result;
            }
        }
        if constexpr (std::is_same_v<typename decltype(result)::error_type, CoreError>)
            to_exception(std::move(result.error())).restore();
        else
            std::move(result.error()).restore();
    } catch (const InternalError& e) {
        raise_internal(e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal(e.what());
    } catch (...) {
        raise_internal("an unknown C++ exception reached the Python boundary");
    }
    return on_error;
}

// Adapters from CPython's calling conventions to bodies. Each body receives what CPython passed.
//   method_noargs / getter / unary slots:  PyResult<Ref>(PyObject* self)
//   method_fast / static_fast:             PyResult<Ref>(PyObject* self_or_module, const FastArgs&)
//   binary slots, mp_subscript:            PyResult<Ref>(PyObject* self, PyObject* other)
//   tp_richcompare:                        PyResult<Ref>(PyObject* self, PyObject* other, int op)
//   mp_ass_subscript:                      PyResult<void>(PyObject* self, PyObject* key, PyObject* value_or_null)
//   mp_length / tp_hash:                   PyResult<Py_ssize_t>(PyObject* self)
//   nb_bool:                               PyResult<bool>(PyObject* self)
//   sq_contains:                           PyResult<bool>(PyObject* self, PyObject* key)
//   tp_new:                                PyResult<Ref>(PyTypeObject* type, PyObject* args, PyObject* kwargs)
template <auto Body>
PyObject* method_noargs(PyObject* self, PyObject*) noexcept {
    return guarded<PyObject*>(nullptr, [&] { return Body(self); });
}

template <auto Body>
PyObject* method_fast(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded<PyObject*>(nullptr, [&] { return Body(self, FastArgs{args, PyVectorcall_NARGS(nargs), kwnames}); });
}

template <auto Body>
PyObject* slot_unary(PyObject* self) noexcept {
    return guarded<PyObject*>(nullptr, [&] { return Body(self); });
}

template <auto Body>
PyObject* slot_binary(PyObject* self, PyObject* other) noexcept {
    return guarded<PyObject*>(nullptr, [&] { return Body(self, other); });
}

template <auto Body>
PyObject* slot_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return guarded<PyObject*>(nullptr, [&] { return Body(self, other, op); });
}

template <auto Body>
int slot_ass_subscript(PyObject* self, PyObject* key, PyObject* value) noexcept {
    return guarded<int>(-1, [&] { return Body(self, key, value); });
}

template <auto Body>
Py_ssize_t slot_size(PyObject* self) noexcept {
    return guarded<Py_ssize_t>(-1, [&] { return Body(self); });
}

template <auto Body>
int slot_inquiry(PyObject* self) noexcept {
    return guarded<int>(-1, [&] { return Body(self); });
}

template <auto Body>
int slot_contains(PyObject* self, PyObject* key) noexcept {
    return guarded<int>(-1, [&] { return Body(self, key); });
}

template <auto Body>
PyObject* slot_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guarded<PyObject*>(nullptr, [&] { return Body(type, args, kwargs); });
}

template <auto Body>
PyObject* slot_getter(PyObject* self, void*) noexcept {
    return guarded<PyObject*>(nullptr, [&] { return Body(self); });
}

// Table entries. Docstrings of methods begin with their text signature, "--" and an empty line.
template <auto Body>
PyMethodDef method(const char* name, const char* doc) noexcept {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_fast<Body>)),
            METH_FASTCALL | METH_KEYWORDS, doc};
}

template <auto Body>
PyMethodDef method_noargs(const char* name, const char* doc) noexcept {
    return {name, &method_noargs<Body>, METH_NOARGS, doc};
}

template <auto Body>
PyMethodDef static_method(const char* name, const char* doc) noexcept {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&method_fast<Body>)),
            METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}

template <auto Body>
PyGetSetDef property(const char* name, const char* doc) noexcept {
    return {name, &slot_getter<Body>, nullptr, doc, nullptr};
}

// A type slot with the adapter that its slot number calls for.
template <int Slot, auto Body>
PyType_Slot slot() noexcept {
    void* fn = nullptr;
    if constexpr (Slot == Py_tp_repr || Slot == Py_tp_str || Slot == Py_tp_iter || Slot == Py_nb_invert) {
        fn = reinterpret_cast<void*>(&slot_unary<Body>);
    } else if constexpr (Slot == Py_tp_richcompare) {
        fn = reinterpret_cast<void*>(&slot_richcompare<Body>);
    } else if constexpr (Slot == Py_mp_ass_subscript) {
        fn = reinterpret_cast<void*>(&slot_ass_subscript<Body>);
    } else if constexpr (Slot == Py_mp_length || Slot == Py_tp_hash) {
        fn = reinterpret_cast<void*>(&slot_size<Body>);
    } else if constexpr (Slot == Py_nb_bool) {
        fn = reinterpret_cast<void*>(&slot_inquiry<Body>);
    } else if constexpr (Slot == Py_sq_contains) {
        fn = reinterpret_cast<void*>(&slot_contains<Body>);
    } else if constexpr (Slot == Py_tp_new) {
        fn = reinterpret_cast<void*>(&slot_new<Body>);
    } else {
        // mp_subscript and the two-operand number slots
        fn = reinterpret_cast<void*>(&slot_binary<Body>);
    }
    return {Slot, fn};
}

}  // namespace sarnel::glue
