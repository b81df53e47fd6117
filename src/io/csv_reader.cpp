#include "io/csv_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "core/util/fxhash.h"
#include "io/csv_columns.h"
#include "io/csv_datetime.h"
#include "io/csv_tokenizer.h"
#include "io/file_window.h"

namespace sarnel::io {

namespace {

// A file descriptor closed on every path.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const noexcept { return fd_; }

private:
    int fd_;
};

std::string prefixed(std::string_view prefix, const CoreError& e) {
    std::string m(prefix);
    m += e.text;
    return m;
}

// Space for the rest of the file, estimated from the first data record, so columns grow without
// repeated copies. Never more than the remaining bytes can fill.
void reserve_columns(std::vector<ColumnBuilder>& cols, const CsvRecord& first, std::uint64_t record_bytes,
                     std::uint64_t remaining) {
    if (record_bytes == 0) return;
    const std::uint64_t rows = remaining / record_bytes + 2;
    const std::uint64_t max_rows = remaining / 2 + 2;
    const std::uint64_t r = std::min(rows + rows / 8, max_rows);
    for (std::size_t j = 0; j < cols.size(); ++j) {
        cols[j].reserve(r + 1, std::min(remaining, r * (first.fields[j].size() + 1)) + 1);
    }
}

// The next record of an input read a window at a time, `refill` asked for more while the
// tokenizer wants it. Refill errors come back with their final text and set `refill_failed`, which
// tells them from the tokenizer's.
template <class Refill>
Result<bool> next_record(CsvTokenizer& tokenizer, CsvRecord& record, Refill& refill, bool& refill_failed) {
    for (;;) {
        auto got = tokenizer.next(record);
        if (!got || *got || !tokenizer.wants_more()) return got;
        if (auto ok = refill(); !ok) {
            refill_failed = true;
            return fail(std::move(ok.error()));
        }
    }
}

// Another pass over the records, from the first, for the columns that fell to text after their
// first row: they gather every text. Records past those the first pass read (a file appended to
// in between) are left unread. False when there are fewer, or they are otherwise unlike (a file
// rewritten in between), the columns then left part-filled.
template <class Refill>
Result<bool> collect_texts(CsvTokenizer& tokenizer, Refill&& refill, bool has_header, const NaSet& na,
                           std::vector<ColumnBuilder>& cols) {
    std::vector<std::size_t> wanted;
    for (std::size_t j = 0; j < cols.size(); ++j) {
        if (cols[j].needs_texts()) wanted.push_back(j);
    }
    if (wanted.empty()) return true;
    const std::uint64_t rows = cols[wanted.front()].rows();
    std::uint64_t seen = 0;
    CsvRecord record;
    bool refill_failed = false;
    bool skip = has_header;
    for (;;) {
        auto got = next_record(tokenizer, record, refill, refill_failed);
        if (!got) {
            if (refill_failed) return fail(std::move(got.error()));
            return false;
        }
        if (!*got) return seen == rows;
        if (skip) {
            skip = false;
            continue;
        }
        if (seen == rows) return true;
        if (record.fields.size() != cols.size()) return false;
        ++seen;
        for (const std::size_t j : wanted) cols[j].push_text(record.fields[j], na);
    }
}

// The columns asked for as datetimes start reading their cells as such. Not when a missing-value
// text could be a datetime text, since such a cell is missing rather than an instant.
void expect_datetimes(std::vector<ColumnBuilder>& cols, const std::vector<std::string>& names,
                      const CsvOptions& options, const NaSet& na) {
    if (options.datetime_columns.empty() || na.has_datetime_text()) return;
    for (std::size_t j = 0; j < cols.size() && j < names.size(); ++j) {
        if (std::find(options.datetime_columns.begin(), options.datetime_columns.end(), names[j]) !=
            options.datetime_columns.end()) {
            cols[j].expect_datetimes();
        }
    }
}

}  // namespace

