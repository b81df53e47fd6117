#include "core/frame/computed.h"

namespace sarnel {

const ComputedEntry* ComputedCache::find(std::string_view key) const {
    auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &items_[it->second].second;
}

ComputedEntry* ComputedCache::find(std::string_view key) {
    auto it = positions_.find(key);
    return it == positions_.end() ? nullptr : &items_[it->second].second;
}

std::optional<ComputedEntry> ComputedCache::insert(std::string key, ComputedEntry entry) {
    if (ComputedEntry* old = find(key)) return std::exchange(*old, std::move(entry));
    positions_.emplace(key, items_.size());
    items_.emplace_back(std::move(key), std::move(entry));
    return std::nullopt;
}

std::optional<ComputedEntry> ComputedCache::erase(std::string_view key) {
    auto it = positions_.find(key);
    if (it == positions_.end()) return std::nullopt;
    const std::size_t pos = it->second;
    ComputedEntry removed = std::move(items_[pos].second);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(pos));
    rebuild_positions();
    return removed;
}

void ComputedCache::clear() noexcept {
    items_.clear();
    positions_.clear();
}

void ComputedCache::rebuild_positions() {
    positions_.clear();
    for (std::size_t i = 0; i < items_.size(); ++i) positions_.emplace(items_[i].first, i);
}

}  // namespace sarnel
