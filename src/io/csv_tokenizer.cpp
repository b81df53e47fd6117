#include "io/csv_tokenizer.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/util/utf8.h"

namespace sarnel::io {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string count_error(const CsvPosition& at, std::uint64_t found, std::uint64_t expected) {
    std::string m = "CSV error: record ";
    m += std::to_string(at.record);
    m += " (line: ";
    m += std::to_string(at.line);
    m += ", byte: ";
    m += std::to_string(at.byte);
    m += "): found record with ";
    m += std::to_string(found);
    m += " fields, but the previous record has ";
    m += std::to_string(expected);
    m += " fields";
    return m;
}

std::string utf8_error(const CsvPosition& at, std::uint64_t field, std::uint64_t valid_up_to) {
    std::string m = "CSV parse error: record ";
    m += std::to_string(at.record);
    m += " (line ";
    m += std::to_string(at.line);
    m += ", field: ";
    m += std::to_string(field);
    m += ", byte: ";
    m += std::to_string(at.byte);
    m += "): invalid utf-8: invalid UTF-8 in field ";
    m += std::to_string(field);
    m += " near byte index ";
    m += std::to_string(valid_up_to);
    return m;
}

constexpr std::uint64_t kHighs = 0x8080808080808080ULL;


}  // namespace

// Fills `block` from the 64 bytes at `at` (they must exist).
[[gnu::always_inline]] inline void CsvTokenizer::load_block(StopBlock& block, const char* data, std::uint64_t at,
                                                            char delimiter) const noexcept {
    const char* d = data + at;
    std::uint64_t stops = 0;
#if defined(__SSE2__)
    const __m128i delim = _mm_set1_epi8(delimiter);
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    int high = 0;
    for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + 16 * k));
        const __m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, delim), _mm_cmpeq_epi8(v, cr)), _mm_cmpeq_epi8(v, lf));
        stops |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(m))) << (16 * k);
        high |= _mm_movemask_epi8(v);
    }
    block.high = high != 0 ? kHighs : 0;
#else
    (void)delimiter;  // in the stop table already
    unsigned high = 0;
    for (unsigned k = 0; k < 64; ++k) {
        const auto c = static_cast<unsigned char>(d[k]);
        stops |= static_cast<std::uint64_t>(stops_[c]) << k;
        high |= c;
    }
    block.high = (high & 0x80) != 0 ? kHighs : 0;
#endif
    block.at = at;
    block.stops = stops;
    block.rest = stops;
}

// The offset of the first delimiter, CR or LF at or after `pos`, or the end of the input; from
// 64-byte blocks whose stop bytes are found at once and then served field by field, so a block
// is scanned once for all the fields and records it holds. `high_bits` gets kHighs when a block
// looked at holds a byte of 0x80 or up (bytes outside the field too, which can only ask for a
// needless UTF-8 check).
// A stop is taken from the block's remaining stops, lowest first, rather than found from `pos`:
// fields then follow one another through one bit clear each, not through a shift by the
// position the previous field ended at. Stops left before `pos` (the LF of a CR LF, bytes
// passed over by quoted fields) are dropped when met.
// The input comes in as `d` and `n` so that they stay in registers across the caller's stores.
[[gnu::always_inline]] inline std::uint64_t CsvTokenizer::find_stop(StopBlock& block, const char* d, std::uint64_t n,
                                                                    char delimiter, std::uint64_t pos,
                                                                    std::uint64_t& high_bits) const noexcept {
    for (;;) {
        const std::uint64_t off = pos - block.at;  // wraps to a huge value when pos is before the block
        if (off < 64) [[likely]] {
            high_bits |= block.high;
            if (block.rest != 0) [[likely]] {
                const auto bit = static_cast<std::uint64_t>(std::countr_zero(block.rest));
                if (bit < off) [[unlikely]] {
                    block.rest &= ~std::uint64_t{0} << off;
                    continue;
                }
                block.rest &= block.rest - 1;
                return block.at + bit;
            }
            pos = block.at + 64;
        }
        if (n - pos < 64) break;
        load_block(block, d, pos, delimiter);
    }
    while (pos < n && stops_[static_cast<unsigned char>(d[pos])] == 0) high_bits |= static_cast<unsigned char>(d[pos++]);
    return pos;
}

CsvTokenizer::CsvTokenizer(std::string_view data, char delimiter)
    : data_(data), delimiter_(delimiter), block_{data.size() + 64, 0, 0, 0} {
    if (data_.starts_with(kBom)) pos_ = kBom.size();
    stops_[static_cast<unsigned char>(delimiter)] = 1;
    stops_['\r'] = 1;
    stops_['\n'] = 1;
}

// Consumes one line end (CR LF counts once) at `at`; returns the offset after it.
[[gnu::always_inline]] inline std::uint64_t CsvTokenizer::skip_line_end(std::uint64_t at) {
    ++line_;
    if (data_[at] == '\r' && at + 1 < data_.size() && data_[at + 1] == '\n') return at + 2;
    return at + 1;
}

