#include "python/series/keys.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <span>

#include "core/util/quote.h"

namespace sarnel::series {

namespace {

// The cells of a column that is not str, read inline: `present(i)` and `key(i)` as cell_key decides
// them (a float NaN and NaT are missing in the value itself, the other kinds by their bitmap).
// `integral` says that keys are integers in value order, so a span of them can index a table.
template <class D>
struct Cells {
    std::span<const std::remove_cvref_t<decltype(std::declval<const D&>().values.span()[0])>> v;
    const ValidityBitmap* bits = nullptr;

    using Data = D;
    static constexpr bool floating = std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>;
    static constexpr bool integral = !floating;

    explicit Cells(const D& d) : v(d.values.span()) {
        if constexpr (requires { d.validity; }) bits = d.validity.get();
    }
    // Every cell present, known without reading the values (bool and integer kinds without a bitmap).
    bool dense() const noexcept {
        if constexpr (floating || std::is_same_v<D, DatetimeData>) return false;
        else return bits == nullptr;
    }
    bool present(std::uint64_t i) const noexcept {
        if constexpr (floating) return !std::isnan(v[i]);
        else if constexpr (std::is_same_v<D, DatetimeData>) return v[i] != NAT;
        else return bits == nullptr || bits->get(i);
    }
    std::uint64_t key(std::uint64_t i) const noexcept {
        if constexpr (floating) return std::bit_cast<std::uint64_t>(static_cast<double>(v[i]));
        else if constexpr (std::is_same_v<D, BoolData>) return v[i] != 0 ? 1 : 0;
        else return static_cast<std::uint64_t>(static_cast<std::int64_t>(v[i]));
    }
};

// Calls f(cells) with the Cells of a column that is not str; nothing for a str column.
template <class F>
void with_cells(const Column& c, F f) {
    c.visit([&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (!std::is_same_v<D, StrData>) f(Cells<D>(d));
    });
}

// Keys of 64 bits to dense ids, by open addressing (linear probing over a power-of-two table of
// key/id pairs, so a probe reads one line). Starts small and doubles as it fills: a column of few
// distinct values keeps its table in the first cache level.
class U64Ids {
public:
    // Room for `expected` keys before the first doubling.
    explicit U64Ids(std::uint64_t expected) {
        std::uint64_t cap = 16;
        while (cap < expected * 4) cap <<= 1;
        resize(cap);
    }
    std::uint64_t size() const noexcept { return size_; }
    // The id of `key`, inserting it as the next id when new.
    [[gnu::always_inline]] std::uint64_t find_or_insert(std::uint64_t key) {
        for (std::uint64_t slot = home(key);; slot = (slot + 1) & mask_) {
            const Slot& s = slots_[slot];
            if (s.key == key && s.id != 0) return s.id - 1;  // most keys met again stand in their home slot
            if (s.id == 0) return insert(slot, key);
        }
    }
    bool contains(std::uint64_t key) const noexcept {
        for (std::uint64_t slot = home(key); slots_[slot].id != 0; slot = (slot + 1) & mask_)
            if (slots_[slot].key == key) return true;
        return false;
    }

private:
    struct Slot {
        std::uint64_t key;
        std::uint64_t id;  // id + 1, 0 for an empty slot
    };
    std::uint64_t home(std::uint64_t key) const noexcept {
        return ((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ULL >> shift_) & mask_;
    }
    // A new key into its free slot: the rare step, out of the probing loop.
    [[gnu::noinline]] std::uint64_t insert(std::uint64_t slot, std::uint64_t key) {
        slots_[slot] = Slot{key, ++size_};
        // At most a quarter full while the table fits the second cache level (keys met again mostly
        // stand in their home slot), half full beyond.
        if (size_ * (mask_ < (1u << 17) ? 4 : 2) > mask_ + 1) grow();
        return size_ - 1;
    }
    void resize(std::uint64_t cap) {
        slots_.assign(cap, Slot{0, 0});
        mask_ = cap - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(cap));
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        resize((mask_ + 1) * 2);
        for (const Slot& s : old) {
            if (s.id == 0) continue;
            std::uint64_t slot = home(s.key);
            while (slots_[slot].id != 0) slot = (slot + 1) & mask_;
            slots_[slot] = s;
        }
    }
    std::vector<Slot> slots_;
    std::uint64_t size_ = 0, mask_ = 0;
    unsigned shift_ = 64;
};

// marks[i] = 1 where v[i] is one of four keys (repeat a key to ask for fewer): four rows at a time
// in wide registers where the processor has them.
[[gnu::target_clones("avx2", "default")]] void mark_among_four(const void* values, std::size_t n,
                                                               const std::uint64_t (&keys)[4], std::uint8_t* marks) {
    const auto* v = static_cast<const unsigned char*>(values);  // 64-bit cells of any kind, read by copy
    using U64x4 = std::uint64_t __attribute__((vector_size(32)));
    const U64x4 a = {keys[0], keys[0], keys[0], keys[0]}, b = {keys[1], keys[1], keys[1], keys[1]};
    const U64x4 c = {keys[2], keys[2], keys[2], keys[2]}, d = {keys[3], keys[3], keys[3], keys[3]};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        U64x4 x;
        std::memcpy(&x, v + i * 8, sizeof x);
        const auto m = (x == a) | (x == b) | (x == c) | (x == d);
        for (int l = 0; l < 4; ++l) marks[i + l] = static_cast<std::uint8_t>(m[l] & 1);
    }
    for (; i < n; ++i) {
        std::uint64_t k;
        std::memcpy(&k, v + i * 8, sizeof k);
        marks[i] = (k == keys[0]) | (k == keys[1]) | (k == keys[2]) | (k == keys[3]);
    }
}

// A set of up to 2^16 keys of 64 bits, asked once per row: buckets of four keys, the home bucket of a
// key compared whole without a branch. A bucket's free places hold a member, so they can only match
// that member.
class U64Set {
public:
    // None when there are too many keys or they crowd their buckets even in a sparse table.
    static std::optional<U64Set> of(std::span<const std::uint64_t> keys) {
        if (keys.empty() || keys.size() > (1u << 16)) return std::nullopt;
        const std::uint64_t first = keys.size() <= 4 ? 1 : std::bit_ceil(keys.size());  // a few keys: one bucket
        for (std::uint64_t buckets = first; buckets <= 16 * std::bit_ceil(keys.size()); buckets *= 2) {
            U64Set set(buckets, keys[0]);
            if (set.fill(keys)) return set;
        }
        return std::nullopt;
    }
    // The membership test over plain fields, to copy into a loop (byte stores there cannot alias it).
    struct Test {
        const std::uint64_t* slots;
        std::uint64_t mask;
        unsigned shift;
        bool operator()(std::uint64_t key) const noexcept {
            const std::uint64_t* b = slots + bucket_of(key, shift, mask) * 4;
            return ((b[0] == key) | (b[1] == key)) | ((b[2] == key) | (b[3] == key));
        }
    };
    Test test() const noexcept { return Test{slots_.data(), used_.size() - 1, shift_}; }

private:
    U64Set(std::uint64_t buckets, std::uint64_t filler)
        : slots_(buckets * 4, filler), used_(buckets, 0), shift_(64 - static_cast<unsigned>(std::countr_zero(buckets))) {}
    // A shift by 64 (one bucket) is undefined: the product's top bits, then a mask.
    static std::uint64_t bucket_of(std::uint64_t key, unsigned shift, std::uint64_t mask) noexcept {
        return ((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ULL >> (shift & 63)) & mask;
    }
    std::uint64_t bucket(std::uint64_t key) const noexcept { return bucket_of(key, shift_, used_.size() - 1); }
    bool fill(std::span<const std::uint64_t> keys) {
        for (std::uint64_t k : keys) {
            const std::uint64_t b = bucket(k);
            const auto placed = std::span(slots_).subspan(b * 4, used_[b]);  // the free places do not count
            if (std::find(placed.begin(), placed.end(), k) != placed.end()) continue;
            if (used_[b] == 4) return false;
            slots_[b * 4 + used_[b]++] = k;
        }
        return true;
    }
    std::vector<std::uint64_t> slots_;
    std::vector<std::uint8_t> used_;
    unsigned shift_;
};

// Two texts equal, short ones by two overlapping word loads inside each text instead of a call.
inline bool same_text(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    auto word = [](const char* p, auto width) {
        decltype(width) w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8 && n <= 16)
        return word(a.data(), std::uint64_t{}) == word(b.data(), std::uint64_t{}) &&
               word(a.data() + n - 8, std::uint64_t{}) == word(b.data() + n - 8, std::uint64_t{});
    if (n > 16 && n <= 32) {
        const std::uint64_t x = (word(a.data(), std::uint64_t{}) ^ word(b.data(), std::uint64_t{})) |
                                (word(a.data() + 8, std::uint64_t{}) ^ word(b.data() + 8, std::uint64_t{})) |
                                (word(a.data() + n - 16, std::uint64_t{}) ^ word(b.data() + n - 16, std::uint64_t{})) |
                                (word(a.data() + n - 8, std::uint64_t{}) ^ word(b.data() + n - 8, std::uint64_t{}));
        return x == 0;
    }
    if (n >= 4 && n < 8)
        return word(a.data(), std::uint32_t{}) == word(b.data(), std::uint32_t{}) &&
               word(a.data() + n - 4, std::uint32_t{}) == word(b.data() + n - 4, std::uint32_t{});
    if (n < 4) {
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }
    return std::memcmp(a.data(), b.data(), n) == 0;
}

// The texts of a str column read in place: the offsets checked once for the whole column (each at
// most the next, the last within the bytes), so a row is two loads and no call.
class TextRows {
public:
    // None when the offsets are malformed (StrBuf::row then fails loudly on the row at fault).
    static std::optional<TextRows> of(const StrBuf& s) {
        const auto offs = s.offsets.span();
        if (offs.size() < 2) return std::nullopt;
        std::uint64_t longest = 0;
        for (std::size_t i = 0; i + 1 < offs.size(); ++i) {
            if (offs[i] > offs[i + 1]) return std::nullopt;
            longest = std::max(longest, offs[i + 1] - offs[i]);
        }
        if (offs.back() > s.bytes.size()) return std::nullopt;
        return TextRows(offs.data(), s.bytes.data(), s.bytes.size(), longest);
    }
    std::string_view row(std::uint64_t i) const noexcept {
        return {reinterpret_cast<const char*>(bytes_ + offs_[i]), static_cast<std::size_t>(offs_[i + 1] - offs_[i])};
    }
    // Whether every text fits a short key.
    bool short_texts() const noexcept { return longest_ <= kShortText; }
    // Whether row i's text fits one.
    bool short_row(std::uint64_t i) const noexcept { return offs_[i + 1] - offs_[i] <= kShortText; }
    // A text of at most kShortText bytes as one word: its bytes, then its length in the top byte, so
    // two texts share a key exactly when they are equal.
    std::uint64_t short_key(std::uint64_t i) const noexcept {
        const std::uint64_t at = offs_[i], len = offs_[i + 1] - at;
        std::uint64_t word = 0;
        if (at + 8 <= size_) {
            std::memcpy(&word, bytes_ + at, 8);
            word &= (std::uint64_t{1} << (8 * len)) - 1;  // len <= 7: the shift stays below 64
        } else {
            for (std::uint64_t k = 0; k < len; ++k) word |= std::uint64_t{bytes_[at + k]} << (8 * k);
        }
        return word | len << 56;
    }

private:
    static constexpr std::uint64_t kShortText = 7;
    TextRows(const std::uint64_t* offs, const std::uint8_t* bytes, std::uint64_t size, std::uint64_t longest)
        : offs_(offs), bytes_(bytes), size_(size), longest_(longest) {}
    const std::uint64_t* offs_;
    const std::uint8_t* bytes_;
    std::uint64_t size_, longest_;
};

// The hash of a text for TextIds: its bytes taken sixteen at a time (a short text by two overlapping
// loads) through 64 x 64 -> 128-bit products, folded, so that every byte moves every bit of the result.
[[gnu::always_inline]] inline std::uint64_t text_hash(std::string_view text) noexcept {
    constexpr std::uint64_t k0 = 0xa0761d6478bd642fULL, k1 = 0xe7037ed1a0b428dbULL, k2 = 0x8ebc6af09c88c6e3ULL;
    auto fold = [](std::uint64_t x, std::uint64_t y) {
        const unsigned __int128 p = static_cast<unsigned __int128>(x) * y;
        return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
    };
    auto word = [](const char* p, auto width) {
        decltype(width) w;
        std::memcpy(&w, p, sizeof w);
        return static_cast<std::uint64_t>(w);
    };
    const char* p = text.data();
    const std::size_t n = text.size();
    std::uint64_t a = 0, b = 0, seed = k0 ^ n;
    if (n > 16) {
        std::size_t i = 0;
        for (; i + 16 < n; i += 16) seed = fold(word(p + i, std::uint64_t{}) ^ k1, word(p + i + 8, std::uint64_t{}) ^ seed);
        a = word(p + n - 16, std::uint64_t{});
        b = word(p + n - 8, std::uint64_t{});
    } else if (n >= 8) {
        a = word(p, std::uint64_t{});
        b = word(p + n - 8, std::uint64_t{});
    } else if (n >= 4) {
        a = word(p, std::uint32_t{});
        b = word(p + n - 4, std::uint32_t{});
    } else if (n > 0) {
        a = std::uint64_t{static_cast<unsigned char>(p[0])} << 16 | std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
            static_cast<unsigned char>(p[n - 1]);
    }
    return fold(k2 ^ n, fold(a ^ k1, b ^ seed));
}

// Texts to dense ids, by open addressing over (hash, entry) pairs: a probe compares the 64-bit
// hashes and reads a text only when they are equal. Each distinct text is copied once into one
// buffer as an entry (its id and length, then its bytes), so the text a probe compares with is one
// load away from its slot, the texts lie close together (rather than one line each, scattered over
// the column), and the caller's texts need not outlive the table.
class TextIds {
public:
    std::uint64_t size() const noexcept { return size_; }
    std::uint64_t find_or_insert(std::string_view text) { return find_or_insert(text, text_hash(text)); }
    // The same for a text whose text_hash is `h`.
    [[gnu::always_inline]] std::uint64_t find_or_insert(std::string_view text, std::uint64_t h) {
        for (std::uint64_t slot = home(h);; slot = (slot + 1) & mask_) {
            const Slot& s = slots_[slot];
            if (s.entry == 0) return insert(slot, h, text);
            if (s.hash == h) {
                const Entry e = entry(s.entry);
                if (same_text(e.text, text)) return e.id;
            }
        }
    }
    bool contains(std::string_view text) const noexcept {
        const std::uint64_t h = text_hash(text);
        for (std::uint64_t slot = home(h); slots_[slot].entry != 0; slot = (slot + 1) & mask_)
            if (slots_[slot].hash == h && same_text(entry(slots_[slot].entry).text, text)) return true;
        return false;
    }

