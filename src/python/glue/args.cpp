/*
 * Spreads the arguments of one call over a table with one slot per parameter, and words the
 * TypeError when they don't fit. `parse_tuple` rearranges a tuple and dict into the vector layout
 * and hands over to `parse`, which does the checking: first the count of positional values, then
 * the keywords in call order, and last the required parameters still empty. The table holds
 * borrowed pointers, so a caller may use them only while the call's own arguments are alive.
 */
#include "python/glue/args.h"

#include <optional>
#include <vector>

namespace sarnel::glue {

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as the interpreter lists parameter names.
std::string name_list(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i != 0) {
            if (names.size() > 2) out += ',';
            out += i + 1 == names.size() ? " and " : " ";
        }
        out += '\'';
        out += names[i];
        out += '\'';
    }
    return out;
}

// A keyword's name as UTF-8; none for a name with no UTF-8 form (a lone surrogate), which therefore
// names no parameter.
PyResult<std::optional<std::string_view>> utf8_view(PyObject* str) {
    // The view points into the UTF-8 form cached inside the str, so it is valid only as long as
    // the key lives.
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(str, &size);
    if (!utf8) {
        // Only the encoding failure means "no such parameter"; another one, such as running out of
        // memory, goes to the caller as raised.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return raised();
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string_view{utf8, static_cast<std::size_t>(size)};
}

int find(std::span<const std::string_view> names, std::string_view key) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::string ArgSpec::full_name() const {
    std::string out;
    if (!class_name.empty()) {
        out += class_name;
        out += '.';
    }
    out += name;
    out += "()";
    return out;
}

PyResult<void> ArgSpec::parse(const FastArgs& call, std::span<PyObject*> out) const {
    if (out.size() != size()) internal_error("argument table of the wrong size for " + full_name());
    // A null slot means "not given yet" from here on: the duplicate and missing checks below both
    // rely on it.
    for (PyObject*& slot : out) slot = nullptr;

    // The count may carry the vectorcall offset flag in its top bit, which this strips.
    const std::size_t nargs = static_cast<std::size_t>(PyVectorcall_NARGS(call.nargs));
    if (nargs > positional.size()) {
        const char* verb = nargs == 1 ? "was" : "were";
        // With optional positionals the text gives a range: one required of two, called with three
        // values, reads "takes from 1 to 2 positional arguments but 3 were given".
        if (required_positional == positional.size())
            return type_error(full_name() + " takes " + std::to_string(positional.size()) +
                              " positional arguments but " + std::to_string(nargs) + " " + verb + " given");
        return type_error(full_name() + " takes from " + std::to_string(required_positional) + " to " +
                          std::to_string(positional.size()) + " positional arguments but " + std::to_string(nargs) +
                          " " + verb + " given");
    }
    for (std::size_t i = 0; i < nargs; ++i) out[i] = call.args[i];

    std::vector<std::string_view> positional_only_given;
    const Py_ssize_t nkw = call.kwnames ? PyTuple_GET_SIZE(call.kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(call.kwnames, k);
        // Keyword values follow the positional ones: for f(1, b=2, c=3) `nargs` is 1, `kwnames` is
        // (b, c) and the value of c is args[1 + 1].
        PyObject* value = call.args[nargs + static_cast<std::size_t>(k)];
        // Named as the caller spelled it (the text may have no UTF-8 form to go into a std::string).
        const auto unexpected = [&] {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", full_name().c_str(), key);
            return raised();
        };
        auto utf8 = utf8_view(key);
        if (!utf8) return error_of(utf8);
        if (!*utf8) return unexpected();
        const std::string_view name_k = **utf8;
        int pos = find(positional, name_k);
        // A positional-only name is not matched here, but may still name a keyword-only parameter
        // below.
        if (pos >= 0 && static_cast<std::size_t>(pos) >= positional_only) {
            if (out[static_cast<std::size_t>(pos)])
                return type_error(full_name() + " got multiple values for argument '" + std::string(name_k) + "'");
            out[static_cast<std::size_t>(pos)] = value;
            continue;
        }
        int kw = find(keyword_only, name_k);
        if (kw >= 0) {
            std::size_t at = positional.size() + static_cast<std::size_t>(kw);
            if (out[at])
                return type_error(full_name() + " got multiple values for argument '" + std::string(name_k) + "'");
            out[at] = value;
            continue;
        }
        if (pos >= 0) {
            // Collected rather than returned at once, so that one error lists them all; an
            // unexpected keyword anywhere in the call is still reported first.
            positional_only_given.push_back(name_k);
            continue;
        }
        return unexpected();
    }
    if (!positional_only_given.empty())
        return type_error(full_name() + " got some positional-only arguments passed as keyword arguments: " +
                          name_list(positional_only_given));

    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < required_positional; ++i)
        if (!out[i]) missing.push_back(positional[i]);
    // Missing keyword-only parameters are looked for only when no positional is missing, so one
    // error never mixes the two kinds.
    if (missing.empty()) {
        for (std::size_t i = 0; i < required_keyword_only; ++i)
            if (!out[positional.size() + i]) missing.push_back(keyword_only[i]);
        if (!missing.empty())
            return type_error(full_name() + " missing " + std::to_string(missing.size()) + " required keyword-only " +
                              (missing.size() == 1 ? "argument" : "arguments") + ": " + name_list(missing));
        return {};
    }
    return type_error(full_name() + " missing " + std::to_string(missing.size()) + " required positional " +
                      (missing.size() == 1 ? "argument" : "arguments") + ": " + name_list(missing));
}

PyResult<void> ArgSpec::parse_tuple(PyObject* args, PyObject* kwargs, std::span<PyObject*> out) const {
    // Lay the call out as a vector call: positional values, then keyword values named by a tuple.
    const Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
    const Py_ssize_t nkw = kwargs ? PyDict_GET_SIZE(kwargs) : 0;
    std::vector<PyObject*> values;
    values.reserve(static_cast<std::size_t>(nargs + nkw));
    for (Py_ssize_t i = 0; i < nargs; ++i) values.push_back(PyTuple_GET_ITEM(args, i));
    Ref kwnames;
    if (nkw > 0) {
        kwnames = Ref::steal(PyTuple_New(nkw));
        if (!kwnames) return raised();
        Py_ssize_t pos = 0;
        Py_ssize_t k = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // PyDict_Next lends its references while PyTuple_SET_ITEM takes one over, so the key
            // needs a reference of its own. Key and value are added in the same step, which keeps
            // name k in line with value nargs + k.
            Py_INCREF(key);
            PyTuple_SET_ITEM(kwnames.get(), k++, key);
            values.push_back(value);
        }
    }
    // The dict's values stay alive through `kwargs`, which outlives this call.
    return parse(FastArgs{values.data(), nargs, kwnames.get()}, out);
}

}  // namespace sarnel::glue