void CsvTokenizer::count_line_ends(std::uint64_t from, std::uint64_t to) {
    const char* d = data_.data();
    for (std::uint64_t i = from; i < to; ++i) {
        if (d[i] == '\n') {
            ++line_;
        } else if (d[i] == '\r' && (i + 1 >= data_.size() || d[i + 1] != '\n')) {
            ++line_;
        }
    }
}

// Reads a quoted field starting at the opening quote; leaves pos_ at the byte after its last byte.
void CsvTokenizer::read_quoted(CsvRecord& record) {
    const char* d = data_.data();
    const std::uint64_t n = data_.size();
    const std::uint64_t start = ++pos_;
    const std::uint64_t scratch_start = record.scratch_.size();
    bool in_scratch = false;
    std::uint64_t end = n;  // end of the content in the input when it stays a view
    for (;;) {
        const void* q = std::memchr(d + pos_, '"', n - pos_);
        const std::uint64_t at = q != nullptr ? static_cast<std::uint64_t>(static_cast<const char*>(q) - d) : n;
        count_line_ends(pos_, at);
        if (at == n) {  // unterminated: the field runs to the end of the input
            if (in_scratch) record.scratch_.append(d + pos_, n - pos_);
            pos_ = n;
            end = n;
            break;
        }
        if (at + 1 < n && d[at + 1] == '"') {  // "" stands for one quote
            if (!in_scratch) {
                in_scratch = true;
                record.scratch_.append(d + start, at + 1 - start);
            } else {
                record.scratch_.append(d + pos_, at + 1 - pos_);
            }
            pos_ = at + 2;
            continue;
        }
        if (in_scratch) record.scratch_.append(d + pos_, at - pos_);
        end = at;
        pos_ = at + 1;
        // Lenient: bytes after the closing quote, up to the next delimiter or line end, are data.
        const std::uint64_t tail = pos_;
        while (pos_ < n && stops_[static_cast<unsigned char>(d[pos_])] == 0) ++pos_;
        if (pos_ > tail) {
            if (!in_scratch) {
                in_scratch = true;
                record.scratch_.append(d + start, end - start);
            }
            record.scratch_.append(d + tail, pos_ - tail);
        }
        break;
    }
    if (in_scratch) {
        record.scratch_fields_.push_back({record.count_, scratch_start, record.scratch_.size() - scratch_start});
        record.add({});
    } else {
        record.add(data_.substr(start, end - start));
    }
}

// Splits unquoted fields from `pos` into out[count..room), field after field, until the record
// ends (`pos` is then past its line end), a field opens with a quote (`pos` at the quote), or no
// room is left for the next field.
[[gnu::always_inline]] inline CsvTokenizer::FieldsEnd CsvTokenizer::plain_fields(
    StopBlock& block, const char* d, std::uint64_t n, char delimiter, std::uint64_t& pos, std::string_view* out,
    std::uint64_t& count, std::uint64_t room, std::uint64_t& high_bits) {
    for (;;) {
        if (pos < n && d[pos] == '"') [[unlikely]] return FieldsEnd::Quote;
        if (count == room) [[unlikely]] return FieldsEnd::Full;
        const std::uint64_t start = pos;
        pos = find_stop(block, d, n, delimiter, pos, high_bits);
        out[count++] = std::string_view{d + start, pos - start};
        if (pos >= n) return FieldsEnd::Record;
        if (d[pos] == delimiter) {
            ++pos;
            continue;
        }
        pos = skip_line_end(pos);  // CR or LF
        return FieldsEnd::Record;
    }
}

bool CsvTokenizer::split(CsvRecord& record) {
    const char* d = data_.data();
    const std::uint64_t n = data_.size();
    while (pos_ < n && (d[pos_] == '\r' || d[pos_] == '\n')) pos_ = skip_line_end(pos_);
    if (pos_ >= n) return false;

    record.position = CsvPosition{records_, line_, base_ + pos_};
    record.scratch_fields_.clear();
    record.scratch_.clear();
    std::uint64_t high_bits = 0;
    // The position, the block and the field count in locals: stores into the record's views
    // could otherwise alias the members, which would then be reloaded for every field.
    std::uint64_t pos = pos_;
    StopBlock block = block_;
    std::string_view* out = record.fields.data();
    std::uint64_t room = record.fields.size();
    std::uint64_t count = 0;
    const char delimiter = delimiter_;
    for (;;) {
        const FieldsEnd end = plain_fields(block, d, n, delimiter, pos, out, count, room, high_bits);
        if (end == FieldsEnd::Record) break;
        if (end == FieldsEnd::Full) {
            record.fields.resize(std::max<std::uint64_t>(8, room * 2));
            out = record.fields.data();
            room = record.fields.size();
            continue;
        }
        pos_ = pos;
        record.count_ = count;
        read_quoted(record);
        count = record.count_;
        out = record.fields.data();
        room = record.fields.size();
        pos = pos_;
        high_bits = ~std::uint64_t{0};  // quoted content is checked field by field
        if (pos >= n) break;
        if (d[pos] == delimiter) {
            ++pos;
            continue;
        }
        pos = skip_line_end(pos);  // CR or LF
        break;
    }
    pos_ = pos;
    block_ = block;
    record.count_ = count;

    maybe_non_ascii_ = (high_bits & kHighs) != 0;
    record.fields.resize(count);
    for (const auto& f : record.scratch_fields_) record.fields[f.field] = {record.scratch_.data() + f.offset, f.size};
    return true;
}

