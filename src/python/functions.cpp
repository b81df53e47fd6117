// The module functions to_datetime, directive_stringify and directive_lookback. Their arguments are
// matched here; the bodies come with value conversion and the directive language.
#include "python/glue/trampoline.h"
#include "python/lib.h"

namespace sarnel::lib {

namespace {

using glue::PyResult;
using glue::Ref;

constexpr std::string_view to_datetime_params[] = {"obj", "unit", "format"};
constexpr glue::ArgSpec to_datetime_spec{.name = "to_datetime", .positional = to_datetime_params, .required_positional = 1};
constexpr std::string_view directive_params[] = {"directive"};
constexpr glue::ArgSpec stringify_spec{.name = "directive_stringify", .positional = directive_params, .required_positional = 1};
constexpr glue::ArgSpec lookback_spec{.name = "directive_lookback", .positional = directive_params, .required_positional = 1};

template <const glue::ArgSpec& Spec, std::size_t N>
PyResult<Ref> not_yet(PyObject*, const glue::FastArgs& call) {
    PyObject* args[N];
    if (auto r = Spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return glue::not_implemented_error(std::string(Spec.name) + " is not available yet");
}

constexpr const char* TO_DATETIME_DOC =
    "to_datetime(obj, unit=\"ns\", format=None)\n--\n\n"
    "Convert epoch numbers or datetime strings to a datetime `Series`, mirroring\n"
    "`pandas.to_datetime` (numeric epochs in `unit`, parsed strings, or a passthrough\n"
    "datetime input). Accepts a sarnel `Series`, a 1-D NumPy array, or a list.";

constexpr const char* DIRECTIVE_STRINGIFY_DOC =
    "directive_stringify(directive)\n--\n\n"
    "Get the canonical full name of a `directive` — the actual column name sarnel caches it\n"
    "under. The command name is lowercased and default arguments / series are dropped.\n"
    "\n"
    "Usage::\n"
    "\n"
    "    sarnel.directive_stringify('MACD:12,26')   # -> \"macd\"";

constexpr const char* DIRECTIVE_LOOKBACK_DOC =
    "directive_lookback(directive)\n--\n\n"
    "Get the lookback period of a `directive` — the minimum number of prior rows it needs\n"
    "before it can emit a (non-NaN) value.\n"
    "\n"
    "Usage::\n"
    "\n"
    "    sarnel.directive_lookback('boll:20')   # -> 19";

}  // namespace

const PyMethodDef& to_datetime_def() {
    static const PyMethodDef def = glue::method<not_yet<to_datetime_spec, 3>>("to_datetime", TO_DATETIME_DOC);
    return def;
}

const PyMethodDef& directive_stringify_def() {
    static const PyMethodDef def = glue::method<not_yet<stringify_spec, 1>>("directive_stringify", DIRECTIVE_STRINGIFY_DOC);
    return def;
}

const PyMethodDef& directive_lookback_def() {
    static const PyMethodDef def = glue::method<not_yet<lookback_spec, 1>>("directive_lookback", DIRECTIVE_LOOKBACK_DOC);
    return def;
}

}  // namespace sarnel::lib
