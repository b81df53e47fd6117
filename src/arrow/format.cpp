/*
 * Reads the format strings of the Arrow C data interface into an ArrowType and turns such a type
 * back into a name for messages. parse_format tries the one-letter formats first, then longer
 * fixed strings and prefixes that carry parameters, and a string left over becomes an error
 * quoting it. Fields of ArrowType that a type does not use keep their defaults. type_name and
 * fixed_buffer_count are lookups by type id with no state.
 */
#include "arrow/format.h"

#include <charconv>
#include <optional>

namespace sarnel::arrow {

namespace {

CoreError invalid(std::string what) { return CoreError::value("Invalid argument error: " + std::move(what)); }

// The whole text must be a number: from_chars stops at the first character it cannot use, so "12x"
// fails on the end check, and a value outside 64 bits fails on the error code.
bool read_int(std::string_view text, std::int64_t& out) {
    if (text.empty()) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Shared by the time, duration and timestamp formats; an empty result makes parse_format refuse
// the string.
std::optional<TimeUnit> unit_of(char c) {
    switch (c) {
        case 's': return TimeUnit::Second;
        case 'm': return TimeUnit::Milli;
        case 'u': return TimeUnit::Micro;
        case 'n': return TimeUnit::Nano;
        default: return std::nullopt;
    }
}

const char* unit_name(TimeUnit u) {
    switch (u) {
        case TimeUnit::Second: return "Second";
        case TimeUnit::Milli: return "Millisecond";
        case TimeUnit::Micro: return "Microsecond";
        case TimeUnit::Nano: return "Nanosecond";
    }
    return "";
}

}  // namespace

Result<ArrowType> parse_format(std::string_view f) {
    auto bad = [&] { return std::unexpected(invalid("Invalid or unsupported format string: '" + std::string(f) + "'")); };
    ArrowType t;
    // One-letter formats end here, known or not, so the checks below see an empty or a longer
    // string.
    if (f.size() == 1) {
        switch (f[0]) {
            case 'n': t.id = TypeId::Null; return t;
            case 'b': t.id = TypeId::Boolean; return t;
            case 'c': t.id = TypeId::Int8; return t;
            case 'C': t.id = TypeId::UInt8; return t;
            case 's': t.id = TypeId::Int16; return t;
            case 'S': t.id = TypeId::UInt16; return t;
            case 'i': t.id = TypeId::Int32; return t;
            case 'I': t.id = TypeId::UInt32; return t;
            case 'l': t.id = TypeId::Int64; return t;
            case 'L': t.id = TypeId::UInt64; return t;
            case 'e': t.id = TypeId::Float16; return t;
            case 'f': t.id = TypeId::Float32; return t;
            case 'g': t.id = TypeId::Float64; return t;
            case 'u': t.id = TypeId::Utf8; return t;
            case 'U': t.id = TypeId::LargeUtf8; return t;
            case 'z': t.id = TypeId::Binary; return t;
            case 'Z': t.id = TypeId::LargeBinary; return t;
            default: return bad();
        }
    }
    if (f == "vu") return ArrowType{.id = TypeId::Utf8View};
    if (f == "vz") return ArrowType{.id = TypeId::BinaryView};
    if (f == "tdD") return ArrowType{.id = TypeId::Date32};
    if (f == "tdm") return ArrowType{.id = TypeId::Date64};
    // tt is a time of day and tD a duration, each followed by one unit letter.
    if (f.size() == 3 && (f.starts_with("tt") || f.starts_with("tD"))) {
        auto unit = unit_of(f[2]);
        if (!unit) return bad();
        t.unit = *unit;
        if (f[1] == 'D') {
            t.id = TypeId::Duration;
        } else {
            // Arrow stores seconds and milliseconds of a day in 32 bits and finer units in 64: tts
            // gives Time32(Second), ttu gives Time64(Microsecond).
            t.id = (*unit == TimeUnit::Second || *unit == TimeUnit::Milli) ? TypeId::Time32 : TypeId::Time64;
        }
        return t;
    }
    // What follows the colon is the time zone. It is not kept, so tsu: and tsu:UTC give the same
    // type.
    if (f.size() >= 4 && f.starts_with("ts") && f[3] == ':') {
        auto unit = unit_of(f[2]);
        if (!unit) return bad();
        t.id = TypeId::Timestamp;
        t.unit = *unit;
        return t;
    }
    // The letter itself is kept, and type_name tells the three intervals apart by it.
    if (f.size() == 3 && f.starts_with("ti") && (f[2] == 'M' || f[2] == 'D' || f[2] == 'n')) {
        t.id = TypeId::Interval;
        t.interval = f[2];
        return t;
    }
    if (f.starts_with("d:")) {
        std::string_view rest = f.substr(2);
        // The third part, the bit width, may be left out and is then 128: d:10,2 gives precision
        // 10, scale 2, width 128.
        std::int64_t parts[3] = {0, 0, 128};
        int count = 0;
        while (count < 3) {
            const auto comma = rest.find(',');
            // Without a comma, substr(0, npos) takes the rest of the text and the loop ends after
            // it. An empty part, such as nothing after the last comma, fails in read_int.
            if (!read_int(rest.substr(0, comma), parts[count])) return bad();
            ++count;
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
        // Precision and scale are both required. Widths are limited to these four, which
        // decimals() in import.cpp relies on when it steps from cell to cell.
        if (count < 2 || (parts[2] != 32 && parts[2] != 64 && parts[2] != 128 && parts[2] != 256)) return bad();
        // These bounds also make the narrowing to 32 bits below lossless. A negative scale is
        // allowed.
        if (parts[0] < 1 || parts[0] > 76 || parts[1] < -10000 || parts[1] > 10000) return bad();
        t.id = TypeId::Decimal;
        t.precision = static_cast<std::int32_t>(parts[0]);
        t.scale = static_cast<std::int32_t>(parts[1]);
        t.bit_width = static_cast<std::int32_t>(parts[2]);
        return t;
    }
    if (f.starts_with("w:")) {
        if (!read_int(f.substr(2), t.fixed_size) || t.fixed_size < 0) return bad();
        t.id = TypeId::FixedSizeBinary;
        return t;
    }
    if (f.starts_with("+w:")) {
        if (!read_int(f.substr(3), t.fixed_size) || t.fixed_size < 0) return bad();
        t.id = TypeId::FixedSizeList;
        return t;
    }
    if (f == "+l") return ArrowType{.id = TypeId::List};
    if (f == "+L") return ArrowType{.id = TypeId::LargeList};
    if (f == "+vl") return ArrowType{.id = TypeId::ListView};
    if (f == "+vL") return ArrowType{.id = TypeId::LargeListView};
    if (f == "+s") return ArrowType{.id = TypeId::Struct};
    if (f == "+m") return ArrowType{.id = TypeId::Map};
    if (f == "+r") return ArrowType{.id = TypeId::RunEndEncoded};
    // The type ids listed after the colon are not kept.
    if (f.starts_with("+us:")) return ArrowType{.id = TypeId::SparseUnion};
    if (f.starts_with("+ud:")) return ArrowType{.id = TypeId::DenseUnion};
    return bad();
}

// Used for message text; import.cpp names a refused type with it. The "?" at the end is reached
// for an id outside the enum.
std::string type_name(const ArrowType& t) {
    switch (t.id) {
        case TypeId::Null: return "Null";
        case TypeId::Boolean: return "Boolean";
        case TypeId::Int8: return "Int8";
        case TypeId::Int16: return "Int16";
        case TypeId::Int32: return "Int32";
        case TypeId::Int64: return "Int64";
        case TypeId::UInt8: return "UInt8";
        case TypeId::UInt16: return "UInt16";
        case TypeId::UInt32: return "UInt32";
        case TypeId::UInt64: return "UInt64";
        case TypeId::Float16: return "Float16";
        case TypeId::Float32: return "Float32";
        case TypeId::Float64: return "Float64";
        case TypeId::Utf8: return "Utf8";
        case TypeId::LargeUtf8: return "LargeUtf8";
        case TypeId::Utf8View: return "Utf8View";
        case TypeId::Binary: return "Binary";
        case TypeId::LargeBinary: return "LargeBinary";
        case TypeId::BinaryView: return "BinaryView";
        case TypeId::FixedSizeBinary: return "FixedSizeBinary(" + std::to_string(t.fixed_size) + ")";
        case TypeId::Decimal:
            return "Decimal" + std::to_string(t.bit_width) + "(" + std::to_string(t.precision) + ", " +
                   std::to_string(t.scale) + ")";
        case TypeId::Date32: return "Date32";
        case TypeId::Date64: return "Date64";
        case TypeId::Time32: return std::string("Time32(") + unit_name(t.unit) + ")";
        case TypeId::Time64: return std::string("Time64(") + unit_name(t.unit) + ")";
        case TypeId::Timestamp: return std::string("Timestamp(") + unit_name(t.unit) + ")";
        case TypeId::Duration: return std::string("Duration(") + unit_name(t.unit) + ")";
        case TypeId::Interval:
            // tiM, tiD and tin map to the three names; whatever is not M or D falls to
            // MonthDayNano.
            return t.interval == 'M' ? "Interval(YearMonth)" : t.interval == 'D' ? "Interval(DayTime)" : "Interval(MonthDayNano)";
        case TypeId::List: return "List";
        case TypeId::LargeList: return "LargeList";
        case TypeId::ListView: return "ListView";
        case TypeId::LargeListView: return "LargeListView";
        case TypeId::FixedSizeList: return "FixedSizeList(" + std::to_string(t.fixed_size) + ")";
        case TypeId::Struct: return "Struct";
        case TypeId::Map: return "Map";
        case TypeId::SparseUnion: return "Union(Sparse)";
        case TypeId::DenseUnion: return "Union(Dense)";
        case TypeId::RunEndEncoded: return "RunEndEncoded";
    }
    return "?";
}

// import_node and empty_of ask this after supported_leaf has accepted the type, and treat Utf8View
// apart because its buffer count varies. For what they pass, the answer is 0 for Null, 3 for Utf8
// and LargeUtf8 (validity, offsets, bytes) and 2 for the rest (validity, data).
std::int64_t fixed_buffer_count(const ArrowType& t) {
    switch (t.id) {
        case TypeId::Null: return 0;
        case TypeId::Utf8:
        case TypeId::LargeUtf8:
        case TypeId::Binary:
        case TypeId::LargeBinary: return 3;
        case TypeId::Struct:
        case TypeId::FixedSizeList:
        case TypeId::SparseUnion:
        case TypeId::RunEndEncoded: return t.id == TypeId::Struct || t.id == TypeId::FixedSizeList ? 1 : 0;
        case TypeId::ListView:
        case TypeId::LargeListView:
        case TypeId::DenseUnion: return 3;
        default: return 2;
    }
}

}  // namespace sarnel::arrow
