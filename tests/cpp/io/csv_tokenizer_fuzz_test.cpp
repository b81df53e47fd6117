// The tokenizer against a byte-by-byte reference splitter on generated texts: records, positions
// and field-count errors alike, with fields and records crossing the tokenizer's scan blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "io/csv_tokenizer.h"

namespace sarnel::io {
namespace {

// Fields own their text because the reference builds them byte by byte, dropping quotes as it
// goes. The position is where the record starts.
struct RefRecord {
    std::vector<std::string> fields;
    CsvPosition position;
};

bool is_stop(char c, char delimiter) { return c == delimiter || c == '\r' || c == '\n'; }

// The splitting rules written out one byte at a time.
std::vector<RefRecord> reference_split(std::string_view t, char delimiter) {
    std::vector<RefRecord> out;
    const std::size_t n = t.size();
    // Starting at 3 instead of cutting the mark off keeps byte offsets counted from the start of
    // the whole text.
    std::size_t i = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    std::uint64_t line = 1;
    // "\r\n" is one line end of two bytes. The bound on at + 1 keeps a final '\r' from reading
    // past the text.
    const auto line_end_size = [&](std::size_t at) { return t[at] == '\r' && at + 1 < n && t[at + 1] == '\n' ? 2 : 1; };
    for (;;) {
        while (i < n && (t[i] == '\r' || t[i] == '\n')) {
            i += line_end_size(i);
            ++line;
        }
        if (i >= n) return out;
        RefRecord r;
        // Taken before any field is read, so line breaks inside this record's quotes move the
        // lines of later records and not its own.
        r.position = CsvPosition{out.size(), line, i};
        for (;;) {
            std::string f;
            // A quote opens quoting only as a field's first byte. The i < n test matters when a
            // delimiter ends the text: "a," comes back here with i == n and still gets its empty
            // second field.
            if (i < n && t[i] == '"') {
                ++i;
                while (i < n) {
                    if (t[i] == '"') {
                        if (i + 1 < n && t[i + 1] == '"') {
                            f += '"';
                            i += 2;
                            continue;
                        }
                        // The plain loop after this block appends whatever follows the closing
                        // quote up to a stop byte, so "ab"cd becomes abcd.
                        ++i;
                        break;
                    }
                    // Inside quotes "\r\n" adds two bytes to the field but one line: its '\r' is
                    // passed over here and its '\n' counted.
                    if (t[i] == '\n' || (t[i] == '\r' && line_end_size(i) == 1)) ++line;
                    f += t[i++];
                }
            }
            while (i < n && !is_stop(t[i], delimiter)) f += t[i++];
            r.fields.push_back(std::move(f));
            if (i >= n) break;
            if (t[i] == delimiter) {
                ++i;
                continue;
            }
            i += line_end_size(i);
            ++line;
            break;
        }
        out.push_back(std::move(r));
    }
}

// Giving the first record's width as the previous record's is right because the caller stops at
// the first mismatch, so the records before it share that width.
std::string count_message(const RefRecord& r, std::size_t expected) {
    return "CSV error: record " + std::to_string(r.position.record) + " (line: " + std::to_string(r.position.line) +
           ", byte: " + std::to_string(r.position.byte) + "): found record with " + std::to_string(r.fields.size()) +
           " fields, but the previous record has " + std::to_string(expected) + " fields";
}

using Fields = std::vector<std::vector<std::string>>;

// Every record and the error of a text, read record by record, or, after the first record,
// `batch` records at a time through next_records.
std::pair<Fields, std::string> read_all(const std::string& text, char delimiter, std::uint64_t batch) {
    CsvTokenizer tokenizer(text, delimiter);
    CsvRecord record;
    Fields records;
    auto first = tokenizer.next(record);
    if (!first) return {records, first.error().text};
    if (!*first) return {records, ""};
    records.emplace_back(record.fields.begin(), record.fields.end());
    const std::size_t width = record.fields.size();
    // next_records fills a flat array with width views to a record, so the first record has to be
    // read alone to learn the size. With batch 0 the array stays empty and unused.
    std::vector<std::string_view> out(batch * width);
    for (;;) {
        if (batch == 0) {
            auto got = tokenizer.next(record);
            if (!got) return {records, got.error().text};
            if (!*got) return {records, ""};
            records.emplace_back(record.fields.begin(), record.fields.end());
            continue;
        }
        auto got = tokenizer.next_records(record, out.data(), batch);
        if (!got) return {records, got.error().text};
        if (*got == 0) return {records, ""};
        // With width 2, record 1 is out[2] and out[3]. The views are copied into strings before
        // the next call is given the same array.
        for (std::size_t k = 0; k < *got; ++k) records.emplace_back(out.begin() + k * width, out.begin() + (k + 1) * width);
    }
}

// Every record and the error of a text handed over `window` bytes at a time (the first window
// holds at least a byte-order mark's three bytes), by record or `batch` records at a time.
std::pair<Fields, std::string> read_windows(const std::string& text, char delimiter, std::size_t window, std::uint64_t batch) {
    // A window of 1 over 10 bytes starts with 3 bytes, over 2 bytes with 2.
    std::size_t fed = std::min(text.size(), std::max<std::size_t>(window, 3));
    std::string held = text.substr(0, fed);
    CsvTokenizer tokenizer(held, delimiter);
    tokenizer.set_last_window(fed == text.size());
    CsvRecord record;
    Fields records;
    std::vector<std::string_view> out;
    auto more = [&] {
        // Keeps the bytes from window_position() on and adds the next piece, which substr clips at
        // the end of the text. With 8 bytes and a window of 5, the first call adds 3 and marks the
        // window as last. slide must follow at once, since held no longer has the contents the
        // tokenizer was given.
        held = held.substr(tokenizer.window_position()) + text.substr(fed, window);
        fed = std::min(text.size(), fed + window);
        tokenizer.slide(held, fed == text.size());
    };
    for (;;) {
        if (records.empty() || batch == 0) {
            auto got = tokenizer.next(record);
            if (!got) return {records, got.error().text};
            // A false value means that either the window or the text ran out. wants_more has to be
            // asked first, or reading would stop at the end of the first window.
            if (!*got && tokenizer.wants_more()) {
                more();
                continue;
            }
            if (!*got) return {records, ""};
            records.emplace_back(record.fields.begin(), record.fields.end());
            // In batch mode this branch ends with the first record, whose width sizes the array
            // for the batches below.
            out.resize(batch * record.fields.size());
            continue;
        }
        const std::size_t width = records.front().size();
        auto got = tokenizer.next_records(record, out.data(), batch);
        if (!got) return {records, got.error().text};
        // A batch cut short by the window's end may still carry records, so they are stored before
        // more() replaces the text.
        for (std::size_t k = 0; k < *got; ++k) records.emplace_back(out.begin() + k * width, out.begin() + (k + 1) * width);
        if (tokenizer.wants_more()) {
            more();
            continue;
        }
        if (*got == 0) return {records, ""};
    }
}

// Records read in batches are the records read one by one, errors included (a batch that meets
// an error gives the error alone, so its earlier records are not seen).
void expect_batches_same_as_records(const std::string& text, char delimiter) {
    const auto [want, want_error] = read_all(text, delimiter, 0);
    // No text built below holds 256 records, so that size asks for more than is left.
    for (const std::uint64_t batch : {1, 2, 256}) {
        const auto [have, have_error] = read_all(text, delimiter, batch);
        EXPECT_EQ(have_error, want_error) << batch << ": " << text;
        if (want_error.empty()) {
            EXPECT_EQ(have, want) << batch << ": " << text;
        } else {
            // The size test comes first because std::equal with three iterators would read past
            // the end of want if have were longer.
            EXPECT_TRUE(have.size() <= want.size() && std::equal(have.begin(), have.end(), want.begin())) << batch << ": " << text;
        }
    }
    // And handed over a few bytes at a time, so that a window ends at every place of the text.
    for (const std::size_t window : {1, 2, 5, 64, 71}) {
        for (const std::uint64_t batch : {0, 3}) {
            const auto [have, have_error] = read_windows(text, delimiter, window, batch);
            EXPECT_EQ(have_error, want_error) << window << "/" << batch << ": " << text;
            // Read one by one, the records before an error have already been returned, so batch 0
            // must match in full even then.
            if (want_error.empty() || batch == 0) {
                EXPECT_EQ(have, want) << window << "/" << batch << ": " << text;
            } else {
                EXPECT_TRUE(have.size() <= want.size() && std::equal(have.begin(), have.end(), want.begin())) << window << ": " << text;
            }
        }
    }
}

void expect_same_as_reference(const std::string& text, char delimiter) {
    expect_batches_same_as_records(text, delimiter);
    const std::vector<RefRecord> ref = reference_split(text, delimiter);
    std::string expected_error;
    std::size_t expected_records = ref.size();
    // The first record sets the width. Widths 3, 3, 4 give an error at k = 2, with the two records
    // before it still expected.
    for (std::size_t k = 1; k < ref.size(); ++k) {
        if (ref[k].fields.size() != ref[0].fields.size()) {
            expected_error = count_message(ref[k], ref[0].fields.size());
            expected_records = k;
            break;
        }
    }
    CsvTokenizer tokenizer(text, delimiter);
    CsvRecord record;
    std::size_t k = 0;
    for (;;) {
        auto got = tokenizer.next(record);
        if (!got) {
            EXPECT_EQ(got.error().text, expected_error) << text;
            break;
        }
        if (!*got) {
            EXPECT_EQ(expected_error, "") << text;
            break;
        }
        // Fatal, so that ref[k] is not read past its end. It also catches a tokenizer that goes on
        // beyond the bad record.
        ASSERT_LT(k, expected_records) << text;
        EXPECT_EQ(std::vector<std::string>(record.fields.begin(), record.fields.end()), ref[k].fields) << text;
        EXPECT_EQ(record.position, ref[k].position) << text;
        ++k;
    }
    // Catches a tokenizer that ends too early, which the loop would accept when no error is
    // expected.
    EXPECT_EQ(k, expected_records) << text;
}

// Short pieces that exercise every rule; long runs push fields across block boundaries.
std::string random_text(std::mt19937_64& rng, char delimiter, bool regular) {
    // Multi-byte characters are whole pieces, so the texts stay valid UTF-8 and the reference has
    // to predict count errors alone.
    static const std::vector<std::string> kPieces = {"a",  "1",   "2.5", " ",     "\"",   "\"\"", "\n",   "\r",
                                                     "\r\n", "x\"y", "\xC3\xA9", "\xE6\x97\xA5"};
    std::string text;
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) text = "\xEF\xBB\xBF";
    if (regular) {
        // Equal field counts: fields of plain or quoted text, records ended by any line end.
        const int fields = std::uniform_int_distribution<int>(1, 7)(rng);
        const int records = std::uniform_int_distribution<int>(1, 12)(rng);
        static const char* kEnds[] = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
        for (int r = 0; r < records; ++r) {
            for (int f = 0; f < fields; ++f) {
                if (f > 0) text += delimiter;
                const int len = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                                    ? std::uniform_int_distribution<int>(0, 140)(rng)
                                    : std::uniform_int_distribution<int>(0, 12)(rng);
                const bool quoted = std::uniform_int_distribution<int>(0, 4)(rng) == 0;
                if (quoted) text += '"';
                for (int b = 0; b < len; ++b) {
                    // None of these 11 characters is a quote, a line end or a delimiter used with
                    // regular texts, so an unquoted field cannot split. A space as delimiter would
                    // break the equal counts.
                    const char c = "abc019.-+ e"[std::uniform_int_distribution<int>(0, 10)(rng)];
                    text += c;
                    if (quoted && std::uniform_int_distribution<int>(0, 15)(rng) == 0) text += "\"\"";
                    if (quoted && std::uniform_int_distribution<int>(0, 15)(rng) == 0) text += kEnds[b % 3];
                    if (quoted && std::uniform_int_distribution<int>(0, 15)(rng) == 0) text += delimiter;
                }
                if (quoted) text += '"';
            }
            // The last record goes without a line end half the time. An empty unquoted field alone
            // on its line gives no record, which leaves the counts equal.
            if (r + 1 < records || std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
                text += kEnds[std::uniform_int_distribution<int>(0, 4)(rng)];
            }
        }
        return text;
    }
    const int pieces = std::uniform_int_distribution<int>(0, 120)(rng);
    for (int p = 0; p < pieces; ++p) {
        // The three choices past the 12 pieces all mean the delimiter, so one piece in five is a
        // separator on average.
        const int choice = std::uniform_int_distribution<int>(0, static_cast<int>(kPieces.size()) + 2)(rng);
        if (choice >= static_cast<int>(kPieces.size())) {
            text += delimiter;
        } else {
            text += kPieces[static_cast<std::size_t>(choice)];
        }
    }
    return text;
}

TEST(TokenizerAgainstReference, RegularGeneratedTexts) {
    std::mt19937_64 rng(11);
    for (const char delimiter : {',', ';', '\t'}) {
        for (int round = 0; round < 400; ++round) expect_same_as_reference(random_text(rng, delimiter, true), delimiter);
    }
}

TEST(TokenizerAgainstReference, IrregularGeneratedTextsUpToTheFirstCountError) {
    std::mt19937_64 rng(12);
    // With ' ' as delimiter the " " piece splits fields too.
    for (const char delimiter : {',', ' '}) {
        for (int round = 0; round < 1500; ++round) expect_same_as_reference(random_text(rng, delimiter, false), delimiter);
    }
}

// Long uniform files: many records per block and records straddling block ends at every offset.
TEST(TokenizerAgainstReference, RecordsStraddlingBlocksAtEveryOffset) {
    for (std::size_t width = 1; width <= 70; ++width) {
        std::string text;
        for (int r = 0; r < 40; ++r) {
            // Neighbouring rows use different letters, so a field taken from the wrong row shows.
            // At width 10, row 0 takes 14 bytes with its "\r\n" and row 1 takes 13.
            std::string field(width, static_cast<char>('a' + r % 26));
            text += field + "," + std::to_string(r) + (r % 3 == 0 ? "\r\n" : "\n");
        }
        expect_same_as_reference(text, ',');
    }
}

TEST(TokenizerBatches, BadRecordsReportAsReadOneByOne) {
    const std::string long_row = std::string(100, 'z') + ",1\n";
    // The last of these leaves a quote open, so the field runs on through the following rows up to
    // their next quote.
    for (const std::string& bad : {std::string("\xFF,1\n"), std::string("a,\xC3\n"), std::string("a,b,c\n"), std::string("a\n"),
                                   std::string("\"q\"\"\",\"\xE6\x97\"\n"), std::string("\"\xC3\xA9\",\"x\n")}) {
        // The header is read alone, so the bad row moves through the batches: with batch 2, at = 0
        // puts it first in a batch and at = 1 second.
        for (int at = 0; at < 6; ++at) {
            std::string text = "h,k\n";
            for (int r = 0; r < 6; ++r) {
                text += r == at ? bad : r % 3 == 0 ? long_row : r % 3 == 1 ? "\xC3\xA9,\xE6\x97\xA5\n" : "\xC3\xA9,\"2\"\"\"\r\n";
            }
            // The reference splitter does not check UTF-8, so these texts are compared between
            // ways of reading alone.
            expect_batches_same_as_records(text, ',');
        }
    }
}

}  // namespace
}  // namespace sarnel::io
