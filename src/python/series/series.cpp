// The Series record's own surface: name, dtype, index, zone, shape, the indexer and accessor
// properties, the length and the truth value.
#include "python/series/series.h"

#include "core/column/dtype.h"
#include "core/frame.h"
#include "core/tz.h"
#include "python/classes.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/interchange/numpy.h"

namespace sarnel::series {

using glue::PyResult;
using glue::Ref;
using py::SeriesRecord;

// Builds and reads the record behind the Python Series class. The helpers at the top make new
// records from a column, a name and a shared index, and wrap turns a record into a Python object.
// The property getters reach the record through with_ref and convert one part of it, while length,
// truth and the zone methods extract it themselves. A record may have no index, so code that reads
// labels goes through index_of, which supplies a range. The tables near the end register these
// members with the class.
SharedIndex index_of(const SeriesRecord& s) {
    if (s.index) return s.index;
    // The range is built anew on each call and not stored in the record, so two calls on a record
    // without an index return distinct objects.
    return std::make_shared<Index>(Index::range(s.column.len()));
}

SeriesRecord take_rows(const SeriesRecord& source, std::span<const std::uint64_t> positions) {
    // The same positions gather the column and the labels, which keeps each value beside its own
    // label.
    return SeriesRecord{source.column.take(positions), source.name,
                        std::make_shared<Index>(index_of(source)->take(positions))};
}

PyResult<SeriesRecord> take_slice(const SeriesRecord& source, PyObject* slice) {
    Py_ssize_t start = 0, stop = 0, step = 0;
    // Unpacking can run Python code through `__index__` and raises on a zero step, so it may fail;
    // the adjustment after it cannot.
    if (PySlice_Unpack(slice, &start, &stop, &step) < 0) return glue::raised();
    // Clips start and stop to the column's length and gives the number of rows, zero for an empty
    // selection. On ten rows, 8:2:-3 gives start 8 and count 2, hence positions 8 and 5.
    const Py_ssize_t count = PySlice_AdjustIndices(static_cast<Py_ssize_t>(source.column.len()), &start, &stop, step);
    std::vector<std::uint64_t> positions;
    positions.reserve(static_cast<std::size_t>(count));
    // Stepped in unsigned arithmetic: the step taken after the last position, which can pass the
    // 64-bit range for a step near it, wraps harmlessly instead of overflowing.
    auto p = static_cast<std::uint64_t>(start);
    // The count ends the loop, not stop, so one loop serves both directions. A negative step
    // becomes a large unsigned number whose addition wraps: 8 plus (2^64 - 3) is 5.
    for (Py_ssize_t i = 0; i < count; ++i, p += static_cast<std::uint64_t>(step)) positions.push_back(p);
    return take_rows(source, positions);
}

// The mask needs one byte per source row, or the labels would not match. The index is passed on as
// it is: if null it stays null, and still stands for a range over as many rows.
SeriesRecord bool_series_from_mask(const SeriesRecord& source, std::vector<std::uint8_t> mask) {
    return SeriesRecord{Column::from_bool(std::move(mask)), source.name, source.index};
}

PyResult<Ref> wrap(SeriesRecord record) { return py::Series::create_object(std::move(record)); }

PyResult<Ref> wrap_result(PyResult<SeriesRecord> result) {
    if (!result) return error_of(result);
    return wrap(std::move(*result));
}

namespace {

PyResult<Ref> get_name(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // Tests whether a name is set, not what it says.
        if (!s.name) return Ref::borrow(Py_None);
        return convert::make_str(*s.name);
    });
}

PyResult<Ref> get_dtype(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return convert::make_str(dtype_name(s.column.dtype())); });
}

PyResult<Ref> get_index(PyObject* self) {
    // The pointer returned by index_of lives until the end of the full expression, so a range made
    // just for this call outlasts the conversion.
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return convert::index_to_numpy(*index_of(s)); });
}

PyResult<Ref> get_tz(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // Held in a local because labels points into it: for a record without an index, nothing
        // else owns the range made here.
        const SharedIndex index = index_of(s);
        const auto* labels = index->as<DatetimeLabels>();
        // None covers two cases: labels that are not datetimes, and datetimes without a zone.
        if (!labels || labels->tz.kind == TzKind::Naive) return Ref::borrow(Py_None);
        return convert::make_str(labels->tz.name());
    });
}

