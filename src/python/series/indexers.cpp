// Item access of a Series: s[key] (positions first, then labels), s[key] = value (masks and
// positions only), and the snapshot indexers behind loc/at and iloc/iat.
#include <optional>
#include <string>
#include <vector>

#include "python/classes.h"
#include "python/frame/selectors.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/interchange/convert.h"
#include "python/series/mask.h"
#include "python/series/series.h"

namespace sarnel::series {

namespace {

using glue::PyResult;
using glue::Ref;
using py::SeriesRecord;
using Mask = std::vector<std::uint8_t>;

// A bool series, a 1-D bool NumPy array, or a non-empty sequence of booleans as one byte (0 or 1)
// per item, read as the frame reads its masks; none for any other key. Masks apply by position: a
// mask series' index is never looked at.
PyResult<std::optional<Mask>> key_mask(PyObject* key) {
    auto mask = bool_mask_from_key(key);
    if (!mask) return error_of(mask);
    if (!*mask) return std::nullopt;
    return std::optional<Mask>(std::move((*mask)->bytes));
}

std::string mask_length_message(std::size_t mask_len, std::uint64_t n) {
    return "boolean mask length " + std::to_string(mask_len) + " != series length " + std::to_string(n);
}

std::vector<std::uint64_t> selected(const Mask& mask) {
    std::vector<std::uint64_t> rows;
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i] == 1) rows.push_back(i);
    return rows;
}

// The key as a signed 64-bit position; none (the failure cleared) when it is not an integer.
PyResult<std::optional<std::int64_t>> key_integer(PyObject* key) {
    auto v = glue::extract_i64(key);
    if (v) return std::optional<std::int64_t>(*v);
    if (!convert::is_trial_error(v.error())) return error_of(v);
    return std::nullopt;
}

PyResult<Ref> cell_at_label(const SeriesRecord& s, PyObject* key) {
    auto row = frame_selectors::label_position(key, *index_of(s));
    if (!row) return error_of(row);
    return convert::cell_to_numpy_scalar(s.column, *row);
}

// An integer key as the cell at that position, a slice as the rows it selects; none for any other key.
PyResult<std::optional<Ref>> cell_or_slice_at_position(const SeriesRecord& s, PyObject* key) {
    auto integer = key_integer(key);
    if (!integer) return error_of(integer);
    if (*integer) {
        auto row = frame_selectors::normalize_position(**integer, s.column.len());
        if (!row) return error_of(row);
        return std::optional<Ref>(convert::cell_to_numpy_scalar(s.column, *row));
    }
    if (Py_IS_TYPE(key, &PySlice_Type)) {
        auto sliced = take_slice(s, key);
        if (!sliced) return error_of(sliced);
        auto wrapped = wrap(std::move(*sliced));
        if (!wrapped) return error_of(wrapped);
        return std::optional<Ref>(std::move(*wrapped));
    }
    return std::nullopt;
}

PyResult<Ref> getitem(PyObject* self, PyObject* key) {
    glue::Holder receiver;
    auto record = py::Series::extract_ref(self, receiver);
    if (!record) return error_of(record);
    const SeriesRecord& s = **record;
    const std::uint64_t n = s.column.len();

    auto mask = key_mask(key);
    if (!mask) return error_of(mask);
    if (*mask) {
        if ((*mask)->size() != n) return glue::value_error(mask_length_message((*mask)->size(), n));
        return wrap(take_rows(s, selected(**mask)));
    }
    auto by_position = cell_or_slice_at_position(s, key);
    if (!by_position) return error_of(by_position);
    if (*by_position) return std::move(**by_position);
    return cell_at_label(s, key);
}

// The mask and the value are resolved under shared borrows first, so a key or value that reads this
// very series (s[s] = v) does not meet the exclusive borrow of the write.
PyResult<void> setitem(PyObject* self, PyObject* key, PyObject* value) {
    if (value == nullptr) return glue::not_implemented_error("can't delete item");
    std::uint64_t n = 0;
    DType dtype = DType::Float64;
    {
        glue::Holder receiver;
        auto record = py::Series::extract_ref(self, receiver);
        if (!record) return error_of(record);
        n = (*record)->column.len();
        dtype = (*record)->column.dtype();
    }
    std::vector<std::uint64_t> rows;
    auto mask = key_mask(key);
    if (!mask) return error_of(mask);
    if (*mask) {
        if ((*mask)->size() != n) return glue::value_error(mask_length_message((*mask)->size(), n));
        rows = selected(**mask);
    } else {
        auto integer = key_integer(key);
        if (!integer) return error_of(integer);
        if (!*integer) return glue::type_error("Series assignment takes a boolean mask or an integer position");
        auto row = frame_selectors::normalize_position(**integer, n);
        if (!row) return error_of(row);
        rows.push_back(*row);
    }
    std::optional<Column> cell;
    if (!rows.empty()) {
        auto made = frame_selectors::value_to_column(value, dtype);
        if (!made) return error_of(made);
        cell = std::move(*made);
    }

    glue::Holder receiver;
    auto record = py::Series::extract_mut(self, receiver);
    if (!record) return error_of(record);
    SeriesRecord& s = **record;
    if (s.column.len() != n) internal_error("Series assignment: the column changed length");
    if (!cell) {
        // Even an all-false mask gives the object a fresh column.
        s.column = s.column.slice(0, n);
        return {};
    }
    auto written = s.column.put(rows, *cell);
    if (!written) return std::unexpected(glue::to_exception(std::move(written.error())));
    s.column = std::move(*written);
    return {};
}

PyResult<Ref> loc_getitem(PyObject* self, PyObject* key) {
    glue::Holder holder;
    auto record = py::SeriesLoc::extract_ref(self, holder);
    if (!record) return error_of(record);
    const SeriesRecord& s = (*record)->series;
    if (!Py_IS_TYPE(key, &PySlice_Type)) return cell_at_label(s, key);

    const SharedIndex index = index_of(s);
    auto bounds = frame_selectors::label_slice_bounds(key, *index);
    if (!bounds) return error_of(bounds);
    const auto [begin, end] = index->slice_locs(bounds->first, bounds->second);
    std::vector<std::uint64_t> positions;
    for (std::uint64_t p = begin; p < end; ++p) positions.push_back(p);
    return wrap(take_rows(s, positions));
}

PyResult<Ref> iloc_getitem(PyObject* self, PyObject* key) {
    glue::Holder holder;
    auto record = py::SeriesILoc::extract_ref(self, holder);
    if (!record) return error_of(record);
    const SeriesRecord& s = (*record)->series;
    auto by_position = cell_or_slice_at_position(s, key);
    if (!by_position) return error_of(by_position);
    if (*by_position) return std::move(**by_position);
    return glue::index_error("iloc key must be an integer or slice");
}

const PyType_Slot series_slots[] = {glue::slot<Py_mp_subscript, getitem>(),
                                    glue::slot<Py_mp_ass_subscript, setitem>()};
glue::MethodBlock series_block{.slots = series_slots};
const glue::Register series_registered{py::Series::registry, series_block};

const PyType_Slot loc_slots[] = {glue::slot<Py_mp_subscript, loc_getitem>()};
glue::MethodBlock loc_block{.slots = loc_slots};
const glue::Register loc_registered{py::SeriesLoc::registry, loc_block};

const PyType_Slot iloc_slots[] = {glue::slot<Py_mp_subscript, iloc_getitem>()};
glue::MethodBlock iloc_block{.slots = iloc_slots};
const glue::Register iloc_registered{py::SeriesILoc::registry, iloc_block};

}  // namespace

}  // namespace sarnel::series
