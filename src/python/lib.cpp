// Module entry: creates the single-phase module sarnel_rs and runs its body once per process.
#include "python/lib.h"

#include <atomic>
#include <cstdint>

#include "core/column/dtype.h"
#include "directive/commands.h"
#include "python/classes.h"
#include "python/glue/call.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/scalar.h"
#include "python/readers.h"

namespace sarnel::lib {

using glue::PyResult;
using glue::Ref;

namespace {

// The method table is null because the module body adds the functions itself, which also lists
// them in __all__. The state size is 0: what must last, such as the module and the exception
// types, sits in process-wide statics instead.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "sarnel_rs",
    "The compiled module backing the `sarnel` package.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The first interpreter to run the entry keeps the module for the process.
std::atomic<std::int64_t> recorded_interpreter{-1};
// The module, once a body run has succeeded.
PyObject* module_cell = nullptr;

// The qualified name must contain a dot: PyErr_NewExceptionWithDoc takes the part before the last
// one as the type's __module__ and the rest as its name.
struct ExceptionSpec {
    const char* qualified_name;
    const char* doc;
};

constexpr ExceptionSpec DIRECTIVE_ERROR = {"sarnel_rs.DirectiveError", "Base class for sarnel directive errors."};
constexpr ExceptionSpec DIRECTIVE_SYNTAX_ERROR = {"sarnel_rs.DirectiveSyntaxError",
                                                  "A directive string could not be parsed (with line / column)."};
constexpr ExceptionSpec DIRECTIVE_VALUE_ERROR = {
    "sarnel_rs.DirectiveValueError", "A directive has an unknown command / sub-command or an invalid argument."};

// Returns the type in `cell`, making it there on the first request. The result is borrowed from
// the cell, and a failure goes to glue::fatal, so callers have no error to check.
PyObject* exception_type(PyObject*& cell, const ExceptionSpec& spec, PyObject* base) {
    if (cell) return cell;
    PyObject* type = PyErr_NewExceptionWithDoc(spec.qualified_name, spec.doc, base, nullptr);
    if (!type) glue::fatal(std::string("cannot create the exception type ") + spec.qualified_name);
    if (cell) {
        Py_DECREF(type);  // made meanwhile by a nested request: keep the first
        return cell;
    }
    // The cell takes over the reference from creation and is not cleared, which keeps the borrowed
    // pointers handed out valid.
    cell = type;
    return cell;
}

// A Python str of a name or item; failing to make one is a broken invariant.
Ref make_str(std::string_view text) {
    Ref s = Ref::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    if (!s) glue::fatal("cannot create a Python str for \"" + std::string(text) + "\"");
    return s;
}

// PyList_SET_ITEM takes over the reference it is given, hence the release(). It also does no
// checks, so the list is created at its full length and each slot is filled exactly once.
template <class Names>
Ref str_list(const Names& names) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(std::size(names))));
    if (!list) glue::fatal("cannot create a list of names");
    Py_ssize_t i = 0;
    for (const auto& name : names) PyList_SET_ITEM(list.get(), i++, make_str(name).release());
    return list;
}

template <class Class>
PyResult<void> add_class(PyObject* module) {
    auto type = Class::type_object_checked();
    if (!type) return std::unexpected(std::move(type.error()));
    return add_module_attribute(module, Class::name, Ref::borrow(reinterpret_cast<PyObject*>(*type)));
}

// Binds the record to the module and publishes it under the function's own __name__. The function
// object keeps a pointer to `def` rather than a copy, so the record must outlive it; pass only
// records with static storage.
PyResult<void> add_function(PyObject* module, const PyMethodDef& def) {
    Ref module_name = Ref::steal(PyModule_GetNameObject(module));
    if (!module_name) return glue::raised();
    Ref function = Ref::steal(PyCMethod_New(const_cast<PyMethodDef*>(&def), module, module_name.get(), nullptr));
    if (!function) return glue::raised();
    auto name = glue::attribute(function.get(), "__name__");
    if (!name) return std::unexpected(std::move(name.error()));
    auto text = glue::extract_str(name->get());
    if (!text) return std::unexpected(std::move(text.error()));
    return add_module_attribute(module, *text, std::move(function));
}

// Although the name starts with an underscore, it goes through add_module_attribute and so is
// listed in __all__ too.
PyResult<void> add_dtypes(PyObject* module, const std::vector<std::string>& names) {
    return add_module_attribute(module, "_dtypes", str_list(names));
}

PyResult<void> add_directive_commands(PyObject* module, const std::vector<std::string_view>& names) {
    return add_module_attribute(module, "_directive_commands", str_list(names));
}

PyResult<void> add_na(PyObject* module, Ref na) { return add_module_attribute(module, "NA", std::move(na)); }

// The package version from pyproject.toml (the build passes it in). A dunder beside the published
// names, as in NumPy and pandas: it does not join __all__.
PyResult<void> add_version(PyObject* module) {
    if (PyModule_AddStringConstant(module, "__version__", SARNEL_VERSION) < 0) return glue::raised();
    return {};
}

// Creation: a fresh module with the body run on it; a failed body discards the module.
PyResult<Ref> create_module() {
    Ref module = Ref::steal(PyModule_Create2(&module_def, PYTHON_API_VERSION));
    if (!module) return glue::raised();
    // If the body fails, module_cell stays null and the next import starts again with a fresh
    // module. Exception types already made stay in their cells and are reused by that second run.
    auto body = init_module(module.get());
    if (!body) return std::unexpected(std::move(body.error()));
    // The cell may have been filled by a nested import while the body ran; the first module then
    // stays and this one is dropped. Releasing a copy of the Ref leaves the cell with a reference
    // of its own.
    if (!module_cell) module_cell = Ref(module).release();
    return Ref::borrow(module_cell);
}

