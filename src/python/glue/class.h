// The Python face of a C++ value: a heap type whose instances hold one value and a borrow flag.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "python/glue/args.h"
#include "python/glue/borrow.h"
#include "python/glue/type.h"

namespace sarnel::glue {

std::unexpected<PyErr> conversion_error(PyObject* obj, const char* class_name);

// The type object of class `C` (which names itself: `name`, `spec_name`, `registry`,
// `class_doc()`), whose instances `Self` lays out (`instance_size()`) and destroys (`dealloc`): what
// the two shapes of class below share.
template <class C, class Self>
class ClassType {
public:
    // The type object, built on first request. The module body uses the fallible form; every
    // creator, type check and extraction the infallible one.
    static PyResult<PyTypeObject*> type_object_checked() { return lazy_.get(info()); }
    static PyTypeObject* type_object() { return lazy_.get_or_fatal(info()); }

    static bool is_instance(PyObject* obj) {
        PyTypeObject* type = type_object();
        return Py_TYPE(obj) == type || PyType_IsSubtype(Py_TYPE(obj), type);
    }

protected:
    // A new instance, its own storage not yet initialised; null with the exception set.
    static PyObject* allocate() {
        PyTypeObject* type = type_object();
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        if (!alloc) alloc = PyType_GenericAlloc;
        return alloc(type, 0);
    }

    // Gives back an instance's memory and the reference it holds on its type.
    static void release(PyObject* obj) noexcept {
        PyTypeObject* type = Py_TYPE(obj);
        auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
        free_fn(obj);
        Py_DECREF(reinterpret_cast<PyObject*>(type));
    }

private:
    static TypeInfo info() {
        return {C::name, C::spec_name, Self::instance_size(), &Self::dealloc, &C::registry, &C::class_doc};
    }

    static constinit inline LazyType lazy_{};
};

// Class `C` holding values of type `V`. Instances are laid out as the object header, the value, then
// the borrow flag.
template <class C, class V>
class PyClass : public ClassType<C, PyClass<C, V>> {
public:
    using Value = V;
    static_assert(std::is_nothrow_move_constructible_v<V>);

    // A new instance holding `value` (the value is destroyed if the allocation fails).
    static PyResult<Ref> create_object(V value) {
        PyObject* obj = PyClass::allocate();
        if (!obj) return raised();
        Object* o = reinterpret_cast<Object*>(obj);
        std::construct_at(reinterpret_cast<V*>(o->storage), std::move(value));
        std::construct_at(&o->borrow, 0);
        return Ref::steal(obj);
    }

    // The receiver or argument, borrowed shared (readers) or exclusively (writers) into `holder`.
    static PyResult<const V*> extract_ref(PyObject* obj, Holder& holder) {
        if (!PyClass::is_instance(obj)) return conversion_error(obj, C::name);
        if (!try_borrow_shared(flag(obj))) return shared_conflict();
        holder.hold(obj, &flag(obj), BorrowKind::Shared);
        return &value(obj);
    }
    static PyResult<V*> extract_mut(PyObject* obj, Holder& holder) {
        if (!PyClass::is_instance(obj)) return conversion_error(obj, C::name);
        if (!try_borrow_exclusive(flag(obj))) return exclusive_conflict();
        holder.hold(obj, &flag(obj), BorrowKind::Exclusive);
        return &value(obj);
    }
    // A method argument: as extract_ref, a wrong type naming the argument.
    static PyResult<const V*> extract_argument(PyObject* obj, Holder& holder, std::string_view arg_name) {
        return argument(arg_name, extract_ref(obj, holder));
    }
    // The body of a method that reads its receiver: `body(value)` under a shared borrow.
    template <class F>
    static PyResult<Ref> with_ref(PyObject* self, F&& body) {
        Holder receiver;
        auto value = extract_ref(self, receiver);
        if (!value) return error_of(value);
        return body(**value);
    }
    // The body of a method whose one argument, `other`, is of this class too (`spec` names the
    // method): the call parsed, then the receiver and the argument borrowed shared for `body`.
    template <class F>
    static PyResult<Ref> with_other(PyObject* self, const FastArgs& call, const ArgSpec& spec, F&& body) {
        PyObject* args[1];
        if (auto r = spec.parse(call, args); !r) return error_of(r);
        Holder receiver;
        auto mine = extract_ref(self, receiver);
        if (!mine) return error_of(mine);
        Holder other_holder;
        auto other = extract_argument(args[0], other_holder, "other");
        if (!other) return error_of(other);
        return body(**mine, **other);
    }

    // The value of an instance known to be of this class, without a borrow (for creators' callers
    // and destruction only).
    static V& value(PyObject* obj) noexcept {
        return *std::launder(reinterpret_cast<V*>(reinterpret_cast<Object*>(obj)->storage));
    }
    static BorrowFlag& flag(PyObject* obj) noexcept { return reinterpret_cast<Object*>(obj)->borrow; }

private:
    friend class ClassType<C, PyClass<C, V>>;

    struct Object {
        PyObject head;
        alignas(V) unsigned char storage[sizeof(V)];
        BorrowFlag borrow;
    };

    static constexpr int instance_size() { return static_cast<int>(sizeof(Object)); }

    static void dealloc(PyObject* obj) noexcept {
        std::destroy_at(&value(obj));
        PyClass::release(obj);
    }
};

// A class whose instances are the bare object header: no value, no borrow flag.
template <class C>
class BareClass : public ClassType<C, BareClass<C>> {
public:
    static PyResult<Ref> create_object() {
        PyObject* obj = BareClass::allocate();
        if (!obj) return raised();
        return Ref::steal(obj);
    }

    // A type check only; the holder keeps a reference.
    static PyResult<PyObject*> extract_ref(PyObject* obj, Holder& holder) {
        if (!BareClass::is_instance(obj)) return conversion_error(obj, C::name);
        holder.hold(obj, nullptr, BorrowKind::None);
        return obj;
    }

private:
    friend class ClassType<C, BareClass<C>>;

    static constexpr int instance_size() { return static_cast<int>(sizeof(PyObject)); }

    static void dealloc(PyObject* obj) noexcept { BareClass::release(obj); }
};

}  // namespace sarnel::glue
