// Building a DataFrame record: from a dict of columns or another frame, with its options applied in
// a fixed order (columns, index, dtype, window and margin, time frame).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "python/glue/error.h"
#include "python/records.h"

namespace sarnel::frame_construct {

// The `max_lookback` argument: a row count, or directives whose largest lookback is the margin.
struct LookbackBound {
    struct Count {
        std::uint64_t rows;
    };
    struct Directives {
        std::vector<std::string> texts;
    };
    std::variant<Count, Directives> value;
};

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

// DataFrame(data, ...): the options converted in parameter order, then applied in theirs (columns,
// index, dtype, window and margin, time frame). The record, or the first failed check's exception;
// nothing of the source is changed.
glue::PyResult<DataFrameState> construct(PyObject* data, const ConstructOptions& options = {});

// The TypeError for a `max_lookback` that is neither variant, from each variant's failure.
glue::PyErr lookback_bound_error(const glue::PyErr& count_error, const glue::PyErr& directives_error);

bool contains_nat(std::span<const std::int64_t> labels);
bool first_descending_pair(std::span<const std::int64_t> labels);

// A derived record whose DatetimeIndex carries the zone named by `zone` (instants unchanged).
glue::PyResult<DataFrameState> with_index_zone(const DataFrameState& df, std::string_view zone);
// The zone name of a zone-aware DatetimeIndex.
std::optional<std::string> index_zone_name(const Index& index);

// A sequence of str (a str itself refused).
glue::PyResult<std::vector<std::string>> extract_str_list(PyObject* obj);

}  // namespace sarnel::frame_construct
