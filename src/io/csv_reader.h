// Delimited text files to frames: names from the header record (or numbers), one dtype per column
// chosen from its cells' texts, a range index.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "core/error.h"
#include "core/frame.h"

namespace sarnel::io {

struct CsvOptions {
    std::vector<std::string> na_values;  // extra NA strings, used exactly as written
    bool has_header = true;
    bool keep_default_na = true;
    char delimiter = ',';
    // Columns, by final name, whose cells are read as UTC instants while they are read, as long as
    // every cell is a fixed-layout ISO datetime text: such a column comes back as datetime, with
    // the instants `texts_to_datetime` gives for its texts in UTC. At the first other cell the
    // column is typed as usual.
    std::vector<std::string> datetime_columns;
};

// The default NA strings, matched exactly and case-sensitively (the empty text first).
inline constexpr std::string_view kDefaultNaStrings[] = {
    "",        "#N/A", "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
    "<NA>",    "N/A",  "NA",       "NULL", "NaN",     "None",     "n/a",  "nan",  "null",
};

// The set of texts that mark a cell missing. Looked up by length, first and last byte first, so
// a number text (no NA text ends in a digit) is turned away without a comparison.
class NaSet {
public:
    explicit NaSet(const CsvOptions& options);

    bool contains(std::string_view text) const noexcept {
        if (text.size() >= kShort) return !long_.empty() && contains_long(text);
        const Bucket& b = short_[text.size()];
        if (text.empty()) return b.count > 0;
        const auto c = static_cast<unsigned char>(text[0]);
        const auto z = static_cast<unsigned char>(text.back());
        // One branch for both bytes: which of them turns a text away varies from cell to cell.
        if ((b.first_bytes[c >> 6] >> (c & 63) & b.last_bytes[z >> 6] >> (z & 63) & 1) == 0) return false;
        return contains_in(b.texts, text);
    }

    // Whether some text in the set is made of digits, signs and points only; without one, a cell
    // that reads as a plain number is never missing and needs no lookup.
    bool has_number_like_text() const noexcept { return number_like_; }
    // Whether some text in the set is a fixed-layout ISO datetime text (see parse_iso_datetime).
    bool has_datetime_text() const noexcept { return datetime_like_; }

private:
    static constexpr std::size_t kShort = 16;
    struct Bucket {
        std::uint64_t first_bytes[4] = {0, 0, 0, 0};
        std::uint64_t last_bytes[4] = {0, 0, 0, 0};
        std::uint64_t count = 0;
        std::vector<std::string> texts;  // sorted
    };
    static bool contains_in(const std::vector<std::string>& texts, std::string_view text) noexcept;
    bool contains_long(std::string_view text) const noexcept;

    Bucket short_[kShort];
    std::vector<std::string> long_;  // sorted
    bool number_like_ = false;
    bool datetime_like_ = false;
};

// The column name of header field `position`: an empty field is "Unnamed: {position}".
std::string unnamed_header(std::string_view field, std::uint64_t position);

// Repeated names become "{name}.{n}" with the smallest n not yet taken, in field order.
std::vector<std::string> make_unique_names(std::vector<std::string> names);

// Text forms of the typing rules, applied to a trimmed cell text.
bool parse_integer_text(std::string_view text, std::int64_t& value) noexcept;
bool parse_float_text(std::string_view text, double& value) noexcept;
bool is_bool_text(std::string_view text, bool& value) noexcept;
// The cell text without leading and trailing Unicode white space.
std::string_view test_text(std::string_view raw) noexcept;

// The quote character and line breaks cannot separate fields: refused with a Value error.
Result<void> check_delimiter(char delimiter);

// Parses text already in memory. Errors carry the "bad CSV header: " or "bad CSV record: " prefix.
Result<Frame> read_csv_text(std::string_view data, const CsvOptions& options);

// Reads and parses a file; "cannot open CSV {path}: {reason}" when it cannot be opened.
Result<Frame> read_csv_file(const std::string& path, const CsvOptions& options);

}  // namespace sarnel::io
