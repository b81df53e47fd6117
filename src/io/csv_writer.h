// Frames to CSV text that the reader reads back: LF line ends, RFC 4180 quoting, floats as their
// shortest round-trip text, datetimes as UTC wall-clock text without an offset.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/frame.h"
#include "io/format/float_text.h"

namespace sarnel::io {

struct CsvWriteOptions {
    std::string_view sep = ",";
    bool index = true;
    bool header = true;
    std::string_view na_rep;
    std::optional<format::FloatFormat> float_format;
};

// The written text, in one block of memory taken in large pages.
class CsvText {
public:
    std::string_view view() const noexcept { return {data_.get(), size_}; }
    bool operator==(std::string_view other) const noexcept { return view() == other; }

private:
    friend class TextSink;
    struct Free {
        void operator()(char* p) const noexcept { std::free(p); }
    };
    std::unique_ptr<char, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// The frame's columns at `columns` (positions, repeats allowed), every line ending with LF. A
// datetime index is written in its own zone's wall-clock time, without an offset.
CsvText write_csv(const Frame& frame, std::span<const std::uint64_t> columns, const CsvWriteOptions& options);

// Writes the whole text to a file (created or truncated) in one write; the operating-system error
// text as a Value error on failure.
Result<void> write_text_file(const std::string& path, std::string_view text);

}  // namespace sarnel::io
