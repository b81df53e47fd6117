/*
 * Turns the visible rows of a DataFrame into CSV text and hands it back as a Python str or writes
 * it to a file. `to_csv` converts its Python arguments first, then takes the visible rows as a
 * frame of their own, resolves the requested columns to positions in that frame and passes frame,
 * positions and options to the writer. Each step returns its error at once, so the order of the
 * steps decides which of several faults is reported.
 */
#include "python/frame/io.h"

#include <optional>

#include "io/csv_writer.h"
#include "io/format/float_text.h"
#include "python/classes.h"
#include "python/format.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"

namespace sarnel::frame_io {

using glue::PyResult;
using glue::Ref;

namespace {

// Same wording as `frame::STALE_MESSAGE`; change both together, or the same refusal will read
// differently depending on the call.
constexpr std::string_view STALE =
    "frame has stale computed (directive) columns after append; call fulfill() before a bulk or positional read";

// For an int given as `columns` the message reads: argument 'columns': 'int' object cannot be
// converted to 'Sequence'.
std::unexpected<glue::PyErr> not_converted(PyObject* obj, std::string_view name, const char* target) {
    return glue::type_error("argument '" + std::string(name) + "': '" + glue::type_qualname(obj) +
                            "' object cannot be converted to '" + target + "'");
}

}  // namespace

PyResult<std::string> extract_path(PyObject* obj, std::string_view name) {
    Ref fspath = Ref::steal(PyOS_FSPath(obj));
    if (!fspath) return std::unexpected(glue::argument_error(name, glue::PyErr::fetch()));
    // `PyOS_FSPath` takes str, bytes and objects with `__fspath__`, and may return bytes, which
    // are refused here.
    if (!PyUnicode_Check(fspath.get())) {
        return glue::type_error("argument '" + std::string(name) + "': expected a str path, not '" +
                                glue::type_qualname(fspath.get()) + "'");
    }
    // The operating system's encoding of the path (undecodable bytes kept as they were given).
    Ref encoded = Ref::steal(PyUnicode_EncodeFSDefault(fspath.get()));
    if (!encoded) return glue::raised();
    // Copied by length, because the buffer belongs to `encoded` and is gone once this returns.
    return std::string(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
}

PyResult<std::vector<std::string>> extract_str_list(PyObject* obj, std::string_view name) {
    // A str is itself a sequence, so without this test "close" would pass as the five names c, l,
    // o, s, e.
    if (PyUnicode_Check(obj)) {
        return glue::type_error("argument '" + std::string(name) + "': a str is not taken as a list of strings");
    }
    if (!PySequence_Check(obj)) return not_converted(obj, name, "Sequence");
    const Py_ssize_t n = PySequence_Size(obj);
    // A negative size means that the object's `__len__` raised; that exception is passed on under
    // the argument's name.
    if (n < 0) return std::unexpected(glue::argument_error(name, glue::PyErr::fetch()));
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    // The length is read once: a sequence that shrinks meanwhile fails at `PySequence_GetItem`,
    // and items added later are not read.
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(PySequence_GetItem(obj, i));
        if (!item) return std::unexpected(glue::argument_error(name, glue::PyErr::fetch()));
        auto text = glue::argument(name, glue::extract_str(item.get()));
        if (!text) return std::unexpected(std::move(text.error()));
        out.emplace_back(*text);
    }
    return out;
}

// The window keeps the last rows: height 10 and window 3 give the slice from 7 up to, not
// including, 10. Testing for a window at least as large as the height first keeps the unsigned
// subtraction from wrapping. A window of 0 gives an empty slice.
PyResult<Frame> visible_rows(const py::DataFrameState& state) {
    if (state.frame.has_stale_computed()) return glue::value_error(std::string(STALE));
    const std::uint64_t height = state.frame.height();
    if (!state.window || *state.window >= height) return state.frame.clone();
    return state.frame.slice_rows(height - *state.window, height);
}

// Positions follow the order of `names`, repeats included: b, a, b on a frame with columns a, b
// gives 1, 0, 1. The first unknown name ends the search with an error.
PyResult<std::vector<std::uint64_t>> resolve_column_names(const Frame& frame, const std::vector<std::string>& names) {
    std::vector<std::uint64_t> out;
    out.reserve(names.size());
    for (const auto& n : names) {
        auto pos = frame.column_position(n);
        if (!pos) return std::unexpected(glue::to_exception(CoreError::column_not_found(n)));
        out.push_back(*pos);
    }
    return out;
}

std::vector<std::uint64_t> all_columns(const Frame& frame) {
    std::vector<std::uint64_t> out(frame.width());
    for (std::uint64_t j = 0; j < out.size(); ++j) out[j] = j;
    return out;
}

namespace {

// The order here fixes the indexes into `args` in `to_csv`: `args[4]` is `na_rep`, for example.
constexpr std::string_view to_csv_params[] = {"path", "sep", "index", "header", "na_rep", "columns", "float_format"};
constexpr glue::ArgSpec to_csv_spec{.class_name = "DataFrame", .name = "to_csv", .positional = to_csv_params};

PyResult<Ref> to_csv(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[std::size(to_csv_params)];
    if (auto r = to_csv_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    // Holds the shared borrow until the call returns, so it also covers Python code run by the
    // conversions below, such as `__fspath__` or `__len__`.
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));