    // Hints that a text of hash `h` is looked up soon: its home slot, and later (once that slot is
    // near) the entry standing there.
    void prefetch_home(std::uint64_t h) const noexcept { __builtin_prefetch(&slots_[home(h)]); }
    void prefetch_entry(std::uint64_t h) const noexcept {
        const std::uint64_t at = slots_[home(h)].entry;
        __builtin_prefetch(entries_.data() + (at != 0 ? at - 1 : 0));
    }

private:
    struct Slot {
        std::uint64_t hash;
        std::uint64_t entry;  // where the entry starts in the buffer + 1, 0 for an empty slot
    };
    struct Entry {
        std::uint64_t id;
        std::string_view text;
    };
    static constexpr std::size_t kHead = 2 * sizeof(std::uint64_t);  // an entry's id and length
    std::uint64_t home(std::uint64_t h) const noexcept { return h >> shift_; }
    Entry entry(std::uint64_t at) const noexcept {
        const char* e = entries_.data() + (at - 1);
        std::uint64_t head[2];
        std::memcpy(head, e, sizeof head);
        return {head[0], {e + kHead, static_cast<std::size_t>(head[1])}};
    }
    [[gnu::noinline]] std::uint64_t insert(std::uint64_t slot, std::uint64_t h, std::string_view text) {
        const std::uint64_t at = entries_.size();
        const std::uint64_t head[2] = {size_, text.size()};
        const char* head_bytes = reinterpret_cast<const char*>(head);
        entries_.insert(entries_.end(), head_bytes, head_bytes + kHead);
        entries_.insert(entries_.end(), text.begin(), text.end());
        slots_[slot] = Slot{h, at + 1};
        ++size_;
        // At most a quarter full while the table fits the second cache level (a text met again mostly
        // finds its own slot at home), half full beyond, where every probe misses the caches anyway.
        if (size_ * (mask_ < (1u << 17) ? 4 : 2) > mask_ + 1) {
            std::vector<Slot> old = std::move(slots_);
            slots_.assign(old.size() * 2, Slot{0, 0});
            mask_ = slots_.size() - 1;
            --shift_;
            for (const Slot& s : old) {
                if (s.entry == 0) continue;
                std::uint64_t to = home(s.hash);
                while (slots_[to].entry != 0) to = (to + 1) & mask_;
                slots_[to] = s;
            }
        }
        return size_ - 1;
    }
    std::vector<Slot> slots_ = std::vector<Slot>(1024, Slot{0, 0});
    std::vector<char> entries_;  // the distinct texts, one entry after another
    std::uint64_t size_ = 0, mask_ = 1023;
    unsigned shift_ = 64 - 10;
};

// A set of integer keys within a short span, as one bit per key of the span: asked without a branch.
class IntSpanSet {
public:
    // None when the keys spread over more than 2^20 values.
    static std::optional<IntSpanSet> of(std::span<const std::uint64_t> keys) {
        if (keys.empty()) return std::nullopt;
        auto [low, high] = std::minmax_element(keys.begin(), keys.end(), [](std::uint64_t a, std::uint64_t b) {
            return static_cast<std::int64_t>(a) < static_cast<std::int64_t>(b);
        });
        const std::uint64_t width = *high - *low;  // the signed difference, exact in unsigned arithmetic
        if (width >= (1u << 20)) return std::nullopt;
        IntSpanSet set(*low, width);
        for (std::uint64_t k : keys) set.words_[(k - set.low_) >> 6] |= std::uint64_t{1} << ((k - set.low_) & 63);
        return set;
    }
    // The membership test over plain fields, to copy into a loop (byte stores there cannot alias it).
    struct Test {
        const std::uint64_t* words;
        std::uint64_t low, width;
        bool operator()(std::uint64_t key) const noexcept {
            const std::uint64_t at = key - low;
            const bool inside = at <= width;
            const std::uint64_t word = words[inside ? at >> 6 : 0];
            return inside & (((word >> (at & 63)) & 1) != 0);
        }
    };
    Test test() const noexcept { return Test{words_.data(), low_, width_}; }

private:
    IntSpanSet(std::uint64_t low, std::uint64_t width) : words_(width / 64 + 1, 0), low_(low), width_(width) {}
    std::vector<std::uint64_t> words_;
    std::uint64_t low_, width_;
};

// Integer keys within a short span to dense ids through a table indexed by key - low: no hashing,
// no probing. Only for spans of at most `limit` keys and fewer than 2^32 rows.
class SpanIds {
public:
    static std::optional<SpanIds> over(std::int64_t low, std::int64_t high, std::uint64_t rows, std::uint64_t limit) {
        const std::uint64_t width = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);  // high >= low
        if (width >= limit || rows >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        return SpanIds(static_cast<std::uint64_t>(low), width + 1);
    }
    std::uint64_t size() const noexcept { return size_; }
    std::uint64_t find_or_insert(std::uint64_t key) {
        std::uint32_t& id = ids_[key - low_];
        if (id == 0) id = static_cast<std::uint32_t>(++size_);
        return id - 1;
    }

private:
    SpanIds(std::uint64_t low, std::uint64_t len) : ids_(len, 0), low_(low) {}
    std::vector<std::uint32_t> ids_;  // id + 1, 0 for a key not met yet
    std::uint64_t low_, size_ = 0;
};

// The lowest and highest of a nonempty run of integers, over four lanes so that wide registers
// can take them.
[[gnu::target_clones("avx2", "default")]] std::pair<std::int64_t, std::int64_t> low_high(std::span<const std::int64_t> v) {
    std::int64_t low[4], high[4];
    for (int l = 0; l < 4; ++l) low[l] = high[l] = v[0];
    std::size_t i = 0;
    for (; i + 4 <= v.size(); i += 4) {
        for (int l = 0; l < 4; ++l) {
            low[l] = v[i + l] < low[l] ? v[i + l] : low[l];
            high[l] = v[i + l] > high[l] ? v[i + l] : high[l];
        }
    }
    for (; i < v.size(); ++i) {
        low[0] = std::min(low[0], v[i]);
        high[0] = std::max(high[0], v[i]);
    }
    return {std::min({low[0], low[1], low[2], low[3]}), std::max({high[0], high[1], high[2], high[3]})};
}

// The lowest and highest key over the present integer cells, none when no cell is present.
template <class D>
std::optional<std::pair<std::int64_t, std::int64_t>> key_span(const Cells<D>& cells) {
    std::int64_t low = std::numeric_limits<std::int64_t>::max(), high = std::numeric_limits<std::int64_t>::min();
    if (cells.v.empty()) return std::nullopt;
    if constexpr (std::is_same_v<D, I64Data>)
        if (cells.dense()) return low_high(cells.v);
    if (cells.dense()) {  // no presence test per cell: a plain reduction
        for (const auto x : cells.v) {
            low = std::min<std::int64_t>(low, x);
            high = std::max<std::int64_t>(high, x);
        }
        return std::pair{low, high};
    }
    bool any = false;
    for (std::uint64_t i = 0; i < cells.v.size(); ++i) {
        if (!cells.present(i)) continue;
        const auto k = static_cast<std::int64_t>(cells.key(i));
        low = std::min(low, k);
        high = std::max(high, k);
        any = true;
    }
    if (!any) return std::nullopt;
    return std::pair{low, high};
}

constexpr std::uint64_t kNegativeZero = 0x8000'0000'0000'0000ULL;  // the bits of -0.0

// Visits the rows of a column in order (from the last row back when `Backward`), numbering the
// distinct keys in the order the visit meets them: on_row(row, id, fresh) for a present cell,
// on_missing(row) for a missing one. Returns the number of distinct keys. Two cells get one id
// exactly when their cell_key texts are equal.
template <bool Backward, bool FoldZeros = false, class OnRow, class OnMissing>
std::uint64_t scan_ids(const Column& column, OnRow on_row, OnMissing on_missing) {
    const std::uint64_t n = column.len();
    auto walk = [&](const auto& present, auto&& id_of) {
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint64_t i = Backward ? n - 1 - k : k;
            if (!present(i)) {
                on_missing(i);
                continue;
            }
            const auto [id, fresh] = id_of(i);
            on_row(i, id, fresh);
        }
    };
    return column.visit([&](const auto& d) -> std::uint64_t {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            const ValidityBitmap* bits = d.validity.get();
            auto present = [bits](std::uint64_t i) __attribute__((always_inline)) { return bits == nullptr || bits->get(i); };
            const auto rows = TextRows::of(d.strings);
            if (rows && rows->short_texts()) {
                // Short texts are their own integer keys: no text is hashed or compared.
                U64Ids ids(std::min<std::uint64_t>(n, 256));
                walk(present, [&](std::uint64_t i) __attribute__((always_inline)) {
                    const std::uint64_t before = ids.size();
                    const std::uint64_t id = ids.find_or_insert(rows->short_key(i));
                    return std::pair{id, id == before};
                });
                return ids.size();
            }
            TextIds ids;
            if (!rows) {  // malformed offsets: StrBuf::row fails loudly on the row at fault
                walk(present, [&](std::uint64_t i) {
                    const std::uint64_t before = ids.size();
                    const std::uint64_t id = ids.find_or_insert(d.strings.row(i));
                    return std::pair{id, id == before};
                });
                return ids.size();
            }
            // Each text is hashed kAhead rows before its lookup, its home slot fetched then and the
            // entry there half way: on a large table a lookup would otherwise wait on both misses.
            constexpr std::uint64_t kAhead = 32, kEntryAhead = 16;
            std::uint64_t hashes[kAhead];
            auto row_at = [&](std::uint64_t k) __attribute__((always_inline)) { return Backward ? n - 1 - k : k; };
            auto stage = [&](std::uint64_t k) __attribute__((always_inline)) {
                const std::uint64_t h = text_hash(rows->row(row_at(k)));
                hashes[k % kAhead] = h;
                ids.prefetch_home(h);
            };
            for (std::uint64_t k = 0; k < std::min(n, kAhead); ++k) stage(k);
            for (std::uint64_t k = 0; k < n; ++k) {
                const std::uint64_t i = row_at(k), h = hashes[k % kAhead];
                if (k + kAhead < n) stage(k + kAhead);
                if (k + kEntryAhead < n) ids.prefetch_entry(hashes[(k + kEntryAhead) % kAhead]);
                if (!present(i)) {
                    on_missing(i);
                    continue;
                }
                const std::uint64_t before = ids.size();
                const std::uint64_t id = ids.find_or_insert(rows->row(i), h);
                on_row(i, id, id == before);
            }
            return ids.size();
        } else {
            const Cells<D> cells(d);
            auto present = [&cells](std::uint64_t i) __attribute__((always_inline)) { return cells.present(i); };
            auto run = [&](auto& ids) {
                walk(present, [&](std::uint64_t i) __attribute__((always_inline)) {
                    std::uint64_t key = cells.key(i);
                    if constexpr (FoldZeros && Cells<D>::floating) key = key == kNegativeZero ? 0 : key;
                    const std::uint64_t before = ids.size();
                    const std::uint64_t id = ids.find_or_insert(key);
                    return std::pair{id, id == before};
                });
                return ids.size();
            };
            if constexpr (Cells<D>::integral) {
                const auto span = key_span(cells);
                if (!span) {
                    for (std::uint64_t k = 0; k < n; ++k) on_missing(Backward ? n - 1 - k : k);
                    return 0;
                }
                if (auto ids = SpanIds::over(span->first, span->second, n, std::max<std::uint64_t>(n, 1024)))
                    return run(*ids);
            }
            U64Ids ids(std::min<std::uint64_t>(n, 256));  // a short column gets a short table
            return run(ids);
        }
    });
}