PyResult<Ref> get_shape(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // The parentheses in the format make a 1-tuple, where a bare K would give a plain integer.
        // K reads an unsigned long long from the variable arguments, so the cast must match it.
        Ref shape = Ref::steal(Py_BuildValue("(K)", static_cast<unsigned long long>(s.column.len())));
        if (!shape) return glue::raised();
        return shape;
    });
}

PyResult<Ref> get_loc(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return py::SeriesLoc::create_object({s}); });
}

PyResult<Ref> get_iloc(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return py::SeriesILoc::create_object({s}); });
}

PyResult<Ref> get_dt(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // The check runs when the property is read, before any accessor exists. As an attribute
        // error, it makes `hasattr(s, "dt")` false on other columns.
        if (s.column.kind() != ColumnKind::Datetime)
            return glue::attribute_error("Can only use .dt accessor with datetimelike values");
        return py::DatetimeAccessor::create_object({s});
    });
}

PyResult<Py_ssize_t> length(PyObject* self) {
    // Declared ahead of the record extracted with it, so it is destroyed after it.
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    const std::uint64_t n = (*record)->column.len();
    // Without this test a larger count could turn negative in the cast, and CPython takes a
    // negative length as an error.
    if (n > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return glue::overflow_error("series length does not fit a Python size");
    return static_cast<Py_ssize_t>(n);
}

// Only a one-row series has a truth value. A cell shown as NA (a cleared validity bit, NaT) has
// none either: its stored placeholder is no answer. A float NaN is a value and is true.
PyResult<bool> truth(PyObject* self) {
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    const Column& column = (*record)->column;
    // An empty series is refused like a longer one, and past this test row 0 exists for the reads
    // below.
    if (column.len() != 1) return glue::value_error("The truth value of a Series is ambiguous — use s.any() or s.all()");
    const bool is_float = column.kind() == ColumnKind::F64 || column.kind() == ColumnKind::F32;
    if (!is_float && !column.is_valid(0)) return glue::value_error("boolean value of NA is ambiguous");
    return column.truth_mask()[0] != 0;
}

// Both zone methods go through a one-column frame over the series' index, so the series and the
// frame share one set of zone rules. The column's buffers are shared, never copied.
template <Result<Frame> (Frame::*Convert)(TzSpec) const>
PyResult<Ref> zone_method(PyObject* self, const glue::FastArgs& call, const glue::ArgSpec& spec) {
    // One slot for the one parameter; tz is required in both specs, so the slot is filled once
    // parse succeeds.
    PyObject* args[1];
    if (auto r = spec.parse(call, args); !r) return error_of(r);
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    auto text = glue::argument("tz", glue::extract_str(args[0]));
    if (!text) return error_of(text);
    auto zone = tz::parse_zone(*text);
    // The core reports errors as C++ values; they become Python exceptions here and at the two
    // later steps that can fail.
    if (!zone) return std::unexpected(glue::to_exception(std::move(zone.error())));
    const SeriesRecord& s = **record;
    // The frame needs a column name, so an unnamed series lends it "values". That name never
    // reaches the result, which takes s.name again.
    auto frame = Frame::create({s.name.value_or("values")}, {s.column.clone()}, index_of(s)->clone());
    if (!frame) return std::unexpected(glue::to_exception(std::move(frame.error())));
    // Convert is a template argument, so each Python method gets its own instance, bound to
    // tz_localize or tz_convert at compile time.
    auto converted = ((*frame).*Convert)(*zone);
    if (!converted) return std::unexpected(glue::to_exception(std::move(converted.error())));
    // The index must come from the converted frame: the source's own labels still carry the old
    // zone state.
    return wrap(SeriesRecord{converted->columns()[0].clone(), s.name, converted->index_shared()});
}

constexpr std::string_view tz_params[] = {"tz"};
constexpr glue::ArgSpec tz_localize_spec{
    .class_name = "Series", .name = "tz_localize", .positional = tz_params, .required_positional = 1};
constexpr glue::ArgSpec tz_convert_spec{
    .class_name = "Series", .name = "tz_convert", .positional = tz_params, .required_positional = 1};

PyResult<Ref> tz_localize(PyObject* self, const glue::FastArgs& call) {
    return zone_method<&Frame::tz_localize>(self, call, tz_localize_spec);
}
PyResult<Ref> tz_convert(PyObject* self, const glue::FastArgs& call) {
    return zone_method<&Frame::tz_convert>(self, call, tz_convert_spec);
}

// CPython reads the signature before the `--` line into `__text_signature__` and shows the rest as
// the docstring, so that layout must stay; `$self` marks the bound receiver.
constexpr const char* TZ_LOCALIZE_DOC =
    "tz_localize($self, tz)\n--\n\n"
    "Anchor a NAIVE DatetimeIndex's wall-clock in `tz` (pandas `tz_localize`) — the Series-level mirror of "
    "`df.tz_localize` (F27).";
constexpr const char* TZ_CONVERT_DOC =
    "tz_convert($self, tz)\n--\n\n"
    "Restate an AWARE DatetimeIndex in another zone (pandas `tz_convert`) — the Series-level mirror of "
    "`df.tz_convert` (F27).";

constexpr const char* NAME_DOC = "The series name — the column it was drawn from, or ``None``.\n\nReturns:\n    str | None";
constexpr const char* DTYPE_DOC =
    "The dtype name (``'float64'``, ``'float32'``, ``'int64'``, ``'int32'``, ``'bool'``, ``'str'``, or "
    "``'datetime64[ns]'`` — never ``'object'``, which sarnel has no dtype for).\n\nReturns:\n    str";
constexpr const char* INDEX_DOC =
    "The row index shared with the parent frame, as a NumPy array (a ``datetime64[ns]`` array for a "
    "DatetimeIndex, an object array for a string index).\n\nReturns:\n    numpy.ndarray";
constexpr const char* TZ_DOC =
    "The DatetimeIndex timezone name, or `None` for a tz-naive / non-datetime index (mirrors `df.tz`).";
constexpr const char* SHAPE_DOC = "The shape as a 1-tuple `(len,)` (pandas `Series.shape`).";
constexpr const char* AT_DOC = "Scalar label accessor (pandas `at`): `s.at[label]` == `s.loc[label]`.";
constexpr const char* LOC_DOC =
    "Label-based accessor: ``s.loc[label]`` returns the value at an index label; ``s.loc[a:b]`` returns the "
    "(stop-inclusive) label slice. Read-only.\n\n"
    "    s.loc[20210104]                   # by integer label\n"
    "    s.loc['2021-01-04':'2021-02-01']  # inclusive datetime slice";
constexpr const char* IAT_DOC = "Scalar positional accessor (pandas `iat`): `s.iat[i]` == `s.iloc[i]`.";
constexpr const char* ILOC_DOC =
    "Positional (integer-location) accessor: ``s.iloc[i]`` returns the i-th value (negative indices count "
    "from the end); ``s.iloc[a:b]`` returns a sub-series. Read-only.\n\n"
    "    s.iloc[0]    # first value\n"
    "    s.iloc[-1]   # last value\n"
    "    s.iloc[1:4]  # a sub-series";
constexpr const char* DT_DOC =
    "The datetime accessor (pandas `Series.dt`): per-element calendar components / predicates / names / "
    "floor-ceil-round, on a `datetime64[ns]` Series only.";

// loc and at share one getter, as do iloc and iat, so each pair differs in its docstring alone.
const PyGetSetDef properties[] = {
    glue::property<get_name>("name", NAME_DOC),    glue::property<get_dtype>("dtype", DTYPE_DOC),
    glue::property<get_index>("index", INDEX_DOC), glue::property<get_tz>("tz", TZ_DOC),
    glue::property<get_shape>("shape", SHAPE_DOC), glue::property<get_loc>("loc", LOC_DOC),
    glue::property<get_loc>("at", AT_DOC),         glue::property<get_iloc>("iloc", ILOC_DOC),
    glue::property<get_iloc>("iat", IAT_DOC),      glue::property<get_dt>("dt", DT_DOC),
};
// Python asks nb_bool before the length when it tests truth. Without that slot, `if s:` would fall
// back to the length, and a series of many rows would count as true instead of raising.
const PyType_Slot slots[] = {glue::slot<Py_mp_length, length>(), glue::slot<Py_nb_bool, truth>()};
// CPython keeps pointers to these entries in the type's descriptors, so the tables need static
// storage.
const PyMethodDef methods[] = {
    glue::method<tz_localize>("tz_localize", TZ_LOCALIZE_DOC),
    glue::method<tz_convert>("tz_convert", TZ_CONVERT_DOC),
};
glue::MethodBlock block{.methods = methods, .properties = properties, .slots = slots};
// Registration happens in this object's constructor while statics are initialised. The block
// stands above it because statics in one source file are initialised in order.
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series
