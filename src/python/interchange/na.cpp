// NAType and its one instance, NA.
#include "python/interchange/scalar.h"

#include "python/classes.h"
#include "python/glue/trampoline.h"

namespace sarnel::scalar {

using glue::PyResult;
using glue::Ref;

namespace {

PyObject* na_cell = nullptr;

void init_na() {
    auto made = py::NAType::create_object();
    if (!made) {
        std::move(made.error()).restore();
        glue::fatal("create sarnel.NA");
    }
    na_cell = made->release();
}

PyResult<Ref> na_repr(PyObject* self) {
    glue::Holder holder;
    if (auto r = py::NAType::extract_ref(self, holder); !r) return std::unexpected(std::move(r.error()));
    return Ref::steal(PyUnicode_FromString("<NA>"));
}

PyResult<bool> na_bool(PyObject* self) {
    glue::Holder holder;
    if (auto r = py::NAType::extract_ref(self, holder); !r) return std::unexpected(std::move(r.error()));
    return glue::type_error("boolean value of sarnel.NA is ambiguous");
}

// The module's attribute name: pickle and copy give back the one instance instead of asking for a
// constructor that NAType does not have.
PyResult<Ref> na_reduce(PyObject* self) {
    glue::Holder holder;
    if (auto r = py::NAType::extract_ref(self, holder); !r) return std::unexpected(std::move(r.error()));
    return Ref::steal(PyUnicode_FromString("NA"));
}

const PyMethodDef na_methods[] = {
    glue::method_noargs<na_reduce>("__reduce__", "__reduce__($self, /)\n--\n\nThe name of the singleton."),
};

const PyType_Slot na_slots[] = {
    glue::slot<Py_tp_repr, na_repr>(),
    glue::slot<Py_nb_bool, na_bool>(),
};
glue::MethodBlock na_block{.methods = na_methods, .slots = na_slots};
const glue::Register na_registered{py::NAType::registry, na_block};

}  // namespace

Ref na() {
    if (!na_cell) init_na();
    return Ref::borrow(na_cell);
}

}  // namespace sarnel::scalar
