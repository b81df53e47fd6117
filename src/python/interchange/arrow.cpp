// The Arrow PyCapsule interface both ways: frames and series out as stream, array and schema
// capsules (and through pyarrow), and in from any object that speaks the protocol.
#include <cstring>
#include <memory>
#include <unordered_set>

#include "arrow/export.h"
#include "arrow/import.h"
#include "core/util/quote.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/glue/args.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/arrow.h"
#include "python/interchange/convert.h"

namespace sarnel::interchange {

using glue::PyResult;
using glue::Ref;

namespace {

// A capsule keeps the name pointer it is given without copying the text, so these names must
// outlive every capsule made with them; string literals do.
constexpr const char* kSchemaName = "arrow_schema";
constexpr const char* kArrayName = "arrow_array";
constexpr const char* kStreamName = "arrow_array_stream";

std::unexpected<glue::PyErr> c_data_error(const CoreError& err) {
    return glue::value_error("Arrow C-Data interface error: " + err.message());
}

// The pending error, or the interpreter's complaint that there was none.
std::unexpected<glue::PyErr> pending_or_system_error() {
    if (PyErr_Occurred()) return glue::raised();
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return glue::raised();
}

PyResult<void> expect_capsule(PyObject* obj, const char* expected) {
    // Null means either a failed call or a capsule without a name, and only the pending error
    // tells them apart. An unnamed capsule is refused below with "got None".
    const char* name = PyCapsule_GetName(obj);
    if (name == nullptr && PyErr_Occurred()) return glue::raised();
    if (name != nullptr && std::strcmp(name, expected) == 0) return {};
    const std::string found = name == nullptr ? "None" : "Some(" + util::quoted(name) + ")";
    return glue::value_error(std::string("expected an Arrow '") + expected + "' capsule, got " + found);
}

// Runs before expect_capsule, so that an object of another type gives a TypeError naming that type
// instead of the error PyCapsule_GetName would raise.
PyResult<void> exact_capsule(PyObject* obj) {
    if (PyCapsule_CheckExact(obj)) return {};
    return glue::type_error("'" + glue::type_qualname(obj) + "' object cannot be converted to 'PyCapsule'");
}

// Capsule destructors: release a struct no consumer took, then free it.
template <class S>
void destroy_struct(PyObject* capsule) noexcept {
    // PyCapsule_GetPointer demands the name the capsule carries, so asking the capsule for it lets
    // one destructor serve schemas, arrays and streams.
    const char* name = PyCapsule_GetName(capsule);
    auto* s = static_cast<S*>(PyCapsule_GetPointer(capsule, name));
    if (s == nullptr) {
        // A destructor has no way to report failure, and an error left pending would surface in
        // unrelated code.
        PyErr_Clear();
        return;
    }
    // A consumer that moved the contents out has set `release` to null; then only the heap struct
    // itself is freed, matching the make_unique in struct_capsule.
    if (s->release != nullptr) s->release(s);
    delete s;
}

// Takes over what `value` owns: on success the capsule's destructor releases it, and when the
// capsule cannot be made it is released here. A caller must therefore not release its own copy
// after the call.
template <class S>
PyResult<Ref> struct_capsule(S value, const char* name) {
    auto owned = std::make_unique<S>(value);
    Ref capsule = Ref::steal(PyCapsule_New(owned.get(), name, &destroy_struct<S>));
    if (!capsule) {
        if (owned->release != nullptr) owned->release(owned.get());
        return pending_or_system_error();
    }
    // From here the capsule owns the heap struct; keeping it in the unique_ptr as well would free
    // it twice.
    owned.release();
    return capsule;
}

// ---- export ----

constexpr std::string_view requested_params[] = {"requested_schema"};
constexpr glue::ArgSpec stream_spec{.class_name = "DataFrame", .name = "__arrow_c_stream__", .positional = requested_params};

PyResult<Ref> frame_c_stream(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    // The requested schema is parsed only so that a wrong call is refused; its value is not used
    // afterwards.
    if (auto r = stream_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto state = py::DataFrame::extract_ref(self, receiver);
    if (!state) return std::unexpected(std::move(state.error()));
    // Checked before anything is exported, so a refusal here has no stream to release.
    if (auto r = frame::check_not_stale(**state); !r) return std::unexpected(std::move(r.error()));
    // Kept in a local because the names and columns passed to the export are read through it.
    const frame::VisibleFrame visible = frame::visible_frame(**state);
    auto stream = arrow::export_stream(visible->names(), visible->columns());
    if (!stream) return c_data_error(stream.error());
    return struct_capsule(*stream, kStreamName);
}

constexpr glue::ArgSpec array_spec{.class_name = "Series", .name = "__arrow_c_array__", .positional = requested_params};

PyResult<Ref> series_c_array(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = array_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    glue::Holder receiver;
    auto s = py::Series::extract_ref(self, receiver);
    if (!s) return std::unexpected(std::move(s.error()));
    // No capsule owns this array yet, so a failure to make the schema capsule must release it by
    // hand.
    ArrowArray array = arrow::export_array((*s)->column);
    auto schema = struct_capsule(arrow::export_schema((*s)->column), kSchemaName);
    if (!schema) {
        array.release(&array);
        return std::unexpected(std::move(schema.error()));
    }
    auto array_capsule = struct_capsule(array, kArrayName);
    // No release here: struct_capsule has already disposed of the array on failure, and the
    // schema's capsule frees the schema as it is dropped.
    if (!array_capsule) return array_capsule;
    // The tuple takes its own references, so both Refs still drop theirs. If packing fails, that
    // drop destroys the capsules and releases both structs. The order, schema then array, is the
    // one c_array_column expects.
    Ref pair = Ref::steal(PyTuple_Pack(2, schema->get(), array_capsule->get()));
    if (!pair) return pending_or_system_error();
    return pair;
}

// Exports the type alone, so no array is made that would need releasing.
PyResult<Ref> series_c_schema(PyObject* self) {
    glue::Holder receiver;
    auto s = py::Series::extract_ref(self, receiver);
    if (!s) return std::unexpected(std::move(s.error()));
    return struct_capsule(arrow::export_schema((*s)->column), kSchemaName);
}

template <class C>
PyResult<Ref> to_pyarrow(PyObject* self, const char* function) {
    // Tested first, so a wrong receiver is refused even where pyarrow is not installed.
    if (!C::is_instance(self)) return glue::conversion_error(self, C::name);
    Ref pyarrow = Ref::steal(PyImport_ImportModule("pyarrow"));
    if (!pyarrow) return glue::raised();
    // pyarrow receives the object itself, not its data, and fetches the data by calling back into
    // the capsule methods above.
    return convert::call_method(pyarrow.get(), function, {self});
}

PyResult<Ref> frame_to_arrow(PyObject* self) { return to_pyarrow<py::DataFrame>(self, "table"); }
PyResult<Ref> series_to_arrow(PyObject* self) { return to_pyarrow<py::Series>(self, "array"); }

// ---- import ----

constexpr std::string_view from_arrow_frame_params[] = {"data"};
constexpr glue::ArgSpec from_arrow_frame_spec{
    .class_name = "DataFrame", .name = "from_arrow", .positional = from_arrow_frame_params, .required_positional = 1};

PyResult<Ref> frame_from_arrow(PyObject*, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = from_arrow_frame_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    // This reference must last until the import is done, because the stream pointer taken below
    // points to a struct the capsule owns.
    auto capsule = convert::call_method(args[0], "__arrow_c_stream__");
    if (!capsule) return capsule;
    // The type is tested before the name, and both before the pointer is cast: the name is the
    // only evidence that it points to an ArrowArrayStream.
    if (auto r = exact_capsule(capsule->get()); !r) return std::unexpected(std::move(r.error()));
    if (auto r = expect_capsule(capsule->get(), kStreamName); !r) return std::unexpected(std::move(r.error()));
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule->get(), PyCapsule_GetName(capsule->get())));
    if (stream == nullptr) return glue::raised();
    auto table = arrow::import_stream(stream);
    if (!table) return c_data_error(table.error());
    // The set holds views into `table->names`, so the names must not be moved or changed until the
    // loop is over.
    std::unordered_set<std::string_view> seen;
    for (const auto& name : table->names) {
        // insert reports false for a name already present: with the names a, b, a the third insert
        // fails and the message quotes "a".
        if (!seen.insert(name).second) {
            return glue::value_error("Arrow stream gives the column name \"" + name + "\" twice; rename one of them");
        }
    }
    // The names and columns are moved out, so `table` must not be read after this.
    auto made = Frame::create(std::move(table->names), std::move(table->columns));
    if (!made) return std::unexpected(glue::to_exception(std::move(made.error())));
    return py::DataFrame::create_object(frame::derived(std::move(*made)));
}

constexpr std::string_view from_arrow_series_params[] = {"data", "name"};
constexpr glue::ArgSpec from_arrow_series_spec{
    .class_name = "Series", .name = "from_arrow", .positional = from_arrow_series_params, .required_positional = 1};

}  // namespace