// Ties the module to one interpreter, then returns the stored module or creates it.
PyResult<Ref> module_entry() {
    const std::int64_t id = PyInterpreterState_GetID(PyInterpreterState_Get());
    // An id of -1 signals a Python error, and it is also the value that marks recorded_interpreter
    // as unset, so it must not reach the exchange below.
    if (id == -1) return glue::raised();
    std::int64_t seen = -1;
    // In the first call, with id 0, the exchange turns -1 into 0 and succeeds. A later call with
    // id 0 fails the exchange but loads 0 into `seen`, which matches and passes. A call with id 1
    // also finds 0 there and is refused.
    if (!recorded_interpreter.compare_exchange_strong(seen, id) && seen != id) {
        return std::unexpected(glue::PyErr(
            [] { return PyExc_ImportError; },
            "sarnel_rs: C++ extension modules do not yet support subinterpreters; import it from the main "
            "interpreter only"));
    }
    // A repeated entry gets the same module object, and the body does not run again.
    if (module_cell) return Ref::borrow(module_cell);
    return create_module();
}

}  // namespace

// The base derives from ValueError, so `except ValueError` in Python catches all three directive
// errors.
PyObject* directive_error_type() {
    static PyObject* cell = nullptr;
    return exception_type(cell, DIRECTIVE_ERROR, PyExc_ValueError);
}

// Asking for the base first makes it exist whichever type is requested first.
PyObject* directive_syntax_error_type() {
    static PyObject* cell = nullptr;
    PyObject* base = directive_error_type();
    return exception_type(cell, DIRECTIVE_SYNTAX_ERROR, base);
}

PyObject* directive_value_error_type() {
    static PyObject* cell = nullptr;
    PyObject* base = directive_error_type();
    return exception_type(cell, DIRECTIVE_VALUE_ERROR, base);
}

std::vector<std::string> dtype_names() {
    std::vector<std::string> names;
    names.reserve(kDTypes.size());
    for (const DTypeInfo& info : kDTypes) names.emplace_back(info.name);
    return names;
}

// Names are not checked for duplicates: adding one twice would overwrite the attribute but list it
// twice in __all__. The name is listed before the attribute is set, so after an error the module
// is only fit to be discarded, as create_module does.
PyResult<void> add_module_attribute(PyObject* module, std::string_view name, Ref value) {
    Ref key = make_str(name);
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__, as on the first call for a module, leads to a new list; another
        // error from the lookup is passed on.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return glue::raised();
        PyErr_Clear();
        all = Ref::steal(PyList_New(0));
        if (!all) return glue::raised();
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return glue::raised();
    }
    if (PyList_Append(all.get(), key.get()) < 0) glue::fatal("cannot append \"" + std::string(name) + "\" to __all__");
    if (PyObject_SetAttr(module, key.get(), value.get()) < 0) return glue::raised();
    return {};
}

// Runs the steps in a fixed order, which is also the order of __all__, and stops at the first
// error. The listed names are 18 classes, 3 exceptions, 4 functions, NAType, _dtypes,
// _directive_commands and NA, 29 in all; __version__ is set without being listed. A new name
// changes that count.
PyResult<void> init_module(PyObject* module) {
    using AddFn = PyResult<void> (*)(PyObject*);
    constexpr AddFn classes[] = {
        add_class<py::DataFrame>,      add_class<py::Series>,         add_class<py::Row>,
        add_class<py::Timestamp>,      add_class<py::DatetimeAccessor>, add_class<py::DataFrameILoc>,
        add_class<py::DataFrameLoc>,   add_class<py::DataFrameIat>,   add_class<py::DataFrameAt>,
        add_class<py::SeriesILoc>,     add_class<py::SeriesLoc>,      add_class<py::Rolling>,
        add_class<py::Expanding>,      add_class<py::Ewm>,            add_class<py::RollingFrame>,
        add_class<py::ExpandingFrame>, add_class<py::EwmFrame>,       add_class<py::TimeFrame>,
    };
    for (AddFn add : classes)
        if (auto r = add(module); !r) return r;

    // Holds the getter rather than the type, so that each type is requested only when the loop
    // reaches it.
    struct NamedException {
        const char* name;
        PyObject* (*type)();
    };
    constexpr NamedException exceptions[] = {
        {"DirectiveError", directive_error_type},
        {"DirectiveSyntaxError", directive_syntax_error_type},
        {"DirectiveValueError", directive_value_error_type},
    };
    for (const NamedException& e : exceptions)
        if (auto r = add_module_attribute(module, e.name, Ref::borrow(e.type())); !r) return r;

    const PyMethodDef* functions[] = {&readers::read_csv_def(), &to_datetime_def(), &directive_stringify_def(),
                                      &directive_lookback_def()};
    for (const PyMethodDef* def : functions)
        if (auto r = add_function(module, *def); !r) return r;

    if (auto r = add_class<py::NAType>(module); !r) return r;
    if (auto r = add_dtypes(module, dtype_names()); !r) return r;
    std::vector<std::string_view> commands(bind::COMMAND_NAMES.begin(), bind::COMMAND_NAMES.end());
    if (auto r = add_directive_commands(module, commands); !r) return r;
    if (auto r = add_na(module, scalar::na()); !r) return r;
    return add_version(module);
}

}  // namespace sarnel::lib

// The import system looks this symbol up as PyInit_ plus the module name, so it must change
// together with the name in module_def. A null return tells Python that the import failed.
PyMODINIT_FUNC PyInit_sarnel_rs() {
    return sarnel::glue::guarded<PyObject*>(nullptr, [] { return sarnel::lib::module_entry(); });
}
