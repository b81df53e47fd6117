#include "python/readers.h"

#include "python/glue/trampoline.h"

namespace sarnel::readers {

namespace {

using glue::PyResult;
using glue::Ref;

constexpr std::string_view read_csv_params[] = {"path",      "sep",             "delimiter", "header",   "parse_dates",
                                                "index_col", "na_values", "keep_default_na", "tz",        "date_unit"};
constexpr glue::ArgSpec read_csv_spec{.name = "read_csv", .positional = read_csv_params, .required_positional = 1};

PyResult<Ref> read_csv(PyObject*, const glue::FastArgs& call) {
    PyObject* args[std::size(read_csv_params)];
    if (auto r = read_csv_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    return glue::not_implemented_error("read_csv is not available yet");
}

constexpr const char* READ_CSV_DOC =
    "read_csv(path, sep=None, delimiter=None, header=..., parse_dates=None, index_col=None, na_values=None, "
    "keep_default_na=True, tz=None, date_unit=None)\n--\n\n"
    "Read a CSV file into a ``DataFrame``, inferring per-column dtypes.";

}  // namespace

const PyMethodDef& read_csv_def() {
    static const PyMethodDef def = glue::method<read_csv>("read_csv", READ_CSV_DOC);
    return def;
}

}  // namespace sarnel::readers
