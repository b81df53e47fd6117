#include "directive/cache.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include "directive/bind.h"
#include "directive/parser.h"

namespace sarnel::parser {
namespace {

// FxHash over the bytes: word at a time, rotate, xor, multiply.
struct FxHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        constexpr std::uint64_t seed = 0x517cc1b727220a95ULL;
        std::uint64_t h = 0;
        auto add = [&h](std::uint64_t word) { h = (((h << 5) | (h >> 59)) ^ word) * seed; };
        const char* p = s.data();
        std::size_t n = s.size();
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            add(w);
        }
        if (n >= 4) {
            std::uint32_t w;
            std::memcpy(&w, p, 4);
            add(w);
            p += 4;
            n -= 4;
        }
        for (; n > 0; ++p, --n) add(static_cast<unsigned char>(*p));
        add(0xff);  // length terminator, so "a" and "a\0" differ
        return static_cast<std::size_t>(h);
    }
};

struct CachedTree {
    SharedDirective tree;
    std::optional<std::string> canonical;  // made on first asking
};

struct DirectiveCache {
    std::unordered_map<std::string, CachedTree, FxHash, std::equal_to<>> entries;
};

// Stays readable during thread teardown (trivially destructible), unlike the cache itself.
thread_local bool cache_destroyed = false;

struct CacheHolder {
    DirectiveCache cache;
    ~CacheHolder() { cache_destroyed = true; }
};

DirectiveCache& thread_cache() {
    if (cache_destroyed) internal_error("internal error: directive cache used during thread teardown");
    thread_local CacheHolder holder;
    return holder.cache;
}

// The entry of `text`, parsed and bound on its first sight; valid until the cache is next emptied.
Result<CachedTree*> cached_entry(std::string_view text) {
    DirectiveCache& cache = thread_cache();
    if (auto hit = cache.entries.find(text); hit != cache.entries.end()) return &hit->second;

    auto parsed = parse_directive(text);
    if (!parsed) return fail(std::move(parsed.error()));
    auto bound = bind::bind_tree(*parsed);
    if (!bound) return fail(std::move(bound.error()));
    SharedDirective tree = std::make_shared<const BoundDirective>(std::move(*bound));

    // No recency bookkeeping: a full cache is emptied in one sweep and keeps its buckets.
    if (cache.entries.size() >= DIRECTIVE_CACHE_CAPACITY) cache.entries.clear();
    return &cache.entries.insert_or_assign(std::string(text), CachedTree{std::move(tree), std::nullopt}).first->second;
}

}  // namespace

Result<SharedDirective> parse_cached(std::string_view text) {
    auto entry = cached_entry(text);
    if (!entry) return fail(std::move(entry.error()));
    return (*entry)->tree;
}

Result<std::string> canonical_cached(std::string_view text) {
    auto entry = cached_entry(text);
    if (!entry) return fail(std::move(entry.error()));
    if (!(*entry)->canonical) (*entry)->canonical = (*entry)->tree->canonical_text();
    return *(*entry)->canonical;
}

std::size_t cache_size() {
    if (cache_destroyed) return 0;
    return thread_cache().entries.size();
}

}  // namespace sarnel::parser
