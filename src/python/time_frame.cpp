// TimeFrame: its 17 class constants, the only TimeFrame instances there are.
#include <array>
#include <utility>

#include "python/classes.h"
#include "python/glue/trampoline.h"

namespace sarnel::py {

namespace {

using glue::PyResult;
using glue::Ref;

// The index of each name becomes the period of its constant, from 0 for s1 to 16 for Y1, so
// reordering the list changes what the constants hold.
constexpr std::array<const char*, 17> PERIOD_NAMES = {"s1", "m1", "m3", "m5", "m15", "m30", "H1", "H2", "H4",
                                                      "H6", "H8", "H12", "D1", "D3", "W1", "M1", "Y1"};

// One function per period, with the number fixed at compile time, since the attribute table stores
// bare function pointers.
template <std::uint8_t Period>
PyResult<Ref> make_period() {
    return TimeFrame::create_object(TimeFrameValue{Period});
}

template <std::size_t... P>
constexpr std::array<glue::ClassAttribute, sizeof...(P)> period_constants(std::index_sequence<P...>) {
    return {glue::ClassAttribute{PERIOD_NAMES[P], &make_period<static_cast<std::uint8_t>(P)>}...};
}

// Follows the length of PERIOD_NAMES, so a name added there gets its constant here.
constexpr auto constants = period_constants(std::make_index_sequence<PERIOD_NAMES.size()>{});

glue::MethodBlock constants_block{.class_attributes = constants};
const glue::Register constants_registered{TimeFrame::registry, constants_block};

}  // namespace

}  // namespace sarnel::py