const StrBuf* strings_of(const Column& c) {
    const auto* d = c.as<StrData>();
    return d ? &d->strings : nullptr;
}

}  // namespace

char key_letter(ColumnKind kind) noexcept {
    switch (kind) {
        case ColumnKind::F64:
        case ColumnKind::F32: return 'f';
        case ColumnKind::Bool: return 'b';
        case ColumnKind::I64:
        case ColumnKind::I32: return 'i';
        case ColumnKind::Str: return 's';
        case ColumnKind::Datetime: return 'd';
    }
    return '?';
}

std::optional<std::string> cell_key(const Column& column, std::uint64_t row) {
    if (!column.is_valid(row)) return std::nullopt;
    std::string key(1, key_letter(column.kind()));
    if (const StrBuf* s = strings_of(column)) {
        key += s->row(row);
        return key;
    }
    std::uint64_t bits = 0;
    with_cells(column, [&](const auto& cells) { bits = cells.key(row); });
    char buf[24];
    switch (column.kind()) {
        case ColumnKind::F64:
        case ColumnKind::F32: {
            auto r = std::to_chars(buf, buf + sizeof buf, bits, 16);
            key.append(buf, r.ptr);
            break;
        }
        case ColumnKind::Bool: key += bits ? "true" : "false"; break;
        default: {
            auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(bits));
            key.append(buf, r.ptr);
        }
    }
    return key;
}

