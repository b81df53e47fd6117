/*
 * Looks entries up through an index of positions into a vector that holds them in insertion order.
 * The index reads the keys back from that vector, so an item must be in place before its position
 * is put.
 */
#include "core/frame/computed.h"

namespace sarnel {

const ComputedEntry* ComputedCache::find(std::string_view key) const {
    const auto pos = positions_.find(key, key_at());
    return pos ? &items_[*pos].second : nullptr;
}

// The pointer leads into the vector, so inserting a new key or erasing one can invalidate it.
ComputedEntry* ComputedCache::find(std::string_view key) {
    const auto pos = positions_.find(key, key_at());
    return pos ? &items_[*pos].second : nullptr;
}

std::optional<ComputedEntry> ComputedCache::insert(std::string key, ComputedEntry entry) {
    if (ComputedEntry* old = find(key)) return std::exchange(*old, std::move(entry));
    items_.emplace_back(std::move(key), std::move(entry));
    positions_.put(items_.back().first, items_.size() - 1, key_at());
    return std::nullopt;
}

std::optional<ComputedEntry> ComputedCache::erase(std::string_view key) {
    const auto found = positions_.find(key, key_at());
    if (!found) return std::nullopt;
    const std::size_t pos = *found;
    ComputedEntry removed = std::move(items_[pos].second);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Erasing moves the later items down, so with keys a, b, c, removing a shifts c from 2 to 1.
    rebuild_positions();
    return removed;
}

void ComputedCache::clear() noexcept {
    items_.clear();
    positions_.clear();
}

void ComputedCache::rebuild_positions() {
    positions_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) positions_.put(items_[i].first, i, key_at());
}

}  // namespace sarnel
