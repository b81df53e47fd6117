// A private hook for the Python tests of bounded frames: which directives count the restart rows of
// their window sums from the first row a frame has held.
#include "directive/cache.h"
#include "directive/windowed_forms.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/test_hooks/probe_hook.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

constexpr std::string_view directive_param[] = {"directive"};

// _probe_recursion_free(directive): whether no command of the directive has a recursive part.
constexpr auto recursion_free_spec = probe::spec("_probe_recursion_free", directive_param);
PyResult<Ref> recursion_free(PyObject*, PyObject* directive_arg) {
    auto text = glue::extract_str(directive_arg);
    if (!text) return error_of(text);
    auto tree = parser::parse_cached(*text);
    if (!tree) return std::unexpected(glue::to_directive_exception(std::move(tree.error())));
    const bool free = windowed::recursion_free(Frame(), **tree);
    return Ref::borrow(free ? Py_True : Py_False);
}

const PyMethodDef methods[] = {
    probe::method<recursion_free_spec, recursion_free>(
        "_probe_recursion_free($self, directive)\n--\n\nTest hook: no command of the directive is recursive."),
};
glue::MethodBlock block{.methods = methods};
const glue::Register registered{TimeFrame::registry, block};

}  // namespace

}  // namespace sarnel::py