DistinctValues distinct_values(const Column& column) {
    DistinctValues out;
    out.ids.resize(column.len());
    scan_ids<false>(
        column,
        [&](std::uint64_t i, std::uint64_t id, bool fresh) __attribute__((always_inline)) {
            if (fresh) out.first_rows.push_back(i);
            out.ids[i] = id;
        },
        [&](std::uint64_t i) __attribute__((always_inline)) { out.ids[i] = DistinctValues::kMissing; });
    return out;
}

std::vector<std::uint64_t> row_keys(const Column& column) {
    std::vector<std::uint64_t> out;
    column.visit([&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (!std::is_same_v<D, StrData>) {
            const Cells<D> cells(d);
            // Floats and datetimes mark a missing cell in the value, which no present cell holds:
            // one NaN for every NaN, NaT as it is. Integers without a bitmap are all present.
            if constexpr (Cells<D>::floating) {
                out.resize(cells.v.size());
                constexpr std::uint64_t nan = 0x7FF8'0000'0000'0000ULL;
                for (std::uint64_t i = 0; i < out.size(); ++i) out[i] = cells.present(i) ? cells.key(i) : nan;
                return;
            } else if (std::is_same_v<D, DatetimeData> || cells.dense()) {
                out.resize(cells.v.size());
                for (std::uint64_t i = 0; i < out.size(); ++i) out[i] = cells.key(i);
                return;
            }
        }
        out = distinct_values(column).ids;  // str, or a bitmap: ids, kMissing for every missing cell
    });
    return out;
}

