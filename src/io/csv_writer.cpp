#include "io/csv_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/datetime.h"
#include "io/format/cell_text.h"

namespace sarnel::io {

namespace {

void append_int(std::string& out, std::int64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// The CSV text of one present cell.
void append_cell(std::string& out, const Column& column, std::uint64_t row, const CsvWriteOptions& options) {
    switch (column.kind()) {
        case ColumnKind::F64: {
            const double v = column.as<F64Data>()->values.span()[row];
            if (options.float_format) {
                format::append_float_spec(out, v, *options.float_format);
            } else {
                format::append_shortest(out, v);
            }
            return;
        }
        case ColumnKind::F32: {
            const float v = column.as<F32Data>()->values.span()[row];
            if (options.float_format) {
                format::append_float_spec(out, static_cast<double>(v), *options.float_format);
            } else {
                format::append_shortest(out, v);
            }
            return;
        }
        case ColumnKind::Bool:
            out += column.as<BoolData>()->values.span()[row] != 0 ? "True" : "False";
            return;
        case ColumnKind::I64:
            append_int(out, column.as<I64Data>()->values.span()[row]);
            return;
        case ColumnKind::I32:
            append_int(out, column.as<I32Data>()->values.span()[row]);
            return;
        case ColumnKind::Str:
            out += column.as<StrData>()->strings.row(row);
            return;
        case ColumnKind::Datetime:
            datetime::append_naive(out, column.as<DatetimeData>()->values.span()[row]);
            return;
    }
}

// A zoned datetime label carries its UTC offset, so a repeated wall-clock hour (a fall-back)
// still names one instant that read_csv gives back; every other label is written as displayed.
void append_index_cell(std::string& out, const Index& index, std::uint64_t row) {
    if (const auto* dt = index.as<DatetimeLabels>(); dt != nullptr && dt->tz.kind != TzKind::Naive) {
        if (row >= dt->labels.size()) internal_error("label position past the end of the index");
        datetime::append_with_offset(out, dt->labels[row], dt->tz);
        return;
    }
    format::append_index_label_text(out, index, row);
}

// Appends one field. A line of one empty field is written as "" so that it is no blank line,
// which a reader skips: a single-column frame would lose its missing cells on the way back.
void append_field(std::string& out, std::string_view text, bool alone, std::string_view sep) {
    if (alone && text.empty()) {
        out += "\"\"";
        return;
    }
    format::quote_csv_field(out, text, sep);
}

}  // namespace

std::string write_csv(const Frame& frame, std::span<const std::uint64_t> columns, const CsvWriteOptions& options) {
    const bool alone = (options.index ? 1 : 0) + columns.size() == 1;
    for (const std::uint64_t c : columns) {
        if (c >= frame.width()) internal_error("write_csv: column position past the end");
    }
    std::string out;
    std::string cell;
    if (options.header) {
        if (options.index) {
            format::quote_csv_field(out, frame.index().name.value_or(""), options.sep);
            out += options.sep;
        }
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (j > 0) out += options.sep;
            append_field(out, frame.names()[columns[j]], alone, options.sep);
        }
        out += '\n';
    }
    const std::uint64_t rows = frame.height();
    for (std::uint64_t i = 0; i < rows; ++i) {
        if (options.index) {
            cell.clear();
            append_index_cell(cell, frame.index(), i);
            format::quote_csv_field(out, cell, options.sep);
            out += options.sep;
        }
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (j > 0) out += options.sep;
            const Column& col = frame.columns()[columns[j]];
            cell.clear();
            if (col.is_valid(i)) {
                append_cell(cell, col, i, options);
            } else {
                cell += options.na_rep;
            }
            append_field(out, cell, alone, options.sep);
        }
        out += '\n';
    }
    return out;
}

Result<void> write_text_file(const std::string& path, std::string_view text) {
    if (path.find('\0') != std::string::npos) return fail(CoreError::value("path contains a NUL byte"));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(CoreError::value(std::strerror(errno)));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return fail(CoreError::value(std::strerror(err)));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(CoreError::value(std::strerror(errno)));
    return {};
}

}  // namespace sarnel::io
