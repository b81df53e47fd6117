#include "python/series/keys.h"

#include <bit>
#include <charconv>
#include <unordered_map>

#include "core/util/quote.h"

namespace sarnel::series {

namespace {

// A present cell's key as 64 bits (every kind but str): float bits, 0/1, the integer, nanoseconds.
template <class F>
decltype(auto) with_bits(const Column& c, F f) {
    return c.visit([&](const auto& d) -> decltype(auto) {
        using D = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<D, StrData>) {
            return f([](std::uint64_t) -> std::uint64_t { return 0; }, true);
        } else {
            const auto v = d.values.span();
            return f(
                [v](std::uint64_t i) -> std::uint64_t {
                    if constexpr (std::is_same_v<D, F64Data> || std::is_same_v<D, F32Data>)
                        return std::bit_cast<std::uint64_t>(static_cast<double>(v[i]));
                    else if constexpr (std::is_same_v<D, BoolData>)
                        return v[i] != 0 ? 1 : 0;
                    else
                        return static_cast<std::uint64_t>(static_cast<std::int64_t>(v[i]));
                },
                false);
        }
    });
}

// Keys of 64 bits to dense ids, by open addressing (linear probing over a power-of-two table).
class U64Ids {
public:
    explicit U64Ids(std::uint64_t expected) {
        std::uint64_t cap = 16;
        while (cap < expected * 2) cap <<= 1;
        resize(cap);
    }
    std::uint64_t size() const noexcept { return size_; }
    // The id of `key`, inserting it as the next id when new.
    std::uint64_t find_or_insert(std::uint64_t key) {
        std::uint64_t slot = home(key);
        while (ids_[slot] != 0) {
            if (keys_[slot] == key) return ids_[slot] - 1;
            slot = (slot + 1) & mask_;
        }
        keys_[slot] = key;
        ids_[slot] = ++size_;
        if (size_ * 2 > mask_ + 1) grow();
        return size_ - 1;
    }
    bool contains(std::uint64_t key) const noexcept {
        for (std::uint64_t slot = home(key); ids_[slot] != 0; slot = (slot + 1) & mask_)
            if (keys_[slot] == key) return true;
        return false;
    }

private:
    std::uint64_t home(std::uint64_t key) const noexcept {
        return ((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ULL >> shift_) & mask_;
    }
    void resize(std::uint64_t cap) {
        keys_.assign(cap, 0);
        ids_.assign(cap, 0);
        mask_ = cap - 1;
        shift_ = 64 - static_cast<unsigned>(std::countr_zero(cap));
    }
    void grow() {
        std::vector<std::uint64_t> keys = std::move(keys_), ids = std::move(ids_);
        resize((mask_ + 1) * 2);
        for (std::size_t s = 0; s < keys.size(); ++s) {
            if (ids[s] == 0) continue;
            std::uint64_t slot = home(keys[s]);
            while (ids_[slot] != 0) slot = (slot + 1) & mask_;
            keys_[slot] = keys[s];
            ids_[slot] = ids[s];
        }
    }
    std::vector<std::uint64_t> keys_, ids_;  // ids_ holds id + 1, 0 for an empty slot
    std::uint64_t size_ = 0, mask_ = 0;
    unsigned shift_ = 64;
};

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
    const std::uint64_t bits = with_bits(column, [row](auto get, bool) { return get(row); });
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
    const std::uint64_t n = column.len();
    DistinctValues out;
    out.ids.resize(n);
    if (const StrBuf* s = strings_of(column)) {
        std::unordered_map<std::string_view, std::uint64_t> ids;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!column.is_valid(i)) {
                out.ids[i] = DistinctValues::kMissing;
                continue;
            }
            auto [it, inserted] = ids.try_emplace(s->row(i), out.first_rows.size());
            if (inserted) out.first_rows.push_back(i);
            out.ids[i] = it->second;
        }
        return out;
    }
    U64Ids ids(std::min<std::uint64_t>(n, 1 << 16));
    with_bits(column, [&](auto get, bool) {
        const bool dense = column.null_count() == 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!dense && !column.is_valid(i)) {
                out.ids[i] = DistinctValues::kMissing;
                continue;
            }
            const std::uint64_t id = ids.find_or_insert(get(i));
            if (id == out.first_rows.size()) out.first_rows.push_back(i);
            out.ids[i] = id;
        }
        return 0;
    });
    return out;
}

std::vector<std::uint8_t> member_mask(const Column& column, const Column& values) {
    const std::uint64_t n = column.len();
    std::vector<std::uint8_t> out(n, 0);
    if (key_letter(column.kind()) != key_letter(values.kind())) return out;  // other kinds never match
    if (const StrBuf* s = strings_of(column)) {
        const StrBuf& v = *strings_of(values);
        std::unordered_map<std::string_view, bool> set;
        for (std::uint64_t j = 0; j < values.len(); ++j)
            if (values.is_valid(j)) set.emplace(v.row(j), true);
        for (std::uint64_t i = 0; i < n; ++i) out[i] = column.is_valid(i) && set.contains(s->row(i)) ? 1 : 0;
        return out;
    }
    U64Ids set(values.len());
    with_bits(values, [&](auto get, bool) {
        for (std::uint64_t j = 0; j < values.len(); ++j)
            if (values.is_valid(j)) set.find_or_insert(get(j));
        return 0;
    });
    with_bits(column, [&](auto get, bool) {
        const bool dense = column.null_count() == 0;
        for (std::uint64_t i = 0; i < n; ++i) out[i] = (dense || column.is_valid(i)) && set.contains(get(i)) ? 1 : 0;
        return 0;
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
    const std::uint64_t want = with_bits(one, [](auto get, bool) { return get(0); });
    with_bits(column, [&](auto get, bool) {
        for (std::uint64_t i = 0; i < n; ++i)
            if (column.is_valid(i) && get(i) == want) rows.push_back(i);
        return 0;
    });
    return rows;
}

glue::PyResult<std::vector<std::uint8_t>> duplicate_mask(const Column& column, std::string_view keep) {
    if (keep != "first" && keep != "last") return glue::value_error("keep must be 'first' or 'last', got " + util::quoted(keep));
    const DistinctValues d = distinct_values(column);
    const std::uint64_t n = column.len();
    std::vector<std::uint8_t> seen(d.first_rows.size() + 1, 0);  // the last slot stands for missing
    std::vector<std::uint8_t> flags(n);
    auto visit = [&](std::uint64_t i) {
        const std::uint64_t id = d.ids[i] == DistinctValues::kMissing ? d.first_rows.size() : d.ids[i];
        flags[i] = seen[id];
        seen[id] = 1;
    };
    if (keep == "first") {
        for (std::uint64_t i = 0; i < n; ++i) visit(i);
    } else {
        for (std::uint64_t i = n; i-- > 0;) visit(i);
    }
    return flags;
}

}  // namespace sarnel::series
