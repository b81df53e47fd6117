/*
 * Turns a frame into an HTML table in one pass over its columns and one over its rows. The visible
 * row positions are chosen first; label and cell texts are then fetched for just those positions,
 * column by column, and finally written out row by row. Labels and each column's texts are
 * parallel lists sharing one row number, so whatever is inserted into one must go into the others
 * at the same place.
 */
#include "io/format/html.h"

#include <optional>
#include <vector>

#include "core/util/trim.h"
#include "io/format/cell_text.h"
#include "io/format/render.h"

namespace sarnel::format {

namespace {

// Ends inside the open header row, just after the blank corner cell above the labels. The caller
// has to add the column names and then close the row and the thead.
constexpr std::string_view kHead =
    "<div>\n"
    "<style scoped>\n"
    "    .dataframe tbody tr th:only-of-type {\n"
    "        vertical-align: middle;\n"
    "    }\n"
    "\n"
    "    .dataframe tbody tr th {\n"
    "        vertical-align: top;\n"
    "    }\n"
    "\n"
    "    .dataframe thead th {\n"
    "        text-align: right;\n"
    "    }\n"
    "</style>\n"
    "<table border=\"1\" class=\"dataframe\">\n"
    "  <thead>\n"
    "    <tr style=\"text-align: right;\">\n"
    "      <th></th>\n";

// Only the text is escaped; the tag is written as given, so it must be a plain element name.
void cell(std::string& out, std::string_view tag, std::string_view text) {
    out += "      <";
    out += tag;
    out += '>';
    out += escape_html(text);
    out += "</";
    out += tag;
    out += ">\n";
}

}  // namespace

std::string render_html(const Frame& visible) {
    const std::uint64_t rows = visible.height();
    const std::uint64_t width = visible.width();
    const auto shown = visible_rows(rows, rows > kReprMaxRows ? std::optional<std::uint64_t>(kReprHeadTail) : std::nullopt);

    std::vector<std::string> labels = index_labels(visible.index(), shown.positions);
    std::vector<std::vector<std::string>> cells;
    cells.reserve(width);
    for (std::uint64_t j = 0; j < width; ++j) {
        auto texts = format_cell(visible.columns()[j], shown.positions, "<NA>", std::nullopt);
        // The sign column of the text layout has no place in a table cell; trailing space stays.
        for (auto& t : texts) t.erase(0, t.size() - util::trim_space_start(t).size());
        cells.push_back(std::move(texts));
    }
    if (shown.truncated) {
        // Truncation here means more than 60 rows, so there are 5 head and 5 tail entries and
        // position 5 lies between them.
        labels.insert(labels.begin() + kReprHeadTail, "...");
        for (auto& c : cells) c.insert(c.begin() + kReprHeadTail, "...");
    }

    std::string out(kHead);
    const auto& names = visible.names();
    for (const auto& name : names) cell(out, "th", name);
    out += "    </tr>\n";
    if (const auto& index_name = visible.index().name) {
        out += "    <tr>\n";
        cell(out, "th", *index_name);
        for (std::uint64_t j = 0; j < width; ++j) out += "      <th></th>\n";
        out += "    </tr>\n";
    }
    out += "  </thead>\n  <tbody>\n";
    for (std::size_t i = 0; i < labels.size(); ++i) {
        out += "    <tr>\n";
        cell(out, "th", labels[i]);
        for (const auto& c : cells) cell(out, "td", c[i]);
        out += "    </tr>\n";
    }
    out += "  </tbody>\n</table>\n";
    if (shown.truncated) {
        // The counts are those of the whole frame, not of the ten rows shown.
        out += "<p>" + std::to_string(rows) + " rows \xC3\x97 " + std::to_string(width) + " columns</p>\n";
    }
    out += "</div>";
    return out;
}

}  // namespace sarnel::format
