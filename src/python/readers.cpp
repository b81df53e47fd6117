/*
 * Implements read_csv for Python, from the raw call arguments to a finished DataFrame object.
 * Arguments are unpacked into CsvOptions before the file is read; the index column is resolved
 * afterwards, because a position needs the frame's width. Columns named in parse_dates are then
 * replaced by datetimes, while copies of what they held are set aside. Those copies matter when
 * the index column is to be read in a zone, since its texts must be parsed again with that zone.
 * Errors from the core library and from argument conversion both leave as Python exceptions, and
 * the first one ends the call.
 */
#include "python/readers.h"

#include <algorithm>

#include "core/column/cast_datetime.h"
#include "core/util/quote.h"
#include "io/csv_datetime.h"
#include "io/csv_reader.h"
#include "python/classes.h"
#include "python/frame/frame.h"
#include "python/frame/io.h"
#include "python/glue/convert.h"
#include "python/glue/trampoline.h"

namespace sarnel::readers {

namespace {

using glue::PyResult;
using glue::Ref;

// Turns an error of the core library into the matching Python exception, in the return type that
// read_csv uses.
PyResult<Ref> core_failure(CoreError e) { return std::unexpected(glue::to_exception(std::move(e))); }

// `na_values`: absent or None, one str, or a list or tuple of str.
PyResult<std::vector<std::string>> na_values_arg(PyObject* obj) {
    std::vector<std::string> out;
    if (glue::is_none(obj)) return out;
    auto refuse = [] { return glue::type_error("na_values must be a string or a list of strings"); };
    if (PyUnicode_Check(obj)) {
        auto s = glue::extract_str(obj);
        if (!s) return std::unexpected(std::move(s.error()));
        out.emplace_back(*s);
        return out;
    }
    // Other iterables, such as sets and generators, are refused rather than consumed.
    if (!PyList_Check(obj) && !PyTuple_Check(obj)) return refuse();
    // For a list or tuple this returns the same object with a new reference, so nothing is copied.
    // The items read from it below are borrowed and need no release.
    Ref fast = Ref::steal(PySequence_Fast(obj, "na_values must be a string or a list of strings"));
    if (!fast) return glue::raised();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(fast.get(), i);
        if (!PyUnicode_Check(item)) return refuse();
        auto s = glue::extract_str(item);
        if (!s) return std::unexpected(std::move(s.error()));
        out.emplace_back(*s);
    }
    return out;
}

// `index_col`: a column name, or a position (negative from the end).
PyResult<std::string> index_column_name(PyObject* obj, const Frame& frame) {
    // A name is returned without looking it up; an unknown one is reported later, when the column
    // is fetched or made the index.
    if (PyUnicode_Check(obj)) {
        auto s = glue::extract_str(obj);
        if (!s) return std::unexpected(std::move(s.error()));
        return std::string(*s);
    }
    auto refuse = [] { return glue::type_error("index_col must be a column name or an integer position"); };
    // Accepts anything with __index__, so integer types other than int work, while a float is
    // refused.
    if (!PyIndex_Check(obj)) return refuse();
    auto p = glue::extract_i64(obj);
    if (!p) {
        // A number too large for 64 bits gets the same message as a wrong type. Other errors, such
        // as one raised inside a custom __index__, pass through unchanged.
        if (p.error().is_exactly(PyExc_OverflowError) || p.error().is_exactly(PyExc_TypeError)) return refuse();
        return std::unexpected(std::move(p.error()));
    }
    const auto width = static_cast<std::int64_t>(frame.width());
    std::int64_t pos = *p;
    // With three columns, -1 becomes 2, the last one. -4 becomes -1 and is refused, as is 3. In a
    // frame without columns every position is refused.
    if (pos < 0) pos += width;
    if (pos < 0 || pos >= width) return glue::index_error("index out of range");
    return frame.names()[static_cast<std::uint64_t>(pos)];
}

// read_csv picks its arguments by their place in this list, from path at 0 to date_unit at 9, so
// inserting or moving a name means renumbering the args[...] uses there.
constexpr std::string_view read_csv_params[] = {"path",      "sep",       "delimiter",       "header", "parse_dates",
                                                "index_col", "na_values", "keep_default_na", "tz",     "date_unit"};
constexpr glue::ArgSpec read_csv_spec{.name = "read_csv", .positional = read_csv_params, .required_positional = 1};

// Gives nothing for an absent or None argument. Otherwise the result is a view and not a copy, to
// be used only while the call's arguments are alive.
PyResult<std::optional<std::string_view>> optional_str(PyObject* arg, std::string_view name) {
    if (glue::is_none(arg)) return std::optional<std::string_view>();
    auto s = glue::argument(name, glue::extract_str(arg));
    if (!s) return std::unexpected(std::move(s.error()));
    return std::optional<std::string_view>(*s);
}

// Type errors in most arguments are reported before the file is opened. The value of index_col,
// the zone name and the date unit are examined only after the read, so an unreadable file is
// reported ahead of a mistake in those.
PyResult<Ref> read_csv(PyObject*, const glue::FastArgs& call) {
    PyObject* args[std::size(read_csv_params)];
    if (auto r = read_csv_spec.parse(call, args); !r) return std::unexpected(std::move(r.error()));

    auto path = frame_io::extract_path(args[0], "path");
    if (!path) return std::unexpected(std::move(path.error()));
    auto sep = optional_str(args[1], "sep");
    if (!sep) return std::unexpected(std::move(sep.error()));
    auto delimiter = optional_str(args[2], "delimiter");
    if (!delimiter) return std::unexpected(std::move(delimiter.error()));
    io::CsvOptions options;
    // Three cases differ here: an absent header keeps the default of CsvOptions, None means no
    // header row, just as False does, and anything else must convert to a bool.
    if (args[3] != nullptr) {
        if (args[3] == Py_None) {
            options.has_header = false;
        } else {
            auto h = glue::argument("header", glue::extract_bool(args[3]));
            if (!h) return std::unexpected(std::move(h.error()));
            options.has_header = *h;
        }
    }
    std::optional<std::vector<std::string>> parse_dates;
    if (!glue::is_none(args[4])) {
        auto names = frame_io::extract_str_list(args[4], "parse_dates");
        if (!names) return std::unexpected(std::move(names.error()));
        parse_dates = std::move(*names);
    }
    // Kept as the raw object for now, since a position can only be turned into a name once the
    // frame exists.
    PyObject* index_col = glue::is_none(args[5]) ? nullptr : args[5];
    if (args[7] != nullptr) {
        auto k = glue::argument("keep_default_na", glue::extract_bool(args[7]));
        if (!k) return std::unexpected(std::move(k.error()));
        options.keep_default_na = *k;
    }
    auto tz = optional_str(args[8], "tz");
    if (!tz) return std::unexpected(std::move(tz.error()));
    auto date_unit = optional_str(args[9], "date_unit");
    if (!date_unit) return std::unexpected(std::move(date_unit.error()));

    // 1. The separator: one byte, and not one that the quoting or the line ends already use.
    const std::string_view chosen = delimiter->value_or(sep->value_or(","));
    // `delimiter` wins over `sep`, and a comma is used when neither is given. The size counts
    // UTF-8 bytes, so a single character such as "é", which takes two, is refused, and so is an
    // empty string.
    if (chosen.size() != 1) return glue::value_error("sep / delimiter must be a single-byte character");
    options.delimiter = chosen[0];
    if (auto ok = io::check_delimiter(options.delimiter); !ok) return core_failure(std::move(ok.error()));

    // 2-3. NA strings, then the file.
    auto na = na_values_arg(args[6]);
    if (!na) return std::unexpected(std::move(na.error()));
    options.na_values = std::move(*na);
    // Dates read as UTC can be read with the cells; an index read in a zone needs its texts.
    if (parse_dates && !*tz && !*date_unit) options.datetime_columns = *parse_dates;
    auto read = io::read_csv_file(*path, options);
    if (!read) return core_failure(std::move(read.error()));
    Frame frame = std::move(*read);

    // 4. parse_dates, in list order; the texts are kept for an index column read in a zone.
    std::vector<std::pair<std::string, Column>> raw_dates;
    // This runs even when the reader was already given the columns as datetimes, so a name that
    // the file lacks is reported here in either case.
    if (parse_dates) {
        for (const auto& name : *parse_dates) {
            auto column = frame.column_by_name(name);
            if (!column) return core_failure(std::move(column.error()));
            auto parsed = io::texts_to_datetime(**column, TzSpec::utc());
            if (!parsed) return core_failure(std::move(parsed.error()));
            // The copy must be taken before set_column, because `column` points into the frame and
            // that call replaces the column it points to.
            raw_dates.emplace_back(name, (*column)->clone());
            if (auto ok = frame.set_column(name, std::move(*parsed)); !ok) return core_failure(std::move(ok.error()));
        }
    }

    // 5-6. The index column.
    if (index_col == nullptr) {
        if (*tz || *date_unit) {
            return glue::value_error("tz / date_unit require index_col (the column to use as the datetime index)");
        }
        return py::DataFrame::create_object(sarnel::frame::derived(std::move(frame)));
    }
    // Replacing columns by name above keeps their places, so a position still counts the columns
    // as they stand in the file.
    auto name = index_column_name(index_col, frame);
    if (!name) return std::unexpected(std::move(name.error()));
    // The has_column test lets a misspelt name in a one-column file go on to the unknown-column
    // error instead of getting this message.
    if (frame.width() == 1 && frame.has_column(*name)) {
        return glue::value_error("the file has no columns besides the index column " + util::quoted(*name) +
                                 "; a frame needs at least one data column");
    }

    // 7. The index.
    if (!*tz && !*date_unit) {
        // With neither a zone nor a unit the column becomes the index as it stands, including
        // datetimes that parse_dates has already read as UTC.
        auto indexed = frame.set_index_from_column(*name);
        if (!indexed) return core_failure(std::move(indexed.error()));
        return py::DataFrame::create_object(sarnel::frame::derived(std::move(*indexed)));
    }
    // Stays naive when only date_unit is given, and the zone step at the end then leaves the
    // labels alone.
    TzSpec zone = TzSpec::naive();
    if (*tz) {
        auto parsed = tz::parse_zone(**tz);
        if (!parsed) return core_failure(std::move(parsed.error()));
        zone = *parsed;
    }
    auto column = frame.column_by_name(*name);
    if (!column) return core_failure(std::move(column.error()));
    Result<Column> converted;
    if (*date_unit) {
        // Epoch numbers already denote instants, so the zone plays no part in the conversion; it
        // is only attached to the labels at the end. This branch comes first, so a given date_unit
        // decides how the column is read even when tz is given too.
        converted = cast::epoch_to_datetime(**column, **date_unit);
    } else {
        // A column also listed in parse_dates is read from its texts again, as wall-clock time in
        // the zone; reading it as UTC would shift every instant by the zone's offset. The first
        // entry of a name holds the file's texts; a repeat of the name holds instants read as UTC.
        const Column* source = *column;
        auto raw = std::find_if(raw_dates.begin(), raw_dates.end(), [&](const auto& p) { return p.first == *name; });
        if (raw != raw_dates.end()) source = &raw->second;
        // With tz "+08:00" a text of 09:30 becomes the instant 01:30 UTC and shows as 09:30 again
        // in the index. Taken from the column already read as UTC, it would show as 17:30.
        converted = io::texts_to_datetime(*source, zone);
    }
    if (!converted) return core_failure(std::move(converted.error()));
    // The converted column takes the place of the old one under the same name, so that
    // set_index_from_column picks up the datetimes. `column` must not be used after this.
    if (auto ok = frame.set_column(*name, std::move(*converted)); !ok) return core_failure(std::move(ok.error()));
    auto indexed = frame.set_index_from_column(*name);
    if (!indexed) return core_failure(std::move(indexed.error()));
    // Attaching the zone does not move the instants, which were settled by the conversion above.
    // Other zone kinds keep the labels as set_index_from_column made them, and an index without
    // datetime labels is skipped.
    if (zone.kind == TzKind::Fixed || zone.kind == TzKind::Named) {
        if (auto* labels = indexed->index_mut().as_mut<DatetimeLabels>()) labels->tz = zone;
    }
    return py::DataFrame::create_object(sarnel::frame::derived(std::move(*indexed)));
}

// The signature shows `header=...` instead of a value because leaving it out and passing None mean
// different things.
constexpr const char* READ_CSV_DOC =
    "read_csv(path, sep=None, delimiter=None, header=..., parse_dates=None, index_col=None, na_values=None, "
    "keep_default_na=True, tz=None, date_unit=None)\n--\n\n"
    "Read a CSV file into a ``DataFrame``, inferring per-column dtypes.\n\n"
    "A pandas subset of ``pandas.read_csv``.\n\n"
    "Args:\n"
    "    path: file path (str or os.PathLike).\n"
    "    sep: field separator, one single-byte character (default \",\").\n"
    "    delimiter: alias of ``sep``; wins when both are given.\n"
    "    header: whether the first record holds the column names (default True; None or False\n"
    "        numbers the columns \"0\", \"1\", ...).\n"
    "    parse_dates: column names whose texts are parsed as datetimes (read as UTC when they\n"
    "        carry no offset).\n"
    "    index_col: the column (name or position) that becomes the row index.\n"
    "    na_values: extra strings read as missing (a str or a list of str).\n"
    "    keep_default_na: whether the default missing-value strings apply (default True).\n"
    "    tz: zone of the datetime index (IANA name, \"UTC\" or an offset such as \"+08:00\");\n"
    "        index texts without an offset are wall-clock times in it. Needs ``index_col``.\n"
    "    date_unit: read the index column as epoch numbers in \"s\", \"ms\", \"us\" or \"ns\".\n"
    "        Needs ``index_col``.\n\n"
    "Example:\n"
    "    df = sarnel.read_csv(\"bars.csv\")\n"
    "    df = sarnel.read_csv(\"bars.csv\", index_col=\"time\", tz=\"America/New_York\")\n\n"
    "Returns:\n"
    "    DataFrame";

}  // namespace

// The record is a function-local static, built on the first call and kept for the process, because
// the Python function made from it goes on pointing to it.
const PyMethodDef& read_csv_def() {
    static const PyMethodDef def = glue::method<read_csv>("read_csv", READ_CSV_DOC);
    return def;
}

}  // namespace sarnel::readers