namespace {

// The row of each key's first occurrence in the visit's order (missing cells one key), in that order.
template <bool Backward, bool FoldZeros>
std::vector<std::uint64_t> first_met_rows(const Column& column) {
    std::vector<std::uint64_t> rows;
    bool missing_seen = false;
    scan_ids<Backward, FoldZeros>(
        column,
        [&](std::uint64_t i, std::uint64_t, bool fresh) __attribute__((always_inline)) {
            if (fresh) rows.push_back(i);
        },
        [&](std::uint64_t i) __attribute__((always_inline)) {
            if (!missing_seen) rows.push_back(i);
            missing_seen = true;
        });
    return rows;
}

}  // namespace

std::vector<std::uint64_t> unique_rows(const Column& column) { return first_met_rows<false, true>(column); }

glue::PyResult<std::vector<std::uint64_t>> kept_rows(const Column& column, std::string_view keep) {
    if (keep == "first") return first_met_rows<false, false>(column);
    if (keep != "last") return glue::value_error("keep must be 'first' or 'last', got " + util::quoted(keep));
    std::vector<std::uint64_t> rows = first_met_rows<true, false>(column);
    std::reverse(rows.begin(), rows.end());
    return rows;
}

std::uint64_t distinct_count(const Column& column) {
    return scan_ids<false>(column, [](std::uint64_t, std::uint64_t, bool) {}, [](std::uint64_t) {});
}

