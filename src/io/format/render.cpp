/*
 * Lays out frames, series and single rows as aligned plain text. Tables and series follow the same
 * path: pick the visible positions, fetch label and cell texts for them, insert a marker between
 * head and tail, measure the widths, then pad and join. Measuring has to come before padding
 * because each width depends on the widest text in its column. Series and rows share the
 * two-column layout, while the repr functions only choose options and delegate. Nothing is kept
 * between calls.
 */
#include "io/format/render.h"

#include <algorithm>
#include <cmath>

#include "io/format/cell_text.h"

namespace sarnel::format {

namespace {

// Counts characters rather than bytes, so non-ASCII text still lines up; an empty list gives 0.
std::size_t widest(std::span<const std::string> texts) {
    std::size_t w = 0;
    for (const auto& t : texts) w = std::max(w, text_width(t));
    return w;
}

// ".." for narrow columns, "..." from 4 characters on.
std::string_view marker_for(std::size_t width) { return width >= 4 ? "..." : ".."; }

// Also reached by a frame that has rows but no selected columns; every index label is then listed,
// whatever the truncate option says.
std::string empty_frame_text(const Frame& frame, std::span<const std::uint64_t> columns) {
    std::string out = "Empty DataFrame\nColumns: [";
    for (std::size_t j = 0; j < columns.size(); ++j) {
        if (j > 0) out += ", ";
        out += frame.names()[columns[j]];
    }
    out += "]\nIndex: [";
    for (std::uint64_t i = 0; i < frame.height(); ++i) {
        if (i > 0) out += ", ";
        append_index_label_text(out, frame.index(), i);
    }
    out += ']';
    return out;
}

void append_spaces(std::string& out, std::size_t n) { out.append(n, ' '); }

// A text wider than the column is written whole, never cut; the test also keeps the unsigned
// subtraction from wrapping.
void append_pad_left(std::string& out, std::string_view text, std::size_t width) {
    const std::size_t w = text_width(text);
    if (w < width) append_spaces(out, width - w);
    out += text;
}

void append_pad_right(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    const std::size_t w = text_width(text);
    if (w < width) append_spaces(out, width - w);
}

// The series marker centred in the widest cell (one more space on the left when both the width
// and the padding are odd).
std::string centred_marker(std::size_t width) {
    const std::string_view marker = marker_for(width);
    // Cells of one or two characters get the bare "..", which may be wider than they are; the
    // caller measures again after inserting it.
    if (width <= marker.size()) return std::string(marker);
    const std::size_t pad = width - marker.size();
    std::size_t left = pad / 2;
    // Takes effect only at width 3, where ".." leaves one space and it goes to the left. From
    // width 4 on the marker has three characters, so an odd width leaves an even padding: width 6
    // gives 1 space left and 2 right, width 7 gives 2 and 2.
    if (width % 2 == 1 && pad % 2 == 1) ++left;
    std::string out(left, ' ');
    out += marker;
    append_spaces(out, pad - left);
    return out;
}

}  // namespace

std::string render_frame(const Frame& frame, std::span<const std::uint64_t> columns, const RenderOptions& options) {
    const std::uint64_t rows = frame.height();
    // Past this point there is at least one row and one column to lay out.
    if (columns.empty() || rows == 0) return empty_frame_text(frame, columns);

    const VisibleRows shown = visible_rows(rows, options.truncate);
    // A truncated view holds as many head rows as tail rows, so half the count is where the marker
    // goes: 10 positions give 5. Unused when all rows are shown.
    const std::size_t h = shown.positions.size() / 2;
    std::vector<std::string> labels = index_labels(frame.index(), shown.positions);

    const std::size_t m = columns.size();
    std::vector<std::string> headers(m);
    std::vector<std::vector<std::string>> cells(m);
    std::vector<std::size_t> widths(m);
    for (std::size_t j = 0; j < m; ++j) {
        const Column& col = frame.columns()[columns[j]];
        // Datetime cells have no sign column, so neither has their header.
        if (col.kind() != ColumnKind::Datetime) headers[j] = " ";
        headers[j] += frame.names()[columns[j]];
        cells[j] = format_cell(col, shown.positions, options.na_rep, options.float_format);
        // Taken before the marker is inserted and without the header, so the marker's length
        // follows the cells alone: cells 3 wide get "..", cells 4 wide get "...", however long the
        // column name is.
        const std::size_t cell_width = widest(cells[j]);
        if (shown.truncated) cells[j].insert(cells[j].begin() + static_cast<std::ptrdiff_t>(h), std::string(marker_for(cell_width)));
        widths[j] = options.header ? std::max(cell_width, text_width(headers[j])) : cell_width;
    }
    if (shown.truncated) {
        // The marker is sized from the labels before it joins them. The index width below is
        // measured afterwards and so includes it: one-digit labels get ".." and a column 2 wide.
        labels.insert(labels.begin() + static_cast<std::ptrdiff_t>(h), std::string(marker_for(widest(labels))));
    }
    const auto& index_name = frame.index().name;
    const std::size_t iw = std::max(index_name ? text_width(*index_name) : 0, widest(labels));

    std::string out;
    // Puts one space between neighbouring columns; with the index hidden, the first column has
    // nothing before it and gets none.
    auto separator = [&](std::size_t j) {
        if (options.index || j > 0) out += ' ';
    };
    if (options.header) {
        if (options.index) append_spaces(out, iw);
        for (std::size_t j = 0; j < m; ++j) {
            separator(j);
            append_pad_left(out, headers[j], widths[j]);
        }
        // An index name that is set but empty gets no line of its own. The line is filled with
        // blanks to the full table width, the 1 standing for each column's separator.
        if (options.index && index_name && !index_name->empty()) {
            out += '\n';
            append_pad_right(out, *index_name, iw);
            for (std::size_t j = 0; j < m; ++j) append_spaces(out, 1 + widths[j]);
        }
    }
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Newlines go before lines rather than after them, so without a header the first row must
        // skip its own, and the text never ends in one.
        if (i > 0 || options.header) out += '\n';
        if (options.index) append_pad_right(out, labels[i], iw);
        for (std::size_t j = 0; j < m; ++j) {
            separator(j);
            append_pad_left(out, cells[j][i], widths[j]);
        }
    }
    if (options.show_dimensions == ShowDimensions::Always ||
        (options.show_dimensions == ShowDimensions::WhenTruncated && shown.truncated)) {
        // Gives the frame's full height and its full column count, even when fewer columns were
        // selected.
        out += "\n\n[" + std::to_string(rows) + " rows x " + std::to_string(frame.width()) + " columns]";
    }
    return out;
}