// Failures come on two levels. The outer one is a Python exception ready to raise: a failed call,
// a wrong tuple or capsule, or a released schema. The inner one is a core error from the import
// itself, left for the caller to word, so a caller has to test both.
PyResult<Result<Column>> c_array_column(PyObject* obj, std::string_view name) {
    auto pair = convert::call_method(obj, "__arrow_c_array__");
    if (!pair) return glue::error_of(pair);
    if (!PyTuple_Check(pair->get())) {
        return glue::type_error("'" + glue::type_qualname(pair->get()) + "' object cannot be converted to 'PyTuple'");
    }
    // PyTuple_GET_SIZE and PyTuple_GET_ITEM check nothing themselves, so the tuple test must come
    // before this and the length test before the items are read. A tuple of three ends in "but got
    // tuple of length 3".
    if (PyTuple_GET_SIZE(pair->get()) != 2) {
        return glue::value_error("expected tuple of length 2, but got tuple of length " +
                                 std::to_string(PyTuple_GET_SIZE(pair->get())));
    }
    // Both items are borrowed from the tuple, so `pair` has to stay alive until the import
    // returns.
    PyObject* schema_capsule = PyTuple_GET_ITEM(pair->get(), 0);
    PyObject* array_capsule = PyTuple_GET_ITEM(pair->get(), 1);
    if (auto r = exact_capsule(schema_capsule); !r) return std::unexpected(std::move(r.error()));
    if (auto r = exact_capsule(array_capsule); !r) return std::unexpected(std::move(r.error()));
    if (auto r = expect_capsule(schema_capsule, kSchemaName); !r) return std::unexpected(std::move(r.error()));
    if (auto r = expect_capsule(array_capsule, kArrayName); !r) return std::unexpected(std::move(r.error()));
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(schema_capsule, PyCapsule_GetName(schema_capsule)));
    auto* array = static_cast<ArrowArray*>(PyCapsule_GetPointer(array_capsule, PyCapsule_GetName(array_capsule)));
    if (schema == nullptr || array == nullptr) return glue::raised();
    // A null `release` marks a struct whose contents were already taken, so the schema can no
    // longer describe the array.
    if (schema->release == nullptr) {
        if (array->release != nullptr) {
            // The contents are moved to a local copy and the source is zeroed before releasing.
            // The producer's capsule then sees a null `release` and does not release the same
            // array again.
            ArrowArray moved = *array;
            std::memset(array, 0, sizeof(ArrowArray));
            moved.release(&moved);
        }
        return c_data_error(CoreError::value("Invalid argument error: the schema is released"));
    }
    return arrow::import_c_data(array, *schema, name);
}