NaSet::NaSet(const CsvOptions& options) {
    auto add = [this](std::string_view s) {
        if (!s.empty() && s.find_first_not_of("0123456789+-.") == std::string_view::npos) number_like_ = true;
        if (std::int64_t instant = 0; parse_iso_datetime(s, TzSpec::utc(), instant)) datetime_like_ = true;
        if (s.size() >= kShort) {
            long_.emplace_back(s);
            return;
        }
        Bucket& b = short_[s.size()];
        b.texts.emplace_back(s);
        ++b.count;
        if (!s.empty()) {
            const auto c = static_cast<unsigned char>(s[0]);
            b.first_bytes[c >> 6] |= std::uint64_t{1} << (c & 63);
            const auto z = static_cast<unsigned char>(s.back());
            b.last_bytes[z >> 6] |= std::uint64_t{1} << (z & 63);
        }
    };
    if (options.keep_default_na) {
        for (std::string_view s : kDefaultNaStrings) add(s);
    }
    for (const auto& s : options.na_values) add(s);
    for (auto& b : short_) std::sort(b.texts.begin(), b.texts.end());
    std::sort(long_.begin(), long_.end());
}

bool NaSet::contains_in(const std::vector<std::string>& texts, std::string_view text) noexcept {
    return std::binary_search(texts.begin(), texts.end(), text, std::less<>{});
}

bool NaSet::contains_long(std::string_view text) const noexcept {
    return contains_in(long_, text);
}

std::string unnamed_header(std::string_view field, std::uint64_t position) {
    if (!field.empty()) return std::string(field);
    return "Unnamed: " + std::to_string(position);
}

std::vector<std::string> make_unique_names(std::vector<std::string> names) {
    std::unordered_set<std::string, util::FxHash, std::equal_to<>> seen;
    std::unordered_map<std::string, std::uint64_t, util::FxHash, std::equal_to<>> counts;
    for (auto& name : names) {
        if (seen.contains(name)) {
            auto it = counts.find(name);
            std::uint64_t n = (it == counts.end() ? 0 : it->second) + 1;
            std::string candidate = name + "." + std::to_string(n);
            while (seen.contains(candidate)) candidate = name + "." + std::to_string(++n);
            counts[name] = n;
            name = std::move(candidate);
        }
        seen.insert(name);
    }
    return names;
}

Result<void> check_delimiter(char delimiter) {
    if (delimiter == '"' || delimiter == '\r' || delimiter == '\n') {
        return fail(CoreError::value("sep / delimiter must not be the quote character, CR or LF"));
    }
    return {};
}

namespace {

// The records of an input as columns, read a window at a time: `refill` is asked for more when the
// tokenizer wants it, and gives an error with its final text or nothing. Columns that fell to text
// after their first row gather their texts through `gather_texts(cols)`, another pass over the
// input, which gives an error with its final text or nothing.
template <class Refill, class GatherTexts>
Result<Frame> parse_records(CsvTokenizer& tokenizer, std::uint64_t input_bytes, const CsvOptions& options,
                            const NaSet& na, Refill&& refill, GatherTexts&& gather_texts) {
    CsvRecord record;
    bool refill_failed = false;
    auto next = [&] { return next_record(tokenizer, record, refill, refill_failed); };
    auto record_error = [&](std::string_view prefix, CoreError e) {
        return refill_failed ? std::move(e) : CoreError::value(prefixed(prefix, e));
    };

    std::vector<std::string> names;
    std::vector<ColumnBuilder> cols;
    bool have_columns = false;
    if (options.has_header) {
        auto got = next();
        if (!got) return fail(record_error("bad CSV header: ", std::move(got.error())));
        if (*got) {
            names.reserve(record.fields.size());
            for (std::uint64_t i = 0; i < record.fields.size(); ++i) names.push_back(unnamed_header(record.fields[i], i));
        }
        names = make_unique_names(std::move(names));
        cols.resize(names.size());
        have_columns = true;
        expect_datetimes(cols, names, options, na);
    }

    // The first data record is read alone: it fixes the field count when there is no header, and
    // its cells choose how each column starts, which sizes the storage.
    const std::uint64_t before = tokenizer.offset();
    auto got = next();
    if (!got) return fail(record_error("bad CSV record: ", std::move(got.error())));
    if (*got) {
        if (!have_columns) {
            cols.resize(record.fields.size());
            have_columns = true;
            std::vector<std::string> numbers(cols.size());
            for (std::size_t j = 0; j < cols.size(); ++j) numbers[j] = std::to_string(j);
            expect_datetimes(cols, numbers, options, na);
        }
        for (std::size_t j = 0; j < cols.size(); ++j) cols[j].push_cells(record.fields.data() + j, cols.size(), 1, na);
        const std::uint64_t after = tokenizer.offset();
        reserve_columns(cols, record, after - before, input_bytes > after ? input_bytes - after : 0);

        // Then records in batches, each column taking its batch's cells in one go. Views into the
        // input outlive the record they came from until the window moves on; a record with rebuilt
        // fields ends its batch, since its views end with the next read.
        constexpr std::uint64_t kBatchRecords = 256;
        std::vector<std::string_view> batch(kBatchRecords * cols.size());
        for (;;) {
            auto batched = tokenizer.next_records(record, batch.data(), kBatchRecords);
            if (!batched) return fail(CoreError::value(prefixed("bad CSV record: ", batched.error())));
            for (std::size_t j = 0; j < cols.size(); ++j) cols[j].push_cells(batch.data() + j, cols.size(), *batched, na);
            if (tokenizer.wants_more()) {
                if (auto ok = refill(); !ok) return fail(std::move(ok.error()));
                continue;
            }
            if (*batched == 0) break;
        }
    }
    if (std::any_of(cols.begin(), cols.end(), [](const ColumnBuilder& c) { return c.needs_texts(); })) {
        if (auto ok = gather_texts(cols); !ok) return fail(std::move(ok.error()));
    }

    if (!options.has_header) {
        names.reserve(cols.size());
        for (std::size_t j = 0; j < cols.size(); ++j) names.push_back(std::to_string(j));
    }
    std::vector<Column> columns;
    columns.reserve(cols.size());
    for (auto& c : cols) {
        columns.push_back(c.finish());
        c = ColumnBuilder();  // each column's cells are released once it is typed
    }
    return Frame::create(std::move(names), std::move(columns));
}

}  // namespace