std::string frame_repr(const Frame& visible) {
    RenderOptions options;
    // With 61 rows the view drops to 10 rows and a marker; with 60 or fewer truncate stays unset
    // and every row is printed.
    if (visible.height() > kReprMaxRows) options.truncate = kReprHeadTail;
    std::vector<std::uint64_t> columns(visible.width());
    for (std::uint64_t j = 0; j < columns.size(); ++j) columns[j] = j;
    return render_frame(visible, columns, options);
}

// Lists of different lengths are paired up to the shorter one, though the widths are measured over
// both in full.
std::string two_column_lines(std::span<const std::string> labels, std::span<const std::string> values) {
    const std::size_t lw = widest(labels);
    const std::size_t vw = widest(values);
    const std::size_t n = std::min(labels.size(), values.size());
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += '\n';
        append_pad_right(out, labels[i], lw);
        out += "   ";
        append_pad_left(out, values[i], vw);
    }
    return out;
}

std::string render_series(const SeriesView& series, std::string_view na_rep, const std::optional<FloatFormat>& float_format,
                          std::optional<std::uint64_t> head_tail, bool footer) {
    const std::uint64_t n = series.column.len();
    const std::string_view dtype = dtype_name(series.column.dtype());
    if (n == 0) {
        std::string out = "Series([], ";
        if (series.name) out += "Name: " + *series.name + ", ";
        out += "dtype: ";
        out += dtype;
        out += ')';
        return out;
    }
    const VisibleRows shown = visible_rows(n, head_tail);
    std::vector<std::string> labels = index_labels(series.index, shown.positions);
    std::vector<std::string> cells = format_cell(series.column, shown.positions, na_rep, float_format);
    if (shown.truncated) {
        const std::size_t h = shown.positions.size() / 2;
        // The marker is centred over the cells' width before it is inserted. An empty label goes
        // in at the same place, since labels and cells are paired by position and would otherwise
        // shift against each other in the tail.
        cells.insert(cells.begin() + static_cast<std::ptrdiff_t>(h), centred_marker(widest(cells)));
        labels.insert(labels.begin() + static_cast<std::ptrdiff_t>(h), std::string());
    }
    std::string out;
    if (series.index.name) out += *series.index.name + "\n";
    out += two_column_lines(labels, cells);
    if (footer) {
        out += '\n';
        if (series.name) out += "Name: " + *series.name + ", ";
        // The full length, given only when rows were left out.
        if (shown.truncated) out += "Length: " + std::to_string(n) + ", ";
        out += "dtype: ";
        out += dtype;
    }
    return out;
}

std::string series_repr(const SeriesView& series) {
    std::optional<std::uint64_t> h;
    if (series.column.len() > kReprMaxRows) h = kReprHeadTail;
    return render_series(series, "<NA>", std::nullopt, h, true);
}

std::string render_row(const Frame& row, bool footer) {
    const auto& columns = row.columns();
    std::vector<std::string> values;
    values.reserve(columns.size());
    // Also true for a frame without columns, which then simply yields no lines.
    const bool all_f64 = std::all_of(columns.begin(), columns.end(), [](const Column& c) { return c.kind() == ColumnKind::F64; });
    if (row.height() > 0) {
        const std::uint64_t first[] = {0};
        // A row of floats reads like one column: 1.5 beside 2.25 gives precision 2 and prints as
        // 1.50 and 2.25. NaN does not affect the precision and is shown as missing. With mixed
        // kinds each cell is formatted as a column of its own, so 1.5 stays 1.5.
        if (all_f64) {
            // One precision shared by the whole row.
            std::vector<double> v;
            v.reserve(columns.size());
            for (const auto& c : columns) v.push_back(c.as<F64Data>()->values.span()[0]);
            const int precision = float_precision(v);
            for (const double x : v) {
                std::string t;
                if (std::isnan(x)) {
                    t = "<NA>";
                } else {
                    if (!(x < 0)) t = " ";
                    append_fixed(t, x, precision);
                }
                values.push_back(std::move(t));
            }
        } else {
            for (const auto& c : columns) values.push_back(std::move(format_cell(c, first, "<NA>", std::nullopt)[0]));
        }
    } else {
        // Without a row each name is still paired with an empty value; an empty list would make
        // the pairing below drop every line.
        values.resize(columns.size());
    }
    std::string out = two_column_lines(row.names(), values);
    if (footer && row.index().len() > 0) {
        out += "\nName: ";
        append_index_label_text(out, row.index(), 0);
    }
    return out;
}

}  // namespace sarnel::format
