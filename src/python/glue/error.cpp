/*
 * Carries Python errors through C++ as values and gives them back to the interpreter. A PyErr is
 * either lazy, a type function plus a text, or already an exception object in `raised_`, which is
 * looked at first. `restore` makes the error pending, `fetch` takes the pending one out, and
 * `into_object` runs the two in turn to make an object of a lazy error. CoreError values enter
 * through three mappings that differ only in the exception type they choose.
 */
#include "python/glue/error.h"

#include "python/lib.h"

namespace sarnel::glue {

namespace {

// A PyErr keeps one of these functions instead of a type object, so the type is looked up only
// when the error is raised or compared.
PyObject* type_error_type() { return PyExc_TypeError; }
PyObject* value_error_type() { return PyExc_ValueError; }
PyObject* key_error_type() { return PyExc_KeyError; }
PyObject* index_error_type() { return PyExc_IndexError; }
PyObject* runtime_error_type() { return PyExc_RuntimeError; }
PyObject* overflow_error_type() { return PyExc_OverflowError; }
PyObject* not_implemented_type() { return PyExc_NotImplementedError; }
PyObject* attribute_error_type() { return PyExc_AttributeError; }
PyObject* system_error_type() { return PyExc_SystemError; }

// The three steps of every mapping, from the most specific entry point down to the generic one.
PyErr::TypeFn generic_type(CoreError::Kind kind) {
    switch (kind) {
        case CoreError::ColumnNotFound: return key_error_type;
        case CoreError::Type: return type_error_type;
        case CoreError::Shape:
        case CoreError::Value:
        case CoreError::DirectiveSyntax: return value_error_type;
    }
    return value_error_type;
}

PyErr::TypeFn directive_value_type(CoreError::Kind kind) {
    // Type, Shape and DirectiveSyntax errors fall through to the generic mapping; an unknown
    // column, a KeyError there, becomes the directive value error here.
    if (kind == CoreError::ColumnNotFound || kind == CoreError::Value) return lib::directive_value_error_type;
    return generic_type(kind);
}

PyErr::TypeFn directive_type(CoreError::Kind kind) {
    if (kind == CoreError::DirectiveSyntax) return lib::directive_syntax_error_type;
    return directive_value_type(kind);
}

// The text a mapped error carries: the message, or the formatted column-not-found text.
std::string mapped_text(CoreError& err) {
    if (err.kind == CoreError::ColumnNotFound) return err.message();
    return std::move(err.text);
}

std::string str_of(PyObject* obj) {
    Ref s = Ref::steal(PyObject_Str(obj));
    if (!s) {
        // The caller is only after a text, so a failing __str__ must not leave its own exception
        // pending.
        PyErr_Clear();
        return "<exception str() failed>";
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(s.get(), &size);
    if (!utf8) {
        PyErr_Clear();
        return "<exception str() failed>";
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

PyErr::PyErr(CoreError err) : PyErr(to_exception(std::move(err))) {}

PyErr PyErr::fetch() noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    PyObject* exc = PyErr_GetRaisedException();
#else
    PyObject* type = nullptr;
    PyObject* exc = nullptr;
    PyObject* tb = nullptr;
    PyErr_Fetch(&type, &exc, &tb);
    // The fetched triple may still hold a bare type and an unbuilt value; normalizing makes `exc`
    // a real exception instance, and attaching the traceback keeps it once `tb` is dropped.
    if (type) {
        PyErr_NormalizeException(&type, &exc, &tb);
        if (tb && exc) PyException_SetTraceback(exc, tb);
    }
    Py_XDECREF(type);
    Py_XDECREF(tb);
#endif
    if (!exc) return PyErr(system_error_type, "attempted to fetch exception but none was set");
    return from_object(Ref::steal(exc));
}

PyErr PyErr::from_object(Ref exc) noexcept {
    // With `exc` held, `restore`, `is_exactly` and `text` read `raised_` first and do not call the
    // null type function.
    PyErr err(nullptr, std::string());
    err.raised_ = std::move(exc);
    return err;
}

PyErr PyErr::with_cause(TypeFn type, std::string text, PyErr cause) {
    Ref cause_obj = std::move(cause).into_object();
    Ref exc = std::move(PyErr(type, std::move(text))).into_object();
    // PyException_SetCause takes over the reference, hence the release.
    if (exc && cause_obj) PyException_SetCause(exc.get(), cause_obj.release());
    return from_object(std::move(exc));
}

void PyErr::restore() && {
    if (raised_) {
        PyObject* exc = raised_.release();
#if PY_VERSION_HEX >= 0x030C0000
        PyErr_SetRaisedException(exc);
#else
        // PyErr_Restore takes over all three references: the type's is added here, the exception's
        // came from `raised_`, and PyException_GetTraceback returns a new one or null.
        PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exc));
        Py_INCREF(type);
        PyErr_Restore(type, exc, PyException_GetTraceback(exc));
#endif
        return;
    }
    PyObject* type = type_();
    if (!type) return;  // making the module's own type failed; that error is pending
    Ref text = Ref::steal(str_of_bytes(text_));
    if (!text) return;  // out of memory; that error is pending
    PyErr_SetObject(type, text.get());
}

Ref PyErr::into_object() && {
    if (raised_) return std::move(raised_);
    // A lazy error has to pass through the interpreter's pending slot to become an object. If
    // making its type or text fails, that failure is what `fetch` returns.
    std::move(*this).restore();
    PyErr taken = fetch();
    return std::move(taken.raised_);
}

bool PyErr::is_exactly(PyObject* type) const {
    // Identity, not isinstance: a subclass of `type` does not match.
    if (raised_) return reinterpret_cast<PyObject*>(Py_TYPE(raised_.get())) == type;
    return type_() == type;
}

std::string PyErr::text() const {
    if (raised_) return str_of(raised_.get());
    return text_;
}

std::unexpected<PyErr> type_error(std::string text) { return std::unexpected<PyErr>(PyErr(type_error_type, std::move(text))); }
std::unexpected<PyErr> value_error(std::string text) { return std::unexpected<PyErr>(PyErr(value_error_type, std::move(text))); }
std::unexpected<PyErr> key_error(std::string text) { return std::unexpected<PyErr>(PyErr(key_error_type, std::move(text))); }
std::unexpected<PyErr> index_error(std::string text) { return std::unexpected<PyErr>(PyErr(index_error_type, std::move(text))); }
std::unexpected<PyErr> runtime_error(std::string text) { return std::unexpected<PyErr>(PyErr(runtime_error_type, std::move(text))); }
std::unexpected<PyErr> overflow_error(std::string text) { return std::unexpected<PyErr>(PyErr(overflow_error_type, std::move(text))); }
std::unexpected<PyErr> not_implemented_error(std::string text) {
    return std::unexpected<PyErr>(PyErr(not_implemented_type, std::move(text)));
}
std::unexpected<PyErr> attribute_error(std::string text) {
    return std::unexpected<PyErr>(PyErr(attribute_error_type, std::move(text)));
}
std::unexpected<PyErr> system_error(std::string text) { return std::unexpected<PyErr>(PyErr(system_error_type, std::move(text))); }

PyErr to_exception(CoreError err) {
    PyErr::TypeFn type = generic_type(err.kind);
    return PyErr(type, mapped_text(err));
}

PyErr to_directive_value_exception(CoreError err) {
    PyErr::TypeFn type = directive_value_type(err.kind);
    return PyErr(type, mapped_text(err));
}

PyErr to_directive_exception(CoreError err) {
    PyErr::TypeFn type = directive_type(err.kind);
    return PyErr(type, mapped_text(err));
}

PyErr argument_error(std::string_view name, PyErr err) {
    // Other exceptions, subclasses of TypeError included, pass through unchanged.
    if (!err.is_exactly(PyExc_TypeError)) return err;
    // The text is read before `err` is moved from. For an argument `flag` given a str, the error
    // of extract_bool becomes "argument 'flag': 'str' object cannot be converted to 'PyBool'".
    std::string text = "argument '" + std::string(name) + "': " + err.text();
    Ref first = std::move(err).into_object();
    // The new error replaces the first one, so a cause attached to that one is carried over or it
    // would be lost.
    Ref cause = first ? Ref::steal(PyException_GetCause(first.get())) : Ref();
    if (!cause) return PyErr(type_error_type, std::move(text));
    return PyErr::with_cause(type_error_type, std::move(text), PyErr::from_object(std::move(cause)));
}

PyObject* internal_error_type() noexcept {
    // Made once per process and kept for good: raisers may need it before the module body ran.
    static PyObject* type = nullptr;
    // A failed creation leaves `type` null with the error pending, and the next call tries again.
    if (!type) {
        // Deriving from BaseException keeps `except Exception` from catching it.
        type = PyErr_NewExceptionWithDoc("sarnel_rs.InternalError",
                                         "An internal invariant of sarnel_rs failed; this is a bug, not a usage error.",
                                         PyExc_BaseException, nullptr);
    }
    return type;
}

PyObject* str_of_bytes(std::string_view bytes) noexcept {
    // Bytes that are not UTF-8 come out as escapes, 0xff as \xff, so a decode error does not take
    // the place of the message.
    return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "backslashreplace");
}

void raise_internal(const char* what) noexcept {
    PyObject* type = internal_error_type();
    if (!type) return;
    Ref text = Ref::steal(str_of_bytes(what));
    if (text) PyErr_SetObject(type, text.get());
}

void fatal(const std::string& what) {
    // Prints and clears the pending exception first, so that its reason is not lost behind the
    // internal error.
    if (PyErr_Occurred()) PyErr_PrintEx(0);
    internal_error(what);
}

std::string type_qualname(PyObject* obj) {
    Ref name = Ref::steal(PyType_GetQualName(Py_TYPE(obj)));
    if (!name) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (!utf8) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace sarnel::glue