Result<Frame> read_csv_text(std::string_view data, const CsvOptions& options) {
    if (auto ok = check_delimiter(options.delimiter); !ok) return fail(std::move(ok.error()));
    const NaSet na(options);
    CsvTokenizer tokenizer(data, options.delimiter);
    auto never = []() -> Result<void> { internal_error("CSV text in memory asked for more"); };
    auto gather_texts = [&](std::vector<ColumnBuilder>& cols) -> Result<void> {
        CsvTokenizer again(data, options.delimiter);
        auto got = collect_texts(again, never, options.has_header, na, cols);
        if (!got) return fail(std::move(got.error()));
        if (!*got) internal_error("CSV text in memory read differently the second time");
        return {};
    };
    return parse_records(tokenizer, data.size(), options, na, never, gather_texts);
}

Result<Frame> read_csv_file(const std::string& path, const CsvOptions& options) {
    if (auto ok = check_delimiter(options.delimiter); !ok) return fail(std::move(ok.error()));
    if (path.find('\0') != std::string::npos) {
        return fail(CoreError::value("cannot open CSV " + path + ": path contains a NUL byte"));
    }
    const FileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(CoreError::value("cannot open CSV " + path + ": " + os_error_text(errno)));
    const std::string read_failed = options.has_header ? "bad CSV header: " : "bad CSV record: ";
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A window at a time; a column whose type changes after its first row gathers its texts
        // in one more pass over the file, read again through the same window.
        FileWindow window(file.get());
        if (auto ok = window.fill(); !ok) return fail(CoreError::value(read_failed + ok.error()));
        const NaSet na(options);
        auto refill_of = [&](CsvTokenizer& tokenizer) {
            return [&window, &tokenizer, &read_failed]() -> Result<void> {
                if (auto ok = window.advance(tokenizer.window_position()); !ok) {
                    return fail(CoreError::value(read_failed + ok.error()));
                }
                tokenizer.slide(window.view(), window.at_end());
                return {};
            };
        };
        CsvTokenizer tokenizer(window.view(), options.delimiter);
        tokenizer.set_last_window(window.at_end());
        auto gather_texts = [&](std::vector<ColumnBuilder>& cols) -> Result<void> {
            if (auto ok = window.rewind(); !ok) return fail(CoreError::value(read_failed + ok.error()));
            CsvTokenizer again(window.view(), options.delimiter);
            again.set_last_window(window.at_end());
            auto got = collect_texts(again, refill_of(again), options.has_header, na, cols);
            if (!got) return fail(std::move(got.error()));
            // What differs lies in the data rows, with a header or without: a record's fault.
            if (!*got) return fail(CoreError::value("bad CSV record: the file changed while it was read"));
            return {};
        };
        return parse_records(tokenizer, static_cast<std::uint64_t>(st.st_size), options, na, refill_of(tokenizer),
                             gather_texts);
    }
    auto data = read_all(file.get());
    if (!data) return fail(CoreError::value(read_failed + data.error()));
    return read_csv_text(data->view(), options);
}

}  // namespace sarnel::io