    std::optional<std::string> path;
    if (!glue::is_none(args[0])) {
        auto p = extract_path(args[0], "path");
        if (!p) return std::unexpected(std::move(p.error()));
        path = std::move(*p);
    }
    // An argument left out arrives as a null pointer and leaves the option at its default from
    // `CsvWriteOptions`.
    io::CsvWriteOptions options;
    if (args[1] != nullptr) {
        auto sep = glue::argument("sep", glue::extract_str(args[1]));
        if (!sep) return std::unexpected(std::move(sep.error()));
        options.sep = *sep;
    }
    for (auto [arg, name, slot] : {std::tuple{args[2], "index", &options.index}, std::tuple{args[3], "header", &options.header}}) {
        if (arg == nullptr) continue;
        auto b = glue::argument(name, glue::extract_bool(arg));
        if (!b) return std::unexpected(std::move(b.error()));
        *slot = *b;
    }
    if (args[4] != nullptr) {
        auto na = glue::argument("na_rep", glue::extract_str(args[4]));
        if (!na) return std::unexpected(std::move(na.error()));
        options.na_rep = *na;
    }
    // Unset means every column, whereas an empty list stays set and selects none.
    std::optional<std::vector<std::string>> columns;
    if (!glue::is_none(args[5])) {
        auto names = extract_str_list(args[5], "columns");
        if (!names) return std::unexpected(std::move(names.error()));
        columns = std::move(*names);
    }
    auto float_format = glue::optional_argument("float_format", args[6], glue::extract_str);
    if (!float_format) return std::unexpected(std::move(float_format.error()));

    // Stale columns are reported only after the conversions above, but ahead of a malformed float
    // format or an unknown column name.
    auto visible = visible_rows(**state);
    if (!visible) return std::unexpected(std::move(visible.error()));
    auto parsed = format::parse_float_format_arg(*float_format);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    options.float_format = *parsed;
    std::vector<std::uint64_t> positions;
    if (columns) {
        auto resolved = resolve_column_names(*visible, *columns);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        positions = std::move(*resolved);
    } else {
        positions = all_columns(*visible);
    }

    const io::CsvText text = io::write_csv(*visible, positions, options);
    if (!path) return convert::make_str(text.view());
    // The whole text exists before the file is written, so a bad argument or a stale frame leaves
    // the path untouched. A failed write surfaces as ValueError, not OSError.
    if (auto ok = io::write_text_file(*path, text.view()); !ok) return glue::value_error(std::move(ok.error().text));
    return Ref::borrow(Py_None);
}

// CPython reads the part before the `--` line as the signature, so its names must match
// `to_csv_params`. The defaults shown there are only text and set nothing.
constexpr const char* TO_CSV_DOC =
    "to_csv($self, path=None, sep=\",\", index=True, header=True, na_rep=\"\", columns=None, float_format=None)\n--\n\n"
    "Write the frame as CSV (pandas-subset).\n\n"
    "Without ``path`` the CSV string is returned; with it the text is written to that file and\n"
    "``None`` is returned. Datetime columns are written as formatted strings that ``read_csv``\n"
    "reads back.";

const PyMethodDef io_methods[] = {
    glue::method<to_csv>("to_csv", TO_CSV_DOC),
};
glue::MethodBlock io_block{.methods = io_methods};
// Constructing this namespace-scope object is what attaches the method block to DataFrame's
// registry.
const glue::Register io_registered{py::DataFrame::registry, io_block};

}  // namespace

}  // namespace sarnel::frame_io
