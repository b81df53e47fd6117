// Row runs and relabelling: head, tail, copy, rename, to_frame, reset_index and the monotonic
// properties.
#include "core/frame.h"
#include "core/util/int_math.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/frame/reshape.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"
#include "python/series/reshape.h"
#include "python/series/series.h"

namespace sarnel::series {

using glue::PyResult;
using glue::Ref;

// Column and labels are cut with the same bounds, so each row keeps its label; start 2 and end 5
// give three rows. The bounds are not checked here, so callers must clamp them first, as
// `head_tail` does.
SeriesRecord slice_rows(const SeriesRecord& series, std::uint64_t start, std::uint64_t end) {
    return SeriesRecord{series.column.slice(start, end), series.name,
                        std::make_shared<Index>(index_of(series)->slice(start, end))};
}

bool is_monotonic(const Column& column, bool increasing) {
    const std::uint64_t n = column.len();
    // One missing cell makes the answer false in both directions, and the loop below then never
    // has to compare one.
    if (column.null_count() != 0) return false;
    // Starting at 1 keeps `i - 1` from wrapping below zero. Columns of zero or one row skip the
    // loop and count as monotonic both ways.
    for (std::uint64_t i = 1; i < n; ++i) {
        const int c = column.compare_at(i - 1, i);
        // Equal neighbours compare as 0 and pass either test. [1, 2, 2] is increasing, and fails
        // as decreasing at its first pair; a constant column is both.
        if (increasing ? c > 0 : c < 0) return false;
    }
    return true;
}

namespace {

// Shared by `head` and `tail`, which differ only in the method name their argument errors show.
// None of the specs here sets a required count, so each argument may be left out.
constexpr std::string_view n_params[] = {"n"};
constexpr glue::ArgSpec head_spec{.class_name = "Series", .name = "head", .positional = n_params};
constexpr glue::ArgSpec tail_spec{.class_name = "Series", .name = "tail", .positional = n_params};
constexpr std::string_view name_params[] = {"name"};
constexpr glue::ArgSpec rename_spec{.class_name = "Series", .name = "rename", .positional = name_params};
constexpr glue::ArgSpec to_frame_spec{.class_name = "Series", .name = "to_frame", .positional = name_params};
constexpr std::string_view drop_params[] = {"drop"};
constexpr glue::ArgSpec reset_index_spec{.class_name = "Series", .name = "reset_index", .positional = drop_params};

// Python's slicing rule: head(n) = [:n], tail(n) = [-n:], for negative n too.
template <bool Head>
PyResult<Ref> head_tail(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = (Head ? head_spec : tail_spec).parse(call, args); !r) return error_of(r);
    // Read as a signed 64-bit integer, because a negative count has its own meaning below.
    auto count = glue::argument_or<std::int64_t>("n", args[0], 5, glue::extract_i64);
    if (!count) return error_of(count);
    return py::Series::with_ref(self, [n = *count](const SeriesRecord& s) {
        // The magnitude is unsigned, so even the smallest int64, whose magnitude 2^63 does not fit
        // in an int64, is handled without overflow.
        const std::uint64_t len = s.column.len(), mag = util::unsigned_magnitude(n);
        // With 10 rows, head(3) ends at row 3, head(-3) at 10 - 3 = 7, and head(-12) at 0. Testing
        // `mag >= len` first keeps the unsigned subtraction from wrapping to a huge end.
        if (Head) return wrap(slice_rows(s, 0, n >= 0 ? std::min(mag, len) : (mag >= len ? 0 : len - mag)));
        // Mirrors the rule on the start. With 10 rows, tail(3) starts at 7, tail(-3) at 3, and
        // tail(-12) at 10, which gives an empty series.
        return wrap(slice_rows(s, n >= 0 ? (mag >= len ? 0 : len - mag) : std::min(len, mag), len));
    });
}

// Only the column is cloned. The index handle is copied, so both series then refer to the same
// Index object.
PyResult<Ref> copy(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) { return wrap(SeriesRecord{s.column.clone(), s.name, s.index}); });
}

// None or a str; the argument error names `name` for anything else.
PyResult<std::optional<std::string>> optional_name(PyObject* arg) {
    if (glue::is_none(arg)) return std::nullopt;
    auto text = glue::argument("name", glue::extract_str(arg));
    if (!text) return error_of(text);
    return std::string(*text);
}

PyResult<Ref> rename(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = rename_spec.parse(call, args); !r) return error_of(r);
    auto name = optional_name(args[0]);
    if (!name) return error_of(name);
    // None is stored as it is, so renaming to None leaves the series without a name rather than
    // keeping the old one.
    return py::Series::with_ref(self, [&](const SeriesRecord& s) { return wrap(SeriesRecord{s.column.clone(), *name, s.index}); });
}

