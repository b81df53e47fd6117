// Rows of a constant table found by name through a hash rather than one by one: the tables of
// commands are read on every first read and refresh, and keep the order the code reads them in.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/util/fxhash.h"

namespace sarnel::util {

// The positions of `Table`'s rows grouped by their `name`, each group in table order, and a hash
// map from a name to its group; built once.
template <const auto& Table>
class ByName {
public:
    // The positions of the rows named `name`, in table order.
    static std::span<const std::uint16_t> rows(std::string_view name) {
        static const Groups groups;
        const auto it = groups.of.find(name);
        if (it == groups.of.end()) return {};
        return std::span<const std::uint16_t>(groups.order).subspan(it->second.first, it->second.second);
    }

    // The first row named `name`, if any.
    static const auto* first(std::string_view name) {
        const auto r = rows(name);
        return r.empty() ? nullptr : &Table[r.front()];
    }

private:
    static constexpr std::size_t kSize = std::size(Table);
    static_assert(kSize <= 0xFFFF);

    struct Groups {
        std::array<std::uint16_t, kSize> order;
        std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>, FxHash> of;  // start, count

        Groups() {
            for (std::size_t i = 0; i < kSize; ++i) order[i] = static_cast<std::uint16_t>(i);
            std::stable_sort(order.begin(), order.end(),
                             [](std::uint16_t a, std::uint16_t b) { return Table[a].name < Table[b].name; });
            for (std::size_t i = 0; i < kSize; ++i) {
                auto [it, fresh] = of.try_emplace(Table[order[i]].name, i, 0);
                ++it->second.second;
            }
        }
    };
};

}  // namespace sarnel::util
