#include "io/csv_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "core/datetime.h"
#include "core/tz.h"
#include "core/util/large_pages.h"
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

}  // namespace

// The text is stored through a pointer into its block, which grows (by copying) when less room is
// left than the longest piece asked for, so no byte is checked on its own.
class TextSink {
public:
    static constexpr std::size_t kMaxPiece = 64;  // the longest piece asked for through `room`

    explicit TextSink(CsvText& text) : text_(text) { grow(std::size_t{1} << 16); }

    // Room for up to kMaxPiece bytes; `commit` then takes the end of what was stored.
    char* room() {
        if (text_.capacity_ - text_.size_ < kMaxPiece) grow(text_.capacity_ * 2);
        return text_.data_.get() + text_.size_;
    }
    void commit(const char* end) noexcept { text_.size_ = static_cast<std::size_t>(end - text_.data_.get()); }
    void append(std::string_view piece) {
        if (text_.capacity_ - text_.size_ < piece.size() + kMaxPiece) grow(std::max(text_.capacity_ * 2, text_.size_ + piece.size() + kMaxPiece));
        std::memcpy(text_.data_.get() + text_.size_, piece.data(), piece.size());
        text_.size_ += piece.size();
    }
    // Room for `bytes` in all, taken at once.
    void expect(std::size_t bytes) {
        if (bytes > text_.capacity_) grow(bytes);
    }
    std::size_t written() const noexcept { return text_.size_; }

private:
    void grow(std::size_t capacity) {
        auto* grown = static_cast<char*>(util::allocate_large(capacity));
        if (text_.size_ > 0) std::memcpy(grown, text_.data_.get(), text_.size_);
        text_.data_.reset(grown);
        text_.capacity_ = capacity;
    }

    CsvText& text_;
};

