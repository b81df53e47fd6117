// Arrow format strings read into a type, and the names that messages give types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace sarnel::arrow {

enum class TypeId : std::uint8_t {
    Null, Boolean, Int8, Int16, Int32, Int64, UInt8, UInt16, UInt32, UInt64, Float16, Float32, Float64,
    Utf8, LargeUtf8, Utf8View, Binary, LargeBinary, BinaryView, FixedSizeBinary, Decimal,
    Date32, Date64, Time32, Time64, Timestamp, Duration, Interval,
    List, LargeList, ListView, LargeListView, FixedSizeList, Struct, Map, SparseUnion, DenseUnion, RunEndEncoded,
};

enum class TimeUnit : std::uint8_t { Second, Milli, Micro, Nano };

struct ArrowType {
    TypeId id = TypeId::Null;
    TimeUnit unit = TimeUnit::Second;       // Time32/64, Timestamp, Duration
    std::int32_t precision = 0;             // Decimal
    std::int32_t scale = 0;                 // Decimal
    std::int32_t bit_width = 128;           // Decimal: 32, 64, 128 or 256
    std::int64_t fixed_size = 0;            // FixedSizeBinary, FixedSizeList
    char interval = 'M';                    // Interval: M, D or n
};

// "Invalid argument error: ..." for a format this reader does not know.
Result<ArrowType> parse_format(std::string_view format);

// The type as messages name it: "Float16", "Time32(Second)", "FixedSizeBinary(16)", "Decimal128(10, 2)".
std::string type_name(const ArrowType& type);

// Buffers and children the C data interface gives an array of this type (variadic views excepted).
std::int64_t fixed_buffer_count(const ArrowType& type);

}  // namespace sarnel::arrow
