// The user-facing element types and their names. A `DType` and a column's kind share their number
// for the five numeric kinds only: Str is kind 5 but DType 6, Datetime kind 6 but DType 5, so every
// conversion between the two goes through the table.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarnel {

enum class DType : std::uint8_t {
    Float64 = 0,
    Float32 = 1,
    Bool = 2,
    Int64 = 3,
    Int32 = 4,
    Datetime = 5,
    Str = 6,
};

enum class ColumnKind : std::uint8_t {
    F64 = 0,
    F32 = 1,
    Bool = 2,
    I64 = 3,
    I32 = 4,
    Str = 5,
    Datetime = 6,
};

struct DTypeInfo {
    DType dtype;
    std::string_view name;
    ColumnKind kind;
};

// Indexed by DType.
inline constexpr std::array<DTypeInfo, 7> kDTypes = {{
    {DType::Float64, "float64", ColumnKind::F64},
    {DType::Float32, "float32", ColumnKind::F32},
    {DType::Bool, "bool", ColumnKind::Bool},
    {DType::Int64, "int64", ColumnKind::I64},
    {DType::Int32, "int32", ColumnKind::I32},
    {DType::Datetime, "datetime64[ns]", ColumnKind::Datetime},
    {DType::Str, "str", ColumnKind::Str},
}};

// Indexed by ColumnKind.
inline constexpr std::array<DType, 7> kKindDTypes = {
    DType::Float64, DType::Float32, DType::Bool, DType::Int64, DType::Int32, DType::Str, DType::Datetime,
};

constexpr std::string_view dtype_name(DType d) noexcept { return kDTypes[static_cast<std::size_t>(d)].name; }
constexpr ColumnKind dtype_kind(DType d) noexcept { return kDTypes[static_cast<std::size_t>(d)].kind; }
constexpr DType kind_dtype(ColumnKind k) noexcept { return kKindDTypes[static_cast<std::size_t>(k)]; }

// Every message that names a dtype writes it this way.
inline void write_dtype_name(std::string& out, DType d) { out += dtype_name(d); }

// The dtype whose name is exactly `name`, if any.
std::optional<DType> dtype_from_name(std::string_view name) noexcept;

}  // namespace sarnel