namespace {

PyResult<Ref> series_from_arrow(PyObject*, const glue::FastArgs& call) {
    PyObject* args[2];
    if (auto r = from_arrow_series_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
    std::optional<std::string> name;
    if (!glue::is_none(args[1])) {
        // A `name` that is not a string gives a TypeError restated with the argument's name in
        // front.
        auto text = glue::argument("name", glue::extract_str(args[1]));
        if (!text) return std::unexpected(std::move(text.error()));
        name = std::string(*text);
    }
    // The import gets a view into `name`, so the string is moved into the record only afterwards.
    // Without a name the view is empty.
    auto imported = c_array_column(args[0], name ? std::string_view(*name) : std::string_view());
    if (!imported) return std::unexpected(std::move(imported.error()));
    auto& column = *imported;
    // The inner result: a core failure of the import gets the same "Arrow C-Data interface error"
    // prefix as a failed stream import.
    if (!column) return c_data_error(column.error());
    // Read before the record is built, because its first member moves the column away before the
    // index is made.
    const std::uint64_t rows = column->len();
    return py::Series::create_object(
        py::SeriesRecord{std::move(*column), std::move(name), std::make_shared<Index>(Index::range(rows))});
}

// The array needs no terminating entry: build_type copies the entries into its own table and adds
// one there. The names and docstrings are kept as pointers, which literals allow.
const PyMethodDef frame_methods[] = {
    glue::method<frame_c_stream>(
        "__arrow_c_stream__",
        "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"
        "Arrow PyCapsule stream protocol \xE2\x80\x94 exposes the whole frame to Arrow consumers\n"
        "(`pa.table(df)`, `pl.from_dataframe(df)`) as a single zero-copy `RecordBatch`.\n"
        "`requested_schema` is accepted and ignored (the native dtypes are exported)."),
    glue::method_noargs<frame_to_arrow>(
        "to_arrow", "to_arrow($self)\n--\n\nExport as a `pyarrow.Table` (zero-copy where dtypes match; requires pyarrow)."),
    glue::static_method<frame_from_arrow>(
        "from_arrow",
        "from_arrow(data)\n--\n\n"
        "Build a DataFrame from any object exposing the Arrow stream protocol\n"
        "(`__arrow_c_stream__`) \xE2\x80\x94 a pyarrow `Table`, a polars `DataFrame`, \xE2\x80\xA6 \xE2\x80\x94 zero-copy\n"
        "where dtypes match. The result carries a fresh `RangeIndex`."),
};
glue::MethodBlock frame_block{.methods = frame_methods};
// Registration happens while the library loads, ahead of the first request for the type.
// build_type walks the list once, so a block pushed after that would add nothing to the class.
const glue::Register frame_registered{py::DataFrame::registry, frame_block};

const PyMethodDef series_methods[] = {
    glue::method<series_c_array>(
        "__arrow_c_array__",
        "__arrow_c_array__($self, requested_schema=None)\n--\n\n"
        "Arrow PyCapsule array protocol \xE2\x80\x94 lets pyarrow / polars consume the series\n"
        "zero-copy (`pa.array(s)`, `pl.Series(s)`). Returns the `(schema, array)` capsule\n"
        "pair; `requested_schema` is accepted and ignored (we export the native dtype)."),
    glue::method_noargs<series_c_schema>(
        "__arrow_c_schema__",
        "__arrow_c_schema__($self)\n--\n\n"
        "Arrow PyCapsule schema protocol: a lone `arrow_schema` capsule (the column's\n"
        "dtype), so Arrow consumers can read the type without materialising the data."),
    glue::method_noargs<series_to_arrow>(
        "to_arrow", "to_arrow($self)\n--\n\nExport as a `pyarrow.Array` (zero-copy where dtypes match; requires pyarrow)."),
    glue::static_method<series_from_arrow>(
        "from_arrow",
        "from_arrow(data, name=None)\n--\n\n"
        "Build a Series from any object implementing the Arrow array protocol\n"
        "(`__arrow_c_array__`) \xE2\x80\x94 a pyarrow `Array`, a polars `Series`, \xE2\x80\xA6 \xE2\x80\x94 zero-copy where\n"
        "the dtypes line up. The result carries a fresh `RangeIndex`; `name` labels it."),
};
// Not const, because registering writes the block's `next` link. For the same reason a block can
// belong to one registry only and must live as long as that list is read.
glue::MethodBlock series_block{.methods = series_methods};
const glue::Register series_registered{py::Series::registry, series_block};

}  // namespace

}  // namespace sarnel::interchange
