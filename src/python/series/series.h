// The Series class: one named column over a shared row index. series.cpp holds the record's
// properties and truth value, indexers.cpp item access and the indexers, containers.cpp the plain
// Python containers, and interchange/series_numpy.cpp the NumPy export.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "python/classes.h"
#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::series {

// The record's row labels; a record without an index stands for a range over its column's rows.
SharedIndex index_of(const py::SeriesRecord& s);

// A record of the given rows of the source, in the given order: column and labels gathered (a range
// index becomes integer labels), the name copied.
py::SeriesRecord take_rows(const py::SeriesRecord& source, std::span<const std::uint64_t> positions);

// The rows a Python slice selects, resolved against the source's length by the interpreter's rules.
glue::PyResult<py::SeriesRecord> take_slice(const py::SeriesRecord& source, PyObject* slice);

// A bool series of the mask bytes (no missing cell) with the source's name and shared index.
py::SeriesRecord bool_series_from_mask(const py::SeriesRecord& source, std::vector<std::uint8_t> mask);

// A new Python Series owning the record.
glue::PyResult<glue::Ref> wrap(py::SeriesRecord record);
// The same for a result: its record wrapped, or its error.
glue::PyResult<glue::Ref> wrap_result(glue::PyResult<py::SeriesRecord> result);

}  // namespace sarnel::series
