/*
 * Merges the blocks registered for a class into one CPython heap type and keeps that type for
 * later requests. LazyType::get has build_type collect the slots and tables, stores the finished
 * type, and only then computes and sets the class attributes, since making them may ask for the
 * same type again. The type, the attributes still to be set and the threads busy setting them are
 * kept between calls, so after a failure in the attribute step the next call resumes there instead
 * of building a second type.
 */
#include "python/glue/type.h"

#include <algorithm>
#include <memory>
#include <string>

#include "python/glue/trampoline.h"

namespace sarnel::glue {

namespace {

PyObject* runtime_error_type() { return PyExc_RuntimeError; }

// The constructor of every class whose blocks supply none.
PyResult<Ref> refuse_constructor(PyTypeObject* type, PyObject*, PyObject*) {
    Ref name = Ref::steal(PyType_GetName(type));
    if (!name) return raised();
    Py_ssize_t size = 0;
    // The bytes belong to `name`, so it has to stay alive until the message has copied them.
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (!utf8) return raised();
    return type_error("No constructor defined for " + std::string(utf8, static_cast<std::size_t>(size)));
}

}  // namespace

PyResult<PyTypeObject*> build_type(const TypeInfo& info, std::vector<ClassAttribute>& class_attributes) {
    auto doc = info.doc();
    if (!doc) return std::unexpected(std::move(doc.error()));

    // The method and property tables must outlive the type (its descriptors point into them); the
    // type lives for the process, so on success they are never freed.
    auto methods = std::make_unique<std::vector<PyMethodDef>>();
    auto properties = std::make_unique<std::vector<PyGetSetDef>>();
    std::vector<PyType_Slot> slots;
    bool has_new = false;
    for (const MethodBlock* block = info.registry->head(); block; block = block->next) {
        methods->insert(methods->end(), block->methods.begin(), block->methods.end());
        properties->insert(properties->end(), block->properties.begin(), block->properties.end());
        // Only collected here: the makers run once the caller has stored the type.
        class_attributes.insert(class_attributes.end(), block->class_attributes.begin(), block->class_attributes.end());
        for (const PyType_Slot& slot : block->slots) {
            has_new = has_new || slot.slot == Py_tp_new;
            slots.push_back(slot);
        }
    }
    slots.push_back({Py_tp_base, &PyBaseObject_Type});
    // An empty docstring adds no slot; the pointer itself must not be null, as its first character
    // is read.
    if (**doc) slots.push_back({Py_tp_doc, const_cast<char*>(*doc)});
    if (!methods->empty()) {
        // The terminator goes in before data() is taken, because a later push_back could move the
        // entries.
        methods->push_back({nullptr, nullptr, 0, nullptr});
        slots.push_back({Py_tp_methods, methods->data()});
    }
    if (!properties->empty()) {
        properties->push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
        slots.push_back({Py_tp_getset, properties->data()});
    }
    // Without this slot the type would inherit object's `__new__`, which would hand out instances
    // whose C++ part was never constructed.
    if (!has_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(&slot_new<refuse_constructor>)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(info.dealloc)});
    slots.push_back({0, nullptr});

    // Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
    PyType_Spec spec{info.spec_name, info.basic_size, 0, Py_TPFLAGS_DEFAULT, slots.data()};
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) return raised();
    // A table in use holds at least two entries, one member and the terminator; an empty one was
    // given to no slot and is freed on return.
    if (methods->size() > 0) (void)methods.release();
    if (properties->size() > 0) (void)properties.release();
    return reinterpret_cast<PyTypeObject*>(type);
}

PyResult<void> LazyType::set_class_attributes(const TypeInfo& info) {
    // All values are made before the first is set, so a failing maker leaves the type's attributes
    // unchanged.
    std::vector<std::pair<const char*, Ref>> values;
    for (const ClassAttribute& attr : pending_) {
        auto value = attr.make();
        if (!value)
            return std::unexpected(PyErr::with_cause(
                runtime_error_type,
                "An error occurred while initializing `" + std::string(info.name) + "." + attr.name + "`",
                std::move(value.error())));
        values.emplace_back(attr.name, std::move(*value));
    }
    for (auto& [name, value] : values) {
        if (PyObject_SetAttrString(reinterpret_cast<PyObject*>(type_), name, value.get()) < 0)
            return std::unexpected(PyErr::with_cause(
                runtime_error_type, "An error occurred while initializing `" + std::string(info.name) + ".__dict__`",
                PyErr::fetch()));
    }
    return {};
}

PyResult<PyTypeObject*> LazyType::get(const TypeInfo& info) {
    if (type_ && attributes_set_) return type_;
    auto failed = [&](PyErr cause) {
        return std::unexpected(PyErr::with_cause(
            runtime_error_type, "An error occurred while initializing class " + std::string(info.name), std::move(cause)));
    };
    if (!type_) {
        std::vector<ClassAttribute> attributes;
        auto built = build_type(info, attributes);
        if (!built) return failed(std::move(built.error()));
        // The attributes gathered here are dropped too, since the nested call stored its own.
        if (type_) {
            Py_DECREF(reinterpret_cast<PyObject*>(*built));  // built meanwhile by a nested request: keep the first
        } else {
            type_ = *built;
            pending_ = std::move(attributes);
        }
    }
    // The attributes' own creation asks for this type again: give it the type at once.
    const std::thread::id self = std::this_thread::get_id();
    if (std::find(initializing_.begin(), initializing_.end(), self) != initializing_.end()) return type_;
    initializing_.push_back(self);
    auto set = set_class_attributes(info);
    // Removed before the result is checked; otherwise a retry on this thread would look like a
    // nested request and get the unfinished type.
    std::erase(initializing_, self);
    if (!set) return failed(std::move(set.error()));
    attributes_set_ = true;
    pending_.clear();
    return type_;
}

PyTypeObject* LazyType::get_or_fatal(const TypeInfo& info) {
    if (type_ && attributes_set_) return type_;
    auto type = get(info);
    if (type) return *type;
    // fatal prints the pending error, so the cause has to be raised first.
    std::move(type.error()).restore();
    fatal("failed to create type object for " + std::string(info.name));
}

}  // namespace sarnel::glue
