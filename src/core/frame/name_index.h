// A map from names to positions in a list of keys the owner holds (a frame's column names, its
// cache's entries): an open-addressing table of positions, keyed by the names' FxHash and compared
// against the keys themselves. Copying it (a frame's first new column after it was copied) copies
// one array instead of a node per name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/fxhash.h"

namespace sarnel {

using NameList = std::vector<std::string>;

class NameIndex {
    // The keys of a name list.
    struct In {
        const NameList& names;
        std::string_view operator()(std::uint64_t pos) const noexcept { return names[pos]; }
    };

public:
    NameIndex() = default;
    // Every name of the list; a repeated name ends at its last position.
    explicit NameIndex(const NameList& names);

    // The position of `name`; key_at(pos) gives the key held at a position this index maps.
    template <class KeyAt>
    std::optional<std::uint64_t> find(std::string_view name, const KeyAt& key_at) const noexcept {
        if (slots_.empty()) return std::nullopt;
        const Slot& slot = slots_[slot_of(name, hash_of(name), key_at)];
        if (slot.pos == kFree) return std::nullopt;
        return slot.pos;
    }
    std::optional<std::uint64_t> find(std::string_view name, const NameList& names) const noexcept {
        return find(name, In{names});
    }

    // Maps `name` (the key at `pos`) to `pos`, in place of any position it had.
    template <class KeyAt>
    void put(std::string_view name, std::uint64_t pos, const KeyAt& key_at) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const std::uint64_t hash = hash_of(name);
        Slot& slot = slots_[slot_of(name, hash, key_at)];
        if (slot.pos == kFree) ++count_;
        slot = Slot{hash, pos};
    }
    // Maps names[pos] (already in the list) to `pos`.
    void put(const NameList& names, std::uint64_t pos) { put(names[pos], pos, In{names}); }

    void clear() noexcept {
        slots_.clear();
        count_ = 0;
    }

private:
    struct Slot {
        std::uint64_t hash;
        std::uint64_t pos;  // kFree: no name
    };
    static constexpr std::uint64_t kFree = ~std::uint64_t{0};

    static std::uint64_t hash_of(std::string_view name) noexcept { return util::FxHash{}(name); }

    // The slot holding `name`, or the free slot where it would go. The first slot looked at is taken
    // from the hash's high bits, the best mixed.
    template <class KeyAt>
    std::size_t slot_of(std::string_view name, std::uint64_t hash, const KeyAt& key_at) const noexcept {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = static_cast<std::size_t>(hash >> 32) & mask;; s = (s + 1) & mask) {
            const Slot& slot = slots_[s];
            if (slot.pos == kFree || (slot.hash == hash && key_at(slot.pos) == name)) return s;
        }
    }
    void grow();

    std::vector<Slot> slots_;  // a power of two in size, at most half full
    std::uint64_t count_ = 0;
};

}  // namespace sarnel