std::uint64_t unique_count(const Column& column) {
    return scan_ids<false, true>(column, [](std::uint64_t, std::uint64_t, bool) {}, [](std::uint64_t) {});
}

ValueCounts count_values(const Column& column) {
    ValueCounts out;
    scan_ids<false>(
        column,
        [&](std::uint64_t i, std::uint64_t id, bool fresh) __attribute__((always_inline)) {
            if (fresh) {
                out.first_rows.push_back(i);
                out.counts.push_back(0);
            }
            ++out.counts[id];
        },
        [](std::uint64_t) {});
    return out;
}

namespace {

// Calls mark(test) with a membership test of `keys` (not empty): buckets when they take them, a hash
// table otherwise.
template <class Mark>
void with_key_test(std::span<const std::uint64_t> keys, Mark mark) {
    if (const auto buckets = U64Set::of(keys)) return mark(buckets->test());
    U64Ids hashed(keys.size());
    for (std::uint64_t k : keys) hashed.find_or_insert(k);
    mark([&hashed](std::uint64_t key) { return hashed.contains(key); });
}

}  // namespace

std::vector<std::uint8_t> member_mask(const Column& column, const Column& values) {
    const std::uint64_t n = column.len();
    std::vector<std::uint8_t> out(n, 0);
    if (key_letter(column.kind()) != key_letter(values.kind())) return out;  // other kinds never match
    if (const StrBuf* s = strings_of(column)) {
        const StrBuf& v = *strings_of(values);
        const ValidityBitmap* present = column.as<StrData>()->validity.get();
        const auto rows = TextRows::of(*s);
        const auto asked = TextRows::of(v);
        if (rows && rows->short_texts() && asked) {
            // Short texts are their own integer keys: no text is hashed or compared. An asked text
            // too long for a key equals no text of the column.
            std::vector<std::uint64_t> keys;
            for (std::uint64_t j = 0; j < values.len(); ++j)
                if (values.is_valid(j) && asked->short_row(j)) keys.push_back(asked->short_key(j));
            if (keys.empty()) return out;
            const TextRows texts = *rows;  // a local copy: the byte stores cannot alias it
            std::uint8_t* const marks = out.data();
            with_key_test(keys, [&](auto test) {
                for (std::uint64_t i = 0; i < n; ++i) marks[i] = test(texts.short_key(i)) ? 1 : 0;
            });
            if (present != nullptr)
                for (std::uint64_t i = 0; i < n; ++i) marks[i] = marks[i] != 0 && present->get(i) ? 1 : 0;
            return out;
        }
        TextIds set;
        for (std::uint64_t j = 0; j < values.len(); ++j)
            if (values.is_valid(j)) set.find_or_insert(v.row(j));
        for (std::uint64_t i = 0; i < n; ++i) out[i] = (present == nullptr || present->get(i)) && set.contains(s->row(i)) ? 1 : 0;
        return out;
    }
    std::vector<std::uint64_t> keys;
    with_cells(values, [&](const auto& cells) {
        for (std::uint64_t j = 0; j < cells.v.size(); ++j)
            if (cells.present(j)) keys.push_back(cells.key(j));
    });
    if (keys.empty()) return out;
    with_cells(column, [&](const auto& column_cells) {
        const auto cells = column_cells;  // a local copy, like the tests: the byte stores cannot alias them
        std::uint8_t* const marks = out.data();
        auto mark = [&](auto test) {
            for (std::uint64_t i = 0; i < n; ++i) marks[i] = test(cells.key(i)) ? 1 : 0;
        };
        // A missing float or datetime cell holds a value no member has (NaN, NaT: the members are
        // present cells of the same kind); a missing cell of a bitmap kind is cleared after.
        using D = typename std::decay_t<decltype(cells)>::Data;
        std::optional<IntSpanSet> span;
        if constexpr (std::decay_t<decltype(cells)>::integral) span = IntSpanSet::of(keys);
        constexpr bool raw_keys = std::is_same_v<D, F64Data> || std::is_same_v<D, I64Data>;  // a key is the stored bits
        if (raw_keys && !span && keys.size() <= 4) {
            const std::uint64_t four[4] = {keys[0], keys[std::min<std::size_t>(1, keys.size() - 1)],
                                           keys[std::min<std::size_t>(2, keys.size() - 1)], keys[keys.size() - 1]};
            mark_among_four(cells.v.data(), n, four, marks);
        } else if (span) mark(span->test());
        else with_key_test(keys, mark);
        if (cells.bits != nullptr)
            for (std::uint64_t i = 0; i < n; ++i) marks[i] = marks[i] != 0 && cells.present(i) ? 1 : 0;
    });
    return out;
}

