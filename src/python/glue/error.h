// Python exceptions as values: how a body reports a failure, and how core errors become exceptions.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "python/glue/ref.h"

namespace sarnel::glue {

// A Python exception on its way to the interpreter: either one already raised (taken out of the
// interpreter), or a type and a text from which the exception object is made only when it is
// raised, so that mapping a core error costs no more than moving its text.
class PyErr {
public:
    // A borrowed exception type; a function so that the module's own types can be made on first use.
    using TypeFn = PyObject* (*)();

    PyErr(TypeFn type, std::string text) noexcept : type_(type), text_(std::move(text)) {}
    // The generic mapping of a core error (see to_exception); implicit so that a body returning
    // PyResult can hand back a core failure unchanged.
    PyErr(CoreError err);  // NOLINT(google-explicit-constructor)

    // Takes the pending exception out of the interpreter (SystemError when none is pending).
    static PyErr fetch() noexcept;
    // An exception instance.
    static PyErr from_object(Ref exc) noexcept;
    // A new exception of `type` with `text`, whose __cause__ is `cause`.
    static PyErr with_cause(TypeFn type, std::string text, PyErr cause);

    // Raises it in the interpreter, consuming it.
    void restore() &&;
    // The exception instance (made now if the error was lazy).
    Ref into_object() &&;
    // Whether the exception's type is exactly `type`, not a subclass.
    bool is_exactly(PyObject* type) const;
    // The exception's text, as str() of it gives.
    std::string text() const;

private:
    Ref raised_;
    TypeFn type_ = nullptr;
    std::string text_;
};

template <class T>
using PyResult = std::expected<T, PyErr>;

// The error of a failed result, handed on as this function's failure.
template <class T>
std::unexpected<PyErr> error_of(PyResult<T>& failed) {
    return std::unexpected(std::move(failed.error()));
}

// The pending exception as a failed result: for every CPython call that reported an error.
inline std::unexpected<PyErr> raised() noexcept { return std::unexpected<PyErr>(PyErr::fetch()); }

// Failed results of the built-in exception types, made lazily.
std::unexpected<PyErr> type_error(std::string text);
std::unexpected<PyErr> value_error(std::string text);
std::unexpected<PyErr> key_error(std::string text);
std::unexpected<PyErr> index_error(std::string text);
std::unexpected<PyErr> runtime_error(std::string text);
std::unexpected<PyErr> overflow_error(std::string text);
std::unexpected<PyErr> not_implemented_error(std::string text);
std::unexpected<PyErr> attribute_error(std::string text);
std::unexpected<PyErr> system_error(std::string text);

// Core errors to exceptions. The generic mapping serves every method body; the two directive
// mappings serve the entry points that parse, bind or evaluate a directive.
PyErr to_exception(CoreError err);
PyErr to_directive_value_exception(CoreError err);
PyErr to_directive_exception(CoreError err);

// A failed conversion of the argument `name`: a TypeError is restated as "argument '{name}': {text}"
// (keeping its cause); any other exception passes unchanged.
PyErr argument_error(std::string_view name, PyErr err);

// Names an argument in a failed conversion's error (see argument_error).
template <class T>
PyResult<T> argument(std::string_view name, PyResult<T> converted) {
    if (!converted) return std::unexpected<PyErr>(argument_error(name, std::move(converted.error())));
    return converted;
}

// A new Python str of any bytes: valid UTF-8 as it stands, each byte that is not part of a valid
// sequence written as \xNN (Python's "backslashreplace"). Every exception text goes through it, so a
// message quoting outside text (an Arrow producer's format, name or error text) is always a str.
// Null, with the error pending, only when memory runs out.
PyObject* str_of_bytes(std::string_view bytes) noexcept;

// The module's internal-failure exception, `sarnel_rs.InternalError` (derived from BaseException),
// created on first use. Null, with the error pending, when it cannot be created.
PyObject* internal_error_type() noexcept;
// Raises the internal-failure exception with `what`.
void raise_internal(const char* what) noexcept;
// A fatal internal error: prints the pending Python error (if any) to stderr, then throws the
// internal error that the trampoline turns into the internal-failure exception.
[[noreturn]] void fatal(const std::string& what);

// The `__qualname__` of an object's type, "<failed to extract type name>" when it cannot be read.
std::string type_qualname(PyObject* obj);

}  // namespace sarnel::glue
