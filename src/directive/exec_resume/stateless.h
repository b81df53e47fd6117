// The stateless commands: price transforms, true range, balance of power and the momentum family.
// Each row's value reads only that row (and, for the period commands, one earlier row), so a tail
// is recomputed from its own rows and equals the batch form's rows bit for bit.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/frame.h"
#include "directive/types.h"

namespace sarnel::exec_resume {
struct GivenInputs;
}

namespace sarnel::exec_resume::stateless {

enum class Kind : std::uint8_t { Tr, Bop, Avgprice, Medprice, Typprice, Wclprice, Mom, Roc, Rocp, Rocr, Rocr100 };

std::optional<Kind> kind_of(std::string_view name);
bool command_is_stateless(std::string_view name);
bool takes_period(Kind kind);

// Rows start .. H - 1 over the command's input slots (operands, else the default columns); none when
// an input cannot be read.
std::optional<std::vector<double>> tail(const Frame& frame, std::span<const BoundDirective> operands, Kind kind,
                                        std::uint64_t n, std::uint64_t start);
// The same over given inputs, `start` counted from their first row.
std::optional<std::vector<double>> tail_given(const GivenInputs& in, Kind kind, std::uint64_t n, std::uint64_t start);

}  // namespace sarnel::exec_resume::stateless