// Takes its parts by value and moves them on, so callers must pass clones of anything a series
// still uses. `Frame::create` can refuse the parts, and its error has to be converted to a Python
// exception first.
PyResult<Ref> new_frame(std::vector<std::string> names, std::vector<Column> columns, Index index) {
    auto frame = Frame::create(std::move(names), std::move(columns), std::move(index));
    if (!frame) return std::unexpected(glue::to_exception(std::move(frame.error())));
    return py::DataFrame::create_object(frame::derived(std::move(*frame)));
}

PyResult<Ref> to_frame(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = to_frame_spec.parse(call, args); !r) return error_of(r);
    auto name = optional_name(args[0]);
    if (!name) return error_of(name);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) {
        // The column name is the argument if given, else the series' own name, else "0". The index
        // is cloned because the frame takes an Index of its own, not a shared handle.
        return new_frame({name->value_or(s.name.value_or("0"))}, {s.column.clone()}, index_of(s)->clone());
    });
}

PyResult<Ref> reset_index(PyObject* self, const glue::FastArgs& call) {
    PyObject* args[1];
    if (auto r = reset_index_spec.parse(call, args); !r) return error_of(r);
    auto drop = glue::argument_or<bool>("drop", args[0], false, glue::extract_bool);
    if (!drop) return error_of(drop);
    return py::Series::with_ref(self, [&](const SeriesRecord& s) -> PyResult<Ref> {
        const std::uint64_t n = s.column.len();
        // Dropping the labels keeps the values and the name; only the index is replaced, by 0 to n
        // - 1.
        if (*drop) return wrap(SeriesRecord{s.column.clone(), s.name, std::make_shared<Index>(Index::range(n))});
        // Held in a local so that the index stays alive while both its name and its labels are
        // read.
        const SharedIndex index = index_of(s);
        std::string label_name = index->name.value_or("index");
        std::string value_name = s.name.value_or("0");
        // The two columns need different names. An unnamed index on a series called "index" is
        // refused here, before the strings are moved from below.
        if (label_name == value_name) return frame_reshape::reset_index_name_taken(label_name);
        return new_frame({std::move(label_name), std::move(value_name)}, {index->to_column(), s.column.clone()},
                         Index::range(n));
    });
}

template <bool Increasing>
PyResult<Ref> monotonic(PyObject* self) {
    return py::Series::with_ref(self, [](const SeriesRecord& s) -> PyResult<Ref> {
        // The result is one of Python's bool singletons, so it is borrowed, and it is a plain bool
        // rather than a numpy one.
        return Ref::borrow(is_monotonic(s.column, Increasing) ? Py_True : Py_False);
    });
}

const PyMethodDef methods[] = {
    glue::method<head_tail<true>>("head",
                                  "head($self, n=5)\n--\n\n"
                                  "First `n` rows (pandas `head` = `iloc[:n]`, so a negative `n` drops the last `-n` "
                                  "rows — Python slicing semantics)."),
    glue::method<head_tail<false>>("tail",
                                   "tail($self, n=5)\n--\n\n"
                                   "Last `n` rows (pandas `tail` = `iloc[-n:]`, so a negative `n` drops the first `-n` "
                                   "rows — Python slicing semantics)."),
    glue::method_noargs<copy>("copy", "copy($self)\n--\n\nAn independent copy (pandas `copy`; columns are copy-on-write)."),
    glue::method<rename>("rename", "rename($self, name=None)\n--\n\nA copy with a new name (pandas scalar `rename`)."),
    glue::method<to_frame>("to_frame", "to_frame($self, name=None)\n--\n\nThis series as a 1-column DataFrame (pandas `to_frame`)."),
    glue::method<reset_index>("reset_index",
                              "reset_index($self, drop=False)\n--\n\n"
                              "Restore a RangeIndex. `drop=True` returns a Series; otherwise (pandas) the old index "
                              "becomes an `'index'` column of a 2-column DataFrame."),
};
// These are read as attributes, without a call, which is why `monotonic` takes only `self`.
const PyGetSetDef properties[] = {
    glue::property<monotonic<true>>("is_monotonic_increasing",
                                    "Whether the values are monotonically non-decreasing, NA-free (pandas)."),
    glue::property<monotonic<false>>("is_monotonic_decreasing",
                                     "Whether the values are monotonically non-increasing, NA-free (pandas)."),
};
// Carries methods and properties together. It goes to the same Series registry as the block in
// reduce.cpp, so a name used in both would clash on one class.
glue::MethodBlock block{.methods = methods, .properties = properties};
const glue::Register registered{py::Series::registry, block};

}  // namespace

}  // namespace sarnel::series
