// Building DataFrame states: the constructor's body and the index zone tag used by the pandas import.
#pragma once

#include <string_view>

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame_construct {

// The constructor's options, each borrowed and null (or None) when not given.
struct ConstructOptions {
    PyObject* columns = nullptr;
    PyObject* index = nullptr;
    PyObject* time_frame = nullptr;
    PyObject* cumulators = nullptr;
    PyObject* dtype = nullptr;
    PyObject* window = nullptr;
    PyObject* max_lookback = nullptr;
};

// DataFrame(data, ...): a dict of column name -> values, each converted in order, over an unnamed
// range index.
glue::PyResult<py::DataFrameState> construct(PyObject* data, const ConstructOptions& options = {});

// A new state whose Datetime index shows its instants in the zone named by the text; the instants
// stay as they are.
glue::PyResult<py::DataFrameState> with_index_zone(const py::DataFrameState& state, std::string_view zone_text);

}  // namespace sarnel::frame_construct
