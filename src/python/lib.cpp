// Module entry: creates the single-phase module sarnel_rs.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

PyModuleDef sarnel_module = {
    PyModuleDef_HEAD_INIT,
    "sarnel_rs",
    "The compiled module backing the `sarnel` package.",
    -1,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_sarnel_rs() {
    return PyModule_Create(&sarnel_module);
}
