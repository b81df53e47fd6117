// Builds one column while its cells are read, choosing the dtype as it goes: integers until a
// cell is no integer, then floats until a cell is no float, then texts (bool or str, decided at
// the end). Number cells are parsed straight from the tokenizer's views and never copied.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/column.h"
#include "io/csv_reader.h"

namespace sarnel::io {

// A growable byte store without zero-filling, handed to a string column as its storage; its
// blocks come from and go back to the kept large blocks (util::allocate_large).
class ByteArena {
public:
    ByteArena() = default;
    ByteArena(ByteArena&& other) noexcept { swap(other); }
    ByteArena& operator=(ByteArena&& other) noexcept {
        ByteArena(std::move(other)).swap(*this);
        return *this;
    }
    ByteArena(const ByteArena&) = delete;
    ByteArena& operator=(const ByteArena&) = delete;
    ~ByteArena();

    std::uint64_t size() const noexcept { return size_; }
    const std::uint8_t* data() const noexcept { return data_; }
    void reserve(std::uint64_t n);
    void append(const char* p, std::uint64_t n) {
        if (size_ + n > cap_) reserve(std::max(cap_ * 2, size_ + n));
        std::uint8_t* to = data_ + size_;
        // Short texts by two overlapping fixed-size copies inside [p, p + n), without a call.
        if (n >= 8 && n <= 16) {
            std::memcpy(to, p, 8);
            std::memcpy(to + n - 8, p + n - 8, 8);
        } else if (n > 16 && n <= 32) {
            std::memcpy(to, p, 16);
            std::memcpy(to + n - 16, p + n - 16, 16);
        } else if (n > 0) {
            std::memcpy(to, p, n);
        }
        size_ += n;
    }
    // The bytes as a buffer that keeps this storage alive; the arena is left empty.
    Buffer<std::uint8_t> into_buffer();

private:
    void swap(ByteArena& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(cap_, o.cap_);
    }
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t cap_ = 0;
};

// The cells of one column as read: the raw texts (unquoted, untrimmed) laid out as a string
// column's storage, so a column typed str keeps them without a copy.
struct CellTexts {
    ByteArena bytes;
    std::vector<std::uint64_t> offsets{0};

    std::uint64_t rows() const noexcept { return offsets.size() - 1; }
    std::string_view cell(std::uint64_t i) const noexcept {
        return {reinterpret_cast<const char*>(bytes.data()) + offsets[i], offsets[i + 1] - offsets[i]};
    }
    void push(std::string_view text) {
        bytes.append(text.data(), text.size());
        offsets.push_back(bytes.size());
    }
};

class ColumnBuilder {
public:
    void reserve(std::uint64_t rows, std::uint64_t text_bytes);

    // Reads the cells as UTC instants while each is a fixed-layout ISO datetime text; at the
    // first other cell the column is typed as usual. Before the first cell only.
    void expect_datetimes() noexcept {
        if (rows_ == 0) mode_ = Mode::Datetime;
    }

    // Adds the next cell (its raw text, unquoted and untrimmed).
    void push(std::string_view raw, const NaSet& na);

    // Adds `count` cells, `stride` apart. Pushing a column's cells together keeps the loop small
    // and its branches on the column's type alike from cell to cell.
    void push_cells(const std::string_view* cells, std::uint64_t stride, std::uint64_t count, const NaSet& na);

    // Whether the column fell to text after its first row: its earlier texts were not kept, so
    // the caller reads every cell again through `push_text`.
    bool needs_texts() const noexcept { return mode_ == Mode::Deferred; }
    std::uint64_t rows() const noexcept { return rows_; }
    void push_text(std::string_view raw, const NaSet& na);

    // The typed column: int64 (with a bitmap when cells are missing), float64, bool or str.
    Column finish();

private:
    enum class Mode : std::uint8_t { Int, Float, Text, Datetime, Deferred };

    void push_int(std::string_view raw, const NaSet& na);
    void push_float(std::string_view raw, const NaSet& na);
    void push_datetime(std::string_view raw, const NaSet& na);
    void add_text(std::string_view raw, const NaSet& na);
    bool push_int_fast(std::string_view raw, const NaSet& na);
    bool push_float_fast(std::string_view raw, const NaSet& na);
    [[gnu::noinline]] void push_int_general(std::string_view raw, const NaSet& na);
    [[gnu::noinline]] void push_float_general(std::string_view raw, const NaSet& na);
    void to_float();
    void to_text(std::string_view raw, const NaSet& na);

    Mode mode_ = Mode::Int;
    std::uint64_t rows_ = 0;
    bool any_present_ = false;
    std::vector<std::int64_t> ints_;
    std::vector<std::uint64_t> missing_;         // rows of missing integer or text cells
    std::vector<std::uint64_t> negative_zero_;   // rows whose integer text is a signed zero
    std::vector<double> floats_;
    std::vector<std::int64_t> instants_;
    CellTexts texts_;
    // Whether every text so far reads as a bool, and their values while they do; noted, with the
    // missing texts, as each is added, while its bytes are at hand.
    bool texts_all_bool_ = true;
    std::vector<std::uint8_t> bools_;
};

}  // namespace sarnel::io