std::vector<std::uint64_t> rows_equal_to(const Column& column, const Column& one) {
    std::vector<std::uint64_t> rows;
    const std::uint64_t n = column.len();
    if (!one.is_valid(0)) {
        for (std::uint64_t i = 0; i < n; ++i)
            if (!column.is_valid(i)) rows.push_back(i);
        return rows;
    }
    if (key_letter(column.kind()) != key_letter(one.kind())) return rows;
    if (const StrBuf* s = strings_of(column)) {
        const std::string_view want = strings_of(one)->row(0);
        for (std::uint64_t i = 0; i < n; ++i)
            if (column.is_valid(i) && s->row(i) == want) rows.push_back(i);
        return rows;
    }
    std::uint64_t want = 0;
    with_cells(one, [&](const auto& cells) { want = cells.key(0); });
    with_cells(column, [&](const auto& cells) {
        for (std::uint64_t i = 0; i < n; ++i)
            if (cells.present(i) && cells.key(i) == want) rows.push_back(i);
    });
    return rows;
}

glue::PyResult<std::vector<std::uint8_t>> duplicate_mask(const Column& column, std::string_view keep) {
    if (keep != "first" && keep != "last") return glue::value_error("keep must be 'first' or 'last', got " + util::quoted(keep));
    std::vector<std::uint8_t> flags(column.len());
    bool missing_seen = false;
    auto on_row = [&](std::uint64_t i, std::uint64_t, bool fresh) __attribute__((always_inline)) { flags[i] = fresh ? 0 : 1; };
    auto on_missing = [&](std::uint64_t i) __attribute__((always_inline)) {
        flags[i] = missing_seen ? 1 : 0;
        missing_seen = true;
    };
    if (keep == "first") scan_ids<false>(column, on_row, on_missing);
    else scan_ids<true>(column, on_row, on_missing);
    return flags;
}

}  // namespace sarnel::series
