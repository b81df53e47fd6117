// Method blocks, class registries and the lazily built heap type of each class.
#pragma once

#include <atomic>
#include <span>
#include <thread>
#include <vector>

#include "python/glue/error.h"

namespace sarnel::glue {

// A class attribute whose value is computed once the type object exists.
struct ClassAttribute {
    const char* name;
    PyResult<Ref> (*make)();
};

// One group of a class's members, defined next to the bodies it names. Immutable except for the
// link that registration sets.
struct MethodBlock {
    std::span<const PyMethodDef> methods = {};     // instance and static methods
    std::span<const PyGetSetDef> properties = {};  // read-only: getter and docstring
    std::span<const PyType_Slot> slots = {};
    std::span<const ClassAttribute> class_attributes = {};
    MethodBlock* next = nullptr;
};

// The blocks of one class: a list filled by lock-free pushes while the library loads, read when
// the class's type object is built. A class's members are the union of its blocks' members.
class ClassRegistry {
public:
    constexpr ClassRegistry() noexcept = default;
    void push(MethodBlock& block) noexcept {
        MethodBlock* seen = head_.load(std::memory_order_relaxed);
        do {
            block.next = seen;
        } while (!head_.compare_exchange_weak(seen, &block, std::memory_order_release, std::memory_order_relaxed));
    }
    MethodBlock* head() const noexcept { return head_.load(std::memory_order_acquire); }

private:
    std::atomic<MethodBlock*> head_{nullptr};
};

// Registers a block with its class as a static initializer: `const Register r{Cls::registry, block};`
struct Register {
    Register(ClassRegistry& registry, MethodBlock& block) noexcept { registry.push(block); }
};

// What the type builder needs to know of a class.
struct TypeInfo {
    const char* name;            // __name__, also the name in messages
    const char* spec_name;       // "builtins.DataFrame": gives __module__
    int basic_size;
    destructor dealloc;
    const ClassRegistry* registry;
    PyResult<const char*> (*doc)();  // the docstring cell; "" for none
};

// A class's type object, built once per process on first request.
class LazyType {
public:
    constexpr LazyType() noexcept = default;
    // Builds on first use; the error of a failed build (RuntimeError "An error occurred while
    // initializing class {}" caused by what stopped it). Only the module body uses this form.
    PyResult<PyTypeObject*> get(const TypeInfo& info);
    // Builds on first use; a failed build prints its error and is a fatal internal error.
    PyTypeObject* get_or_fatal(const TypeInfo& info);

private:
    PyResult<void> set_class_attributes(const TypeInfo& info);

    PyTypeObject* type_ = nullptr;
    bool attributes_set_ = false;
    std::vector<std::thread::id> initializing_;
    std::vector<ClassAttribute> pending_;
};

// Builds a heap type from a class's docstring, registered blocks and layout. Also returns the class
// attributes to set once the type exists.
PyResult<PyTypeObject*> build_type(const TypeInfo& info, std::vector<ClassAttribute>& class_attributes);

}  // namespace sarnel::glue