namespace {

char* write_two(char* p, std::int64_t v) noexcept {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

// An instant as UTC wall-clock text without an offset, the text `datetime::append_naive` gives
// (never NaT). The date of the previous instant is kept, since rows mostly share their day.
class NaiveTimeText {
public:
    char* write(char* p, std::int64_t instant_ns) noexcept {
        const std::int64_t seconds = tz::floor_div(instant_ns, tz::NS_PER_SEC);
        const std::int64_t fraction = tz::floor_mod(instant_ns, tz::NS_PER_SEC);
        const std::int64_t days = tz::floor_div(seconds, tz::SEC_PER_DAY);
        const std::int64_t tod = seconds - days * tz::SEC_PER_DAY;
        if (days != day_) set_day(days);
        std::memcpy(p, date_, sizeof date_);
        p += sizeof date_;
        p = write_two(p, tod / 3600);
        *p++ = ':';
        p = write_two(p, tod / 60 % 60);
        *p++ = ':';
        p = write_two(p, tod % 60);
        if (fraction == 0) return p;
        *p++ = '.';
        if (fraction % 1'000'000 == 0) return write_digits(p, fraction / 1'000'000, 3);
        if (fraction % 1'000 == 0) return write_digits(p, fraction / 1'000, 6);
        return write_digits(p, fraction, 9);
    }

private:
    static char* write_digits(char* p, std::int64_t v, int count) noexcept {
        for (int k = count - 1; k >= 0; --k) {
            p[k] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        return p + count;
    }
    void set_day(std::int64_t days) noexcept {
        // Every instant of the 64-bit range falls in a four-digit year (1677 to 2262).
        const tz::YearMonthDay ymd = tz::civil_from_days(days);
        write_digits(date_, ymd.year, 4);
        date_[4] = '-';
        write_two(date_ + 5, ymd.month);
        date_[7] = '-';
        write_two(date_ + 8, ymd.day);
        date_[10] = ' ';
        day_ = days;
    }

    std::int64_t day_ = std::numeric_limits<std::int64_t>::min();
    char date_[11] = {};
};

// Whether a text made only of `alphabet` bytes can hold `sep`: never, when the separator starts
// with a byte outside it. Such texts hold no quote or line break either, so they need no quoting.
bool may_hold(std::string_view alphabet, std::string_view sep) noexcept {
    return sep.empty() || alphabet.find(sep.front()) != std::string_view::npos;
}

constexpr std::string_view kFloatBytes = "0123456789.-einf";
constexpr std::string_view kIntBytes = "0123456789-";
constexpr std::string_view kBoolBytes = "TrueFals";
constexpr std::string_view kTimeBytes = "0123456789-: .";

// How the cells of one selected column are written: straight into the block when their text
// can never need quoting, through the field quoting otherwise.
struct ColumnText {
    const Column* column = nullptr;
    ColumnKind kind = ColumnKind::F64;
    bool direct = false;
    const void* values = nullptr;
    const ValidityBitmap* validity = nullptr;  // bool and integer kinds
};

ColumnText column_text(const Column& column, const CsvWriteOptions& options) {
    ColumnText c{&column, column.kind()};
    const std::string_view sep = options.sep;
    switch (c.kind) {
        case ColumnKind::F64:
            c.values = column.as<F64Data>()->values.span().data();
            c.direct = !options.float_format && !may_hold(kFloatBytes, sep);
            break;
        case ColumnKind::F32:
            c.values = column.as<F32Data>()->values.span().data();
            c.direct = !options.float_format && !may_hold(kFloatBytes, sep);
            break;
        case ColumnKind::Bool:
            c.values = column.as<BoolData>()->values.span().data();
            c.validity = column.as<BoolData>()->validity.get();
            c.direct = !may_hold(kBoolBytes, sep);
            break;
        case ColumnKind::I64:
            c.values = column.as<I64Data>()->values.span().data();
            c.validity = column.as<I64Data>()->validity.get();
            c.direct = !may_hold(kIntBytes, sep);
            break;
        case ColumnKind::I32:
            c.values = column.as<I32Data>()->values.span().data();
            c.validity = column.as<I32Data>()->validity.get();
            c.direct = !may_hold(kIntBytes, sep);
            break;
        case ColumnKind::Datetime:
            c.values = column.as<DatetimeData>()->values.span().data();
            c.direct = !may_hold(kTimeBytes, sep);
            break;
        case ColumnKind::Str:
            break;
    }
    return c;
}

class RowWriter {
public:
    RowWriter(CsvText& out, const CsvWriteOptions& options, bool alone, std::uint64_t float_cells)
        : sink_(out), options_(options), alone_(alone) {
        // A missing cell's field is the same in every row.
        put_field_into(na_field_, options.na_rep);
        // Worth its setup for a few thousand float cells.
        if (float_cells >= 4096) float_texts_.emplace();
    }

    TextSink& sink() noexcept { return sink_; }

    void separator() { sink_.append(options_.sep); }
    void end_line() {
        char* p = sink_.room();
        *p = '\n';
        sink_.commit(p + 1);
    }

    // Appends one field. A line of one empty field is written as "" so that it is no blank line,
    // which a reader skips: a single-column frame would lose its missing cells on the way back.
    void field(std::string_view text) {
        if (alone_ && text.empty()) {
            sink_.append("\"\"");
            return;
        }
        quoted_.clear();
        format::quote_csv_field(quoted_, text, options_.sep);
        sink_.append(quoted_);
    }

    void cell(const ColumnText& c, std::uint64_t row) {
        if (!present(c, row)) {
            sink_.append(na_field_);
            return;
        }
        if (!c.direct) {
            text_.clear();
            append_cell(text_, *c.column, row, options_);
            field(text_);
            return;
        }
        char* p = sink_.room();
        switch (c.kind) {
            case ColumnKind::F64: {
                const double v = static_cast<const double*>(c.values)[row];
                p = float_texts_ ? float_texts_->write(p, v) : format::write_shortest(p, v);
                break;
            }
            case ColumnKind::F32: p = format::write_shortest(p, static_cast<const float*>(c.values)[row]); break;
            case ColumnKind::Bool:
                if (static_cast<const std::uint8_t*>(c.values)[row] != 0) {
                    std::memcpy(p, "True", 4);
                    p += 4;
                } else {
                    std::memcpy(p, "False", 5);
                    p += 5;
                }
                break;
            case ColumnKind::I64: p = std::to_chars(p, p + 24, static_cast<const std::int64_t*>(c.values)[row]).ptr; break;
            case ColumnKind::I32: p = std::to_chars(p, p + 24, static_cast<const std::int32_t*>(c.values)[row]).ptr; break;
            case ColumnKind::Datetime: p = times_.write(p, static_cast<const std::int64_t*>(c.values)[row]); break;
            case ColumnKind::Str: internal_error("a str column is written through the field quoting");
        }
        sink_.commit(p);
    }

    void index_cell(const Index& index, std::uint64_t row) {
        const std::string_view sep = options_.sep;
        if (index.as<RangeLabels>() != nullptr && !may_hold(kIntBytes, sep)) {
            char* p = sink_.room();
            sink_.commit(std::to_chars(p, p + 24, row).ptr);
            return;
        }
        if (const auto* ints = index.as<Int64Labels>(); ints != nullptr && !may_hold(kIntBytes, sep)) {
            if (row >= ints->labels.size()) internal_error("label position past the end of the index");
            char* p = sink_.room();
            sink_.commit(std::to_chars(p, p + 24, ints->labels[row]).ptr);
            return;
        }
        if (const auto* dt = index.as<DatetimeLabels>(); dt != nullptr) {
            if (row >= dt->labels.size()) internal_error("label position past the end of the index");
            const std::int64_t v = dt->labels[row];
            // A NaT label is a missing cell, as in a datetime column: read_csv gives it back as NaT.
            if (v == NAT) {
                sink_.append(na_field_);
                return;
            }
            if (dt->tz.kind == TzKind::Naive && !may_hold(kTimeBytes, sep)) {
                char* p = sink_.room();
                sink_.commit(index_times_.write(p, v));
                return;
            }
        }
        text_.clear();
        append_index_cell(text_, index, row);
        quoted_.clear();
        format::quote_csv_field(quoted_, text_, sep);
        sink_.append(quoted_);
    }

private:
    static bool present(const ColumnText& c, std::uint64_t row) noexcept {
        switch (c.kind) {
            case ColumnKind::F64: return !std::isnan(static_cast<const double*>(c.values)[row]);
            case ColumnKind::F32: return !std::isnan(static_cast<const float*>(c.values)[row]);
            case ColumnKind::Datetime: return static_cast<const std::int64_t*>(c.values)[row] != NAT;
            case ColumnKind::Bool:
            case ColumnKind::I64:
            case ColumnKind::I32: return c.validity == nullptr || c.validity->get(row);
            case ColumnKind::Str: return c.column->is_valid(row);
        }
        return true;
    }

    void put_field_into(std::string& out, std::string_view text) const {
        if (alone_ && text.empty()) {
            out = "\"\"";
            return;
        }
        format::quote_csv_field(out, text, options_.sep);
    }

    TextSink sink_;
    const CsvWriteOptions& options_;
    bool alone_;
    std::string na_field_;
    std::string text_;
    std::string quoted_;
    NaiveTimeText times_;
    NaiveTimeText index_times_;
    std::optional<format::ShortestTextCache> float_texts_;
};

}  // namespace

CsvText write_csv(const Frame& frame, std::span<const std::uint64_t> columns, const CsvWriteOptions& options) {
    const bool alone = (options.index ? 1 : 0) + columns.size() == 1;
    std::vector<ColumnText> texts;
    texts.reserve(columns.size());
    for (const std::uint64_t c : columns) {
        if (c >= frame.width()) internal_error("write_csv: column position past the end");
        texts.push_back(column_text(frame.columns()[c], options));
    }
    std::uint64_t float_columns = 0;
    for (const ColumnText& t : texts) float_columns += t.kind == ColumnKind::F64 && t.direct ? 1 : 0;
    CsvText out;
    RowWriter w(out, options, alone, float_columns * frame.height());
    if (options.header) {
        if (options.index) {
            std::string name;
            format::quote_csv_field(name, frame.index().name.value_or(""), options.sep);
            w.sink().append(name);
            w.separator();
        }
        for (std::size_t j = 0; j < columns.size(); ++j) {
            if (j > 0) w.separator();
            w.field(frame.names()[columns[j]]);
        }
        w.end_line();
    }
    const std::uint64_t rows = frame.height();
    constexpr std::uint64_t kSampleRows = 256;
    for (std::uint64_t i = 0; i < rows; ++i) {
        if (i == kSampleRows) {
            // Room for the rest from the first rows' length, so the text is not copied as it grows.
            const std::size_t per_row = w.sink().written() / kSampleRows + 1;
            if (per_row <= std::numeric_limits<std::size_t>::max() / 2 / rows) w.sink().expect(per_row * rows + per_row * rows / 16);
        }
        if (options.index) {
            w.index_cell(frame.index(), i);
            w.separator();
        }
        for (std::size_t j = 0; j < texts.size(); ++j) {
            if (j > 0) w.separator();
            w.cell(texts[j], i);
        }
        w.end_line();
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
