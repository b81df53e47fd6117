// The module's classes. Each names itself and owns a registry that its method blocks join at load;
// the type object is built from them on first request (glue::PyClass).
//
// Adding members to a class, in the file of the operations they expose:
//
//     PyResult<Ref> head(PyObject* self, const glue::FastArgs& call) {
//         PyObject* args[1];
//         if (auto r = head_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));
//         glue::Holder receiver;
//         auto frame = DataFrame::extract_ref(self, receiver);   // extract_mut for writers
//         if (!frame) return std::unexpected(std::move(frame.error()));
//         auto n = glue::argument("n", glue::extract_i64(args[0]));
//         ...                                                     // a CoreError converts to PyErr
//     }
//     // A body that only reads the receiver: DataFrame::with_ref(self, body); one whose single
//     // argument `other` is of the same class: DataFrame::with_other(self, call, spec, body).
//     const PyMethodDef methods[] = {glue::method<head>("head", "head($self, n=5)\n--\n\n...")};
//     const PyType_Slot slots[] = {glue::slot<Py_mp_length, length>()};
//     glue::MethodBlock block{.methods = methods, .slots = slots};
//     const glue::Register registered{DataFrame::registry, block};
#pragma once

#include "python/glue/class.h"
#include "python/records.h"

namespace sarnel::py {

// Declares the C++ side of the module's Python classes. Each struct is only a tag with static
// members: it passes itself to glue::PyClass together with the record type that its Python objects
// hold, and through that base it gains calls such as extract_argument, which reaches the record in
// an object, and create_object, which wraps a new one. Method files attach their blocks to the
// registry during static initialisation, and this must be finished before the type object is first
// requested. NAType differs in that it derives from glue::BareClass and names no record.
struct DataFrame : glue::PyClass<DataFrame, DataFrameState> {
    // Also the first word of the signed docstring in classes.cpp. CPython recognises the signature
    // only if the text starts with the type's own name, so this must equal the part of spec_name
    // after its last dot.
    static constexpr const char* name = "DataFrame";
    // In a CPython type spec the part before the last dot becomes __module__ and the rest becomes
    // __name__, so a change here is visible from Python.
    static constexpr const char* spec_name = "builtins.DataFrame";
    // constinit guarantees that the registry is ready before any dynamic initialiser runs, so
    // glue::Register objects in different source files can join it in whatever order they are
    // constructed. inline makes all files that include this header share one registry instead of
    // each getting its own.
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// The record is built from a column, an optional name and a shared index, in that order, as the
// aggregate in probe_column_series shows.
struct Series : glue::PyClass<Series, SeriesRecord> {
    static constexpr const char* name = "Series";
    static constexpr const char* spec_name = "builtins.Series";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// Has a record type of its own, so a Row object is not accepted where DataFrame extraction expects
// a DataFrameState.
struct Row : glue::PyClass<Row, RowRecord> {
    static constexpr const char* name = "Row";
    static constexpr const char* spec_name = "builtins.Row";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// Besides DataFrame, the only class here whose class_doc adds a signature to its text.
struct Timestamp : glue::PyClass<Timestamp, TimestampValue> {
    static constexpr const char* name = "Timestamp";
    static constexpr const char* spec_name = "builtins.Timestamp";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct DatetimeAccessor : glue::PyClass<DatetimeAccessor, DatetimeAccessorRecord> {
    static constexpr const char* name = "DatetimeAccessor";
    static constexpr const char* spec_name = "builtins.DatetimeAccessor";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// The four frame indexers hold the same record type, FrameIndexer. What separates them is the tag
// given as first template argument: it gives each a distinct base, registry and Python type, so a
// method registered for one does not appear on the others.
struct DataFrameILoc : glue::PyClass<DataFrameILoc, FrameIndexer> {
    static constexpr const char* name = "DataFrameILoc";
    static constexpr const char* spec_name = "builtins.DataFrameILoc";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct DataFrameLoc : glue::PyClass<DataFrameLoc, FrameIndexer> {
    static constexpr const char* name = "DataFrameLoc";
    static constexpr const char* spec_name = "builtins.DataFrameLoc";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct DataFrameIat : glue::PyClass<DataFrameIat, FrameIndexer> {
    static constexpr const char* name = "DataFrameIat";
    static constexpr const char* spec_name = "builtins.DataFrameIat";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct DataFrameAt : glue::PyClass<DataFrameAt, FrameIndexer> {
    static constexpr const char* name = "DataFrameAt";
    static constexpr const char* spec_name = "builtins.DataFrameAt";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// SeriesILoc and SeriesLoc share SeriesIndexerRecord in the same way, so position or label lookup
// is decided by the class that a method block joins, not by the record's type.
struct SeriesILoc : glue::PyClass<SeriesILoc, SeriesIndexerRecord> {
    static constexpr const char* name = "SeriesILoc";
    static constexpr const char* spec_name = "builtins.SeriesILoc";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct SeriesLoc : glue::PyClass<SeriesLoc, SeriesIndexerRecord> {
    static constexpr const char* name = "SeriesLoc";
    static constexpr const char* spec_name = "builtins.SeriesLoc";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// The three Series aggregators each have their own record type, unlike the indexers.
struct Rolling : glue::PyClass<Rolling, RollingRecord> {
    static constexpr const char* name = "Rolling";
    static constexpr const char* spec_name = "builtins.Rolling";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct Expanding : glue::PyClass<Expanding, ExpandingRecord> {
    static constexpr const char* name = "Expanding";
    static constexpr const char* spec_name = "builtins.Expanding";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct Ewm : glue::PyClass<Ewm, EwmRecord> {
    static constexpr const char* name = "Ewm";
    static constexpr const char* spec_name = "builtins.Ewm";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// The frame aggregators are separate classes with separate records, so a method added to Rolling,
// Expanding or Ewm must be registered again for its frame counterpart.
struct RollingFrame : glue::PyClass<RollingFrame, RollingFrameRecord> {
    static constexpr const char* name = "RollingFrame";
    static constexpr const char* spec_name = "builtins.RollingFrame";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct ExpandingFrame : glue::PyClass<ExpandingFrame, ExpandingFrameRecord> {
    static constexpr const char* name = "ExpandingFrame";
    static constexpr const char* spec_name = "builtins.ExpandingFrame";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

struct EwmFrame : glue::PyClass<EwmFrame, EwmFrameRecord> {
    static constexpr const char* name = "EwmFrame";
    static constexpr const char* spec_name = "builtins.EwmFrame";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// Its registry also receives the test hooks of convert_probe.cpp, which have nothing to do with
// sampling periods.
struct TimeFrame : glue::PyClass<TimeFrame, TimeFrameValue> {
    static constexpr const char* name = "TimeFrame";
    static constexpr const char* spec_name = "builtins.TimeFrame";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

// Objects of this class carry no C++ record, so there is nothing to extract from them; the object
// itself is the whole value.
struct NAType : glue::BareClass<NAType> {
    static constexpr const char* name = "NAType";
    // The module prefix differs from that of the other classes, and so does the __module__ that
    // Python derives from it.
    static constexpr const char* spec_name = "sarnel_rs.NAType";
    static constinit inline glue::ClassRegistry registry{};
    static glue::PyResult<const char*> class_doc();
};

}  // namespace sarnel::py
