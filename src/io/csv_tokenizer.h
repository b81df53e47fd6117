// Splits delimited text into records of fields in one pass over bytes held in memory.
//
// Quoting: a field that starts with `"` is quoted; inside it the delimiter, CR and LF are data and
// `""` stands for one quote. Malformed quoting is read leniently and never rejected: bytes after a
// closing quote up to the next delimiter or line end are kept as data, and an unterminated quoted
// field runs to the end of the input. A record ends at LF, CR or CR LF; lines that are entirely
// empty give no record; a UTF-8 byte-order mark at the very start is skipped; nothing is trimmed.
// Every record must have the field count of the first one, and every field must be valid UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace sarnel::io {

// Where a record starts: its 0-based number, its 1-based line and its byte offset in the input.
struct CsvPosition {
    std::uint64_t record = 0;
    std::uint64_t line = 1;
    std::uint64_t byte = 0;

    bool operator==(const CsvPosition&) const = default;
};

// One record. The views stay valid until the next read into the same record, except that views
// into the input itself stay valid as long as the input does.
struct CsvRecord {
    std::vector<std::string_view> fields;
    CsvPosition position;

    // Whether some field was rebuilt (from `""` or a lenient form) into the record's own storage,
    // so that its view ends with the next read.
    bool has_rebuilt_fields() const noexcept { return !scratch_fields_.empty(); }

private:
    friend class CsvTokenizer;
    // Fields rebuilt from `""` or lenient forms live in `scratch_`; their views are set once the
    // record is complete, since the scratch may move while it grows.
    struct ScratchField {
        std::uint64_t field;
        std::uint64_t offset;
        std::uint64_t size;
    };
    std::vector<ScratchField> scratch_fields_;
    std::string scratch_;
    std::uint64_t count_ = 0;

    [[gnu::always_inline]] void add(std::string_view field) {
        if (count_ < fields.size()) {
            fields[count_] = field;
        } else {
            fields.push_back(field);
        }
        ++count_;
    }
};

class CsvTokenizer {
public:
    // `data` must outlive the tokenizer. The delimiter should be neither `"`, CR nor LF (the reader
    // refuses those); with one of them the splitting still ends, but its fields mean little.
    CsvTokenizer(std::string_view data, char delimiter);

    // Reads the next record. True with a record, false at the end of the input, or an error whose
    // text names the record's position: a field count unlike the first record's, or a field that
    // is not valid UTF-8.
    Result<bool> next(CsvRecord& record);

    // Reads up to `max_records` further records, after the first, into `out`: record k's fields,
    // as many as the first record has, at out[k * that count]. Stops early after a record with
    // rebuilt fields, whose views end with the next read. The number of records read (0 at the
    // end of the input), or the error `next` gives for the first bad record. Records of plain
    // fields are split here without a record of their own; any other goes through `next`.
    Result<std::uint64_t> next_records(CsvRecord& record, std::string_view* out, std::uint64_t max_records);

    // Bytes read so far, from the start of the input.
    std::uint64_t offset() const noexcept { return base_ + pos_; }

    // Reading an input a window at a time. A window that is not the last ends before the input
    // does: a record that reaches its end may go on past it, so `next` and `next_records` leave
    // such a record unread and say that they want more. The caller then keeps the window's bytes
    // from `window_position()` on, adds the input's next bytes after them, and hands the new
    // window over with `slide`. Views of earlier records end with the slide.
    void set_last_window(bool last) noexcept { last_ = last; }
    bool wants_more() const noexcept { return wants_more_; }
    std::uint64_t window_position() const noexcept { return pos_; }
    void slide(std::string_view window, bool last) noexcept;

private:
    bool split(CsvRecord& record);
    // Why plain_fields stopped: the record ended, a field opens with a quote, or `room` is full.
    enum class FieldsEnd : std::uint8_t { Record, Quote, Full };
    // The last 64-byte block scanned: where it starts, a bit per stop byte in it, the stops not
    // yet handed out (a subset of those, which may still hold some before the current position),
    // and the high bit of every byte set when any of its bytes is 0x80 or up.
    struct StopBlock {
        std::uint64_t at;
        std::uint64_t stops;
        std::uint64_t rest;
        std::uint64_t high;
    };
    std::uint64_t find_stop(StopBlock& block, const char* d, std::uint64_t n, char delimiter, std::uint64_t pos,
                            std::uint64_t& high_bits) const noexcept;
    void load_block(StopBlock& block, const char* data, std::uint64_t at, char delimiter) const noexcept;
    FieldsEnd plain_fields(StopBlock& block, const char* d, std::uint64_t n, char delimiter, std::uint64_t& pos,
                           std::string_view* out, std::uint64_t& count, std::uint64_t room, std::uint64_t& high_bits);
    void read_quoted(CsvRecord& record);
    std::uint64_t skip_line_end(std::uint64_t at);
    void count_line_ends(std::uint64_t from, std::uint64_t to);
    static Result<void> check_utf8(const CsvRecord& record, std::uint64_t raw_begin, std::uint64_t raw_end,
                                   std::string_view data);
    // The first field that is not valid UTF-8 and the length of its valid start; none when the
    // record's raw bytes `raw` are ASCII.
    struct Utf8Fault {
        std::uint64_t field;
        std::uint64_t valid_up_to;
    };
    static std::optional<Utf8Fault> find_bad_utf8(std::span<const std::string_view> fields, std::string_view raw) noexcept;

    std::string_view data_;
    std::uint64_t base_ = 0;  // where the window starts in the input
    std::uint64_t pos_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t records_ = 0;
    std::uint64_t expected_fields_ = 0;
    bool maybe_non_ascii_ = false;  // the last record may hold bytes of 0x80 and up
    bool last_ = true;               // the window ends where the input does
    bool wants_more_ = false;
    char delimiter_;
    // 1 for the bytes that end an unquoted field: the delimiter, CR and LF.
    std::array<std::uint8_t, 256> stops_{};
    // Starts past the end, so that the first search loads a block.
    StopBlock block_;
};

}  // namespace sarnel::io
