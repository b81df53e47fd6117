// The computed-column cache of a frame: one entry per cached directive column, keyed by the
// directive's canonical text (also the column's name), kept in insertion order so that refresh
// order, error order and tests are deterministic.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/frame/name_index.h"

namespace sarnel {

// An indicator's resume state after its last final row; each indicator owns its layout.
using IndicatorState = std::vector<double>;

// One command node of a cached expression: what continues it over appended rows.
struct NodeState {
    std::optional<IndicatorState> state;  // its resume state; absent: recomputed over a window of its
                                          // inputs, or warming up (below)
    std::vector<double> recent;           // its values of the rows just before the first row the entry's
                                          // state does not cover, oldest first: as many as its consumers
                                          // read back
    // A command that continues from a state once it has one, not seeded yet: the values of its input
    // slots at every row from the first one it was computed on, slot after slot, so that rows a front
    // cut drops still count towards its seed.
    std::vector<double> warming;
    // Its values are missing at every later row whatever comes: it never seeds (every input it reads
    // stays missing), or its recursion holds a NaN.
    bool missing = false;
    // It has given a number on some row it describes.
    bool valued = false;

    bool operator==(const NodeState&) const = default;
};

struct ComputedEntry {
    std::optional<IndicatorState> state;  // absent: nothing to resume from, recompute in full
    std::uint64_t lookback = 0;           // rows of history before the first value
    std::uint64_t valid_rows = 0;         // leading rows that are final; stale while below the height
    std::uint64_t row_offset = 0;         // rows dropped from the front since creation (since the last
                                          // recomputation, except for the index extremes)
    std::string directive;                // the text as the caller first gave it (the refresh parses
                                          // this: some canonical texts do not parse back)
    // An expression continued by composition: one record per command node, in tree order (pre-order,
    // operands left to right). They describe the same rows as `state`, and mean nothing while it is
    // absent; the expression's own `state` is then the empty one.
    std::vector<NodeState> nodes{};

    bool operator==(const ComputedEntry&) const = default;
};

class ComputedCache {
public:
    using Item = std::pair<std::string, ComputedEntry>;

    bool empty() const noexcept { return items_.empty(); }
    std::size_t size() const noexcept { return items_.size(); }
    // Entries in insertion order.
    const std::vector<Item>& items() const noexcept { return items_; }
    // Visits (key, entry) in insertion order; entries may change, keys may not.
    template <class F>
    void for_each_mut(F&& f) {
        for (auto& [key, entry] : items_) f(static_cast<const std::string&>(key), entry);
    }

    const ComputedEntry* find(std::string_view key) const;
    ComputedEntry* find(std::string_view key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // A new key goes last; an existing key keeps its place and its old entry is returned.
    std::optional<ComputedEntry> insert(std::string key, ComputedEntry entry);
    std::optional<ComputedEntry> erase(std::string_view key);
    void clear() noexcept;

private:
    auto key_at() const noexcept {
        return [this](std::uint64_t pos) -> std::string_view { return items_[pos].first; };
    }
    void rebuild_positions();

    std::vector<Item> items_;
    NameIndex positions_;  // of the items' keys
};

}  // namespace sarnel
