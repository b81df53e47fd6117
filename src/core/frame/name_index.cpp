/*
 * Sizes the probing table for a list of names, and doubles it by rehashing from the stored hashes
 * without reading a key.
 */
#include "core/frame/name_index.h"

namespace sarnel {

NameIndex::NameIndex(const NameList& names) {
    // Five names need 10 slots, so 8 doubles to 16 and put has no need to grow.
    std::size_t size = 8;
    while (size < 2 * names.size()) size *= 2;
    slots_.assign(size, Slot{0, kFree});
    for (std::uint64_t i = 0; i < names.size(); ++i) put(names, i);
}

void NameIndex::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 8 : 2 * old.size(), Slot{0, kFree});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& o : old) {
        if (o.pos == kFree) continue;
        std::size_t s = static_cast<std::size_t>(o.hash >> 32) & mask;
        while (slots_[s].pos != kFree) s = (s + 1) & mask;
        slots_[s] = o;
    }
}

}  // namespace sarnel
