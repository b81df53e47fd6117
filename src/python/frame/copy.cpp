// DataFrame.copy, exec, equals and get_column: a live fork of a frame, a one-off evaluation, value
// equality and a stored column read without refresh.
#include <string>

#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/numpy.h"
#include "python/interchange/owned_array.h"

namespace sarnel::frame {

using glue::PyResult;
using glue::Ref;

namespace {

// Works on the stored frame and not on its visible window, so the hidden margin rows come along
// and `window` and `retained_rows` keep their meaning in the fork. `derived` does the opposite and
// drops both. There is no staleness check, so a frame with stale cached columns can still be
// copied.
PyResult<Ref> copy(PyObject* self) {
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    const DataFrameState& df = **state;
    // The cumulation state is cloned separately, so that folding into the fork does not go through
    // the source's state. Designated initialisers must follow the member order of DataFrameState.
    DataFrameState fork{.window = df.window,
                        .retained_rows = df.retained_rows,
                        .tf_state = df.tf_state ? std::optional<TfState>(df.tf_state->clone()) : std::nullopt,
                        .frame = df.frame.clone(),
                        .continues_range = df.continues_range};
    return py::DataFrame::create_object(std::move(fork));
}

// The values of an evaluated column as an array: float64, bool and int64 results without missing
// cells hand their vector over when nothing else holds it; the rest convert as exports do.
PyResult<Ref> result_array(Column column) {
    // There are two ways to have no bitmap: a null pointer from `validity()`, or a pointer to an
    // empty handle. Both must be tested before the values count as complete.
    const SharedBitmap* bitmap = column.validity();
    const bool with_bitmap = bitmap != nullptr && *bitmap != nullptr;
    switch (column.kind()) {
        case ColumnKind::F64: {
            // The float case hands its values over without consulting `with_bitmap`; the two cases
            // below do consult it.
            auto& values = std::get<F64Data>(column.storage_mut()).values;
            // `column` is a by-value parameter, so the vector is moved out of a local that ends
            // with this call.
            return interchange::adopt_f64(std::move(values.make_mut()));
        }
        case ColumnKind::I64:
            // A plain integer array has no way to mark a missing cell, so a column with a bitmap
            // leaves the switch for the general conversion. Nothing has been moved out yet, so the
            // column is still whole there.
            if (with_bitmap) break;
            return interchange::adopt_i64(std::move(std::get<I64Data>(column.storage_mut()).values.make_mut()));
        case ColumnKind::Bool:
            if (with_bitmap) break;
            return interchange::adopt_bool(std::move(std::get<BoolData>(column.storage_mut()).values.make_mut()));
        default: break;
    }
    return convert::column_to_numpy(column);
}

constexpr std::string_view exec_params[] = {"directive"};
constexpr glue::ArgSpec exec_spec{.class_name = "DataFrame", .name = "exec", .positional = exec_params, .required_positional = 1};

// The evaluation gets the stored frame, margin rows included, and not the visible window. Parse
// failures and evaluation failures go through different converters, so they can surface as
// different exceptions.
PyResult<Ref> exec(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = exec_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto text = glue::argument("directive", glue::extract_str(args[0]));
    if (!text) return std::unexpected(std::move(text.error()));
    auto parsed = parser::parse_cached(*text);
    if (!parsed) return std::unexpected(glue::to_directive_exception(std::move(parsed.error())));
    SharedDirective tree = std::move(*parsed);
    auto values = exec::evaluate((*state)->frame, *tree);
    // Released before `values` is examined, so the success path and the error path both pass
    // through it.
    BoundDirective::release_shared(tree);
    if (!values) return std::unexpected(glue::to_directive_value_exception(std::move(values.error())));
    return result_array(std::move(*values));
}

constexpr std::string_view equals_params[] = {"other"};
constexpr glue::ArgSpec equals_spec{.class_name = "DataFrame", .name = "equals", .positional = equals_params, .required_positional = 1};

PyResult<Ref> equals(PyObject* self, const glue::FastArgs& call) {
    // Staleness is checked before either window is formed, the receiver first, so its error wins
    // when both are stale. Only visible rows are compared: two frames whose margins differ can
    // still be equal.
    const auto body = [](const DataFrameState& mine, const DataFrameState& other) -> PyResult<Ref> {
        if (auto r = check_not_stale(mine); !r) return std::unexpected(std::move(r.error()));
        if (auto r = check_not_stale(other); !r) return std::unexpected(std::move(r.error()));
        const VisibleFrame a = visible_frame(mine);
        const VisibleFrame b = visible_frame(other);
        return Ref::borrow(a->equals(b.get()) ? Py_True : Py_False);
    };
    return py::DataFrame::with_other(self, call, equals_spec, body);
}

constexpr std::string_view get_column_params[] = {"key"};
constexpr glue::ArgSpec get_column_spec{
    .class_name = "DataFrame", .name = "get_column", .positional = get_column_params, .required_positional = 1};

PyResult<Ref> get_column(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = get_column_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    auto key = glue::argument("key", glue::extract_str(args[0]));
    if (!key) return std::unexpected(std::move(key.error()));
    const DataFrameState& df = **state;
    // The key is looked up as a literal column name and is not parsed as a directive, so an
    // unknown one raises instead of being computed.
    auto pos = df.frame.column_position(*key);
    if (!pos) return std::unexpected(glue::to_exception(CoreError::column_not_found(std::string(*key))));
    Column column = df.frame.columns()[*pos].clone();
    // A stale cached column's tail past its final rows holds placeholders, never computed values.
    if (const ComputedEntry* entry = df.frame.computed().find(*key); entry && entry->valid_rows < column.len()) {
        // Taken before the slice, which changes `column.len()`. With 10 rows of which 7 are valid,
        // the tail is 3: the slice keeps rows 0 to 6 and three missing cells bring the length back
        // to 10.
        const std::uint64_t tail = column.len() - entry->valid_rows;
        column = column.slice(0, entry->valid_rows);
        column.push_missing(tail);
    }
    // The window cut comes last because `valid_rows` counts from the first stored row and
    // `column_as_series` expects a column of the full stored height.
    return py::Series::create_object(column_as_series(df, std::string(*key), std::move(column)));
}

constexpr const char* COPY_DOC =
    "copy($self)\n--\n\n"
    "A copy of the frame \xE2\x80\x94 preserving the cached directive columns / cursor and\n"
    "(for a tf-aware frame) the cumulation state, so the copy keeps folding.";

constexpr const char* EXEC_DOC =
    "exec($self, directive)\n--\n\n"
    "Evaluate an indicator directive and return its values as a NumPy array.\n\n"
    "A pure, stateless evaluation: it parses and computes the directive and leaves\n"
    "the frame untouched \xE2\x80\x94 no column is created, and no cache is read or written.\n"
    "Use ``df[directive]`` (and its ``to_numpy()``) for a cached, incrementally\n"
    "refreshed result.\n\n"
    "Args:\n"
    "    directive (str): the directive, e.g. 'macd', 'boll.upper:20' or 'close > open'.\n\n"
    "Usage: ``df.exec('ma:5')``\n\n"
    "Returns:\n"
    "    numpy.ndarray";

constexpr const char* EQUALS_DOC =
    "equals($self, other)\n--\n\n"
    "Value equality (same columns + index + values, `NaN == NaN`).";

constexpr const char* GET_COLUMN_DOC =
    "get_column($self, key)\n--\n\n"
    "Gets a column from the frame by name, as a Series.\n\n"
    "Args:\n"
    "    key (str): the column name.\n\n"
    "Returns:\n"
    "    Series";

const PyMethodDef methods[] = {
    glue::method_noargs<copy>("copy", COPY_DOC),
    glue::method<exec>("exec", EXEC_DOC),
    glue::method<equals>("equals", EQUALS_DOC),
    glue::method<get_column>("get_column", GET_COLUMN_DOC),
};
// Objects in one source file are initialised from top to bottom, so the block is built before
// `registered` passes it to the DataFrame registry.
glue::MethodBlock block{.methods = methods};
const glue::Register registered{py::DataFrame::registry, block};

}  // namespace

}  // namespace sarnel::frame