std::optional<CsvTokenizer::Utf8Fault> CsvTokenizer::find_bad_utf8(std::span<const std::string_view> fields,
                                                                   std::string_view raw) noexcept {
    // Quotes and separators are ASCII, so an ASCII record has nothing more to check.
    if (util::is_ascii(raw)) return std::nullopt;
    for (std::uint64_t f = 0; f < fields.size(); ++f) {
        const std::string_view field = fields[f];
        if (util::is_ascii(field)) continue;
        const std::size_t valid = util::utf8_valid_up_to(field);
        if (valid != field.size()) return Utf8Fault{f, valid};
    }
    return std::nullopt;
}

Result<void> CsvTokenizer::check_utf8(const CsvRecord& record, std::uint64_t raw_begin, std::uint64_t raw_end,
                                      std::string_view data) {
    if (const auto bad = find_bad_utf8(record.fields, data.substr(raw_begin, raw_end - raw_begin))) {
        return fail(CoreError::value(utf8_error(record.position, bad->field, bad->valid_up_to)));
    }
    return {};
}

void CsvTokenizer::slide(std::string_view window, bool last) noexcept {
    base_ += pos_;
    pos_ = 0;
    data_ = window;
    block_ = StopBlock{window.size() + 64, 0, 0, 0};
    last_ = last;
    wants_more_ = false;
}

Result<bool> CsvTokenizer::next(CsvRecord& record) {
    wants_more_ = false;
    const std::uint64_t pos = pos_;
    const std::uint64_t line = line_;
    const bool split_one = split(record);
    if (!last_ && pos_ >= data_.size()) {
        // The record, or the line ends before it, may go on past the window: read again later.
        pos_ = pos;
        line_ = line;
        block_.rest = block_.stops;
        wants_more_ = true;
        return false;
    }
    if (!split_one) return false;
    const std::uint64_t count = record.fields.size();
    if (records_ == 0) {
        expected_fields_ = count;
    } else if (count != expected_fields_) {
        return fail(CoreError::value(count_error(record.position, count, expected_fields_)));
    }
    if (maybe_non_ascii_) {
        if (auto ok = check_utf8(record, record.position.byte - base_, pos_, data_); !ok) return fail(std::move(ok.error()));
    }
    ++records_;
    return true;
}

}  // namespace sarnel::io

namespace sarnel::io {

Result<std::uint64_t> CsvTokenizer::next_records(CsvRecord& record, std::string_view* out, std::uint64_t max_records) {
    if (records_ == 0) internal_error("CsvTokenizer::next_records before the first record");
    const std::uint64_t width = expected_fields_;
    const char* d = data_.data();
    const std::uint64_t n = data_.size();
    const char delimiter = delimiter_;
    std::uint64_t pos = pos_;
    StopBlock block = block_;
    std::uint64_t done = 0;
    wants_more_ = false;
    while (done < max_records) {
        const std::uint64_t lines_from = pos;
        const std::uint64_t lines_line = line_;
        while (pos < n && (d[pos] == '\r' || d[pos] == '\n')) pos = skip_line_end(pos);
        if (pos >= n) {
            if (!last_) {  // a CR at the window's end may have its LF in the next window
                pos = lines_from;
                line_ = lines_line;
                wants_more_ = true;
            }
            break;
        }
        const std::uint64_t begin = pos;
        const std::uint64_t line = line_;
        std::string_view* fields = out + done * width;
        std::uint64_t count = 0;
        std::uint64_t high_bits = 0;
        if (plain_fields(block, d, n, delimiter, pos, fields, count, width, high_bits) == FieldsEnd::Record &&
            count == width && (pos < n || last_) &&
            ((high_bits & kHighs) == 0 || !find_bad_utf8({fields, width}, data_.substr(begin, pos - begin)))) [[likely]] {
            ++records_;
            ++done;
            continue;
        }
        // Quoted fields, a field count unlike the first record's or bytes that are not UTF-8: the
        // record is read again whole, which also words any error.
        pos_ = begin;
        line_ = line;
        block_ = block;
        block_.rest = block_.stops;  // the stops handed out for this record are wanted again
        auto got = next(record);
        if (!got) return fail(std::move(got.error()));
        if (!*got && wants_more_) {
            pos = pos_;
            block = block_;
            break;
        }
        if (!*got || record.fields.size() != width) internal_error("CsvTokenizer::next_records: record lost its fields");
        std::copy(record.fields.begin(), record.fields.end(), fields);
        ++done;
        pos = pos_;
        block = block_;
        if (record.has_rebuilt_fields()) break;
    }
    pos_ = pos;
    block_ = block;
    return done;
}

}  // namespace sarnel::io
