// Matching a call's positional and keyword arguments to a function's parameter names.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "python/glue/error.h"

namespace sarnel::glue {

// The arguments of a call in CPython's vector convention (METH_FASTCALL | METH_KEYWORDS): the
// positional values, then one value per name of `kwnames` (a tuple of str, or null).
struct FastArgs {
    PyObject* const* args = nullptr;
    Py_ssize_t nargs = 0;
    PyObject* kwnames = nullptr;
};

// The parameters of one function or method. Defaults are not part of it: a body substitutes them for
// absent arguments, and they are the values its text signature shows.
struct ArgSpec {
    std::string_view class_name = {};  // empty for a module function
    std::string_view name = {};
    std::span<const std::string_view> positional = {};  // positional-or-keyword (and positional-only) names
    std::span<const std::string_view> keyword_only = {};
    std::size_t positional_only = 0;       // the first names of `positional` that take no keyword
    std::size_t required_positional = 0;   // the first names of `positional` that must be given
    std::size_t required_keyword_only = 0; // the first names of `keyword_only` that must be given

    std::size_t size() const noexcept { return positional.size() + keyword_only.size(); }

    // Fills `out` (size() entries, positional names first, then keyword-only) with a borrowed
    // reference per parameter, null when absent. Errors of arity and of unknown, repeated or missing
    // arguments come first, in the interpreter's wording, naming the function as "Class.name()".
    PyResult<void> parse(const FastArgs& call, std::span<PyObject*> out) const;
    // The same for the tuple-and-dict convention (a type's constructor slot).
    PyResult<void> parse_tuple(PyObject* args, PyObject* kwargs, std::span<PyObject*> out) const;

    std::string full_name() const;
};

// An argument that is absent or an explicit None (for parameters whose default is None).
inline bool is_none(PyObject* arg) noexcept { return arg == nullptr || arg == Py_None; }

}  // namespace sarnel::glue
