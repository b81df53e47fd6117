// The value storage of one column array: an owned, reference-counted vector shared between clones
// and copied on the first write, or a read-only external region kept alive by its owner (zero-copy
// imports). Readers see a span either way; writers go through `make_mut`, `appendable` or
// `writable_from`.
//
// Sharing a vector that is still growing: a copy of a buffer sees the rows the buffer had when it
// was copied, no more, and only the buffer that last took the vector for writing (the grower) may
// add rows to it while others hold it. It adds them in place when the vector has room (no
// reallocation, so every pointer into it stays good) and writes in place the rows no other holder
// has seen. A live frame that hands out its columns on every bar thus appends in constant time
// instead of copying the column because last bar's series is still alive.
//
// Copies and reads (copying, storage_owner, ordered_prefix) update the shared record of the storage
// without synchronisation: every caller holds the GIL, which the extension never releases.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace sarnel {

template <class T>
class Buffer {
    struct Store {
        std::vector<T> v;
        // Rows that a holder other than the grower may have seen: every copy and every lent pointer
        // raises it to the rows it reads. It never falls; with no other holder it is not consulted.
        std::uint64_t seen = 0;
        // Leading rows known to be in non-decreasing order (ordered_prefix); a write to a row lowers it.
        std::uint64_t ordered = 0;
    };
    // len_ of the grower: it sees the whole vector, whatever it has grown to.
    static constexpr std::uint64_t kWhole = UINT64_MAX;

public:
    Buffer() = default;
    explicit Buffer(std::vector<T> values) : store_(std::make_shared<Store>(Store{std::move(values), 0})) {}

    // A copy sees the rows this buffer has now and never grows in place.
    Buffer(const Buffer& other)
        : store_(other.store_),
          len_(other.store_ ? other.size() : 0),
          ext_data_(other.ext_data_),
          ext_count_(other.ext_count_),
          owner_(other.owner_),
          external_(other.external_) {
        mark_seen(len_);
    }
    Buffer& operator=(const Buffer& other) {
        if (this != &other) *this = Buffer(other);
        return *this;
    }
    Buffer(Buffer&& other) noexcept
        : store_(std::move(other.store_)),
          len_(std::exchange(other.len_, 0)),
          ext_data_(std::exchange(other.ext_data_, nullptr)),
          ext_count_(std::exchange(other.ext_count_, 0)),
          owner_(std::move(other.owner_)),
          external_(std::exchange(other.external_, false)) {}
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            store_ = std::move(other.store_);
            len_ = std::exchange(other.len_, 0);
            ext_data_ = std::exchange(other.ext_data_, nullptr);
            ext_count_ = std::exchange(other.ext_count_, 0);
            owner_ = std::move(other.owner_);
            external_ = std::exchange(other.external_, false);
        }
        return *this;
    }
    ~Buffer() = default;

    // A region owned elsewhere; `owner` keeps it alive until the last holder lets go or writes.
    static Buffer external(const T* data, std::uint64_t count, std::shared_ptr<const void> owner) {
        Buffer b;
        b.ext_data_ = data;
        b.ext_count_ = count;
        b.owner_ = std::move(owner);
        b.external_ = true;
        return b;
    }

    std::span<const T> span() const noexcept {
        if (external_) return {ext_data_, static_cast<std::size_t>(ext_count_)};
        if (store_) return {store_->v.data(), static_cast<std::size_t>(size())};
        return {};
    }
    const T* data() const noexcept { return span().data(); }
    std::uint64_t size() const noexcept {
        if (external_) return ext_count_;
        if (!store_) return 0;
        return len_ == kWhole ? store_->v.size() : len_;
    }
    bool empty() const noexcept { return size() == 0; }
    const T& operator[](std::uint64_t i) const noexcept { return span()[static_cast<std::size_t>(i)]; }
    const T& back() const noexcept { return span().back(); }
    const T* begin() const noexcept { return data(); }
    const T* end() const noexcept { return data() + size(); }
    bool operator==(const Buffer& other) const noexcept {
        const auto a = span(), b = other.span();
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

    bool is_external() const noexcept { return external_; }
    // Whether a write would change this buffer in place (no other holder sees it).
    bool is_unique() const noexcept { return !external_ && (!store_ || store_.use_count() == 1); }
    // Whether both buffers read the same storage (identity, not equality).
    bool shares_storage(const Buffer& other) const noexcept {
        if (external_ || other.external_) return external_ && other.external_ && ext_data_ == other.ext_data_;
        return store_ && store_ == other.store_;
    }

    // What keeps the storage alive (the shared vector, or the external owner), for exports that lend
    // it out: while they hold it, a write to the rows this buffer has now copies first. Empty for an
    // empty buffer.
    std::shared_ptr<const void> storage_owner() const noexcept {
        if (external_) return owner_;
        mark_seen(size());
        return store_;
    }

    // Copy-on-write access to the whole vector: afterwards the buffer is Owned, unshared and the
    // grower. An external region is copied and its owner released; a shared vector is copied
    // (capacity = length) and the other holders keep the old one; an unshared vector is returned as
    // it is (cut to the rows this buffer sees).
    std::vector<T>& make_mut() {
        if (external_ || (store_ && store_.use_count() != 1)) return own_copy(size());
        if (!store_) {
            store_ = std::make_shared<Store>();
        } else if (len_ != kWhole) {
            store_->v.resize(static_cast<std::size_t>(len_));  // rows a former grower added, unseen here
        }
        len_ = kWhole;
        store_->ordered = 0;  // the caller may write any row
        return store_->v;
    }

    // The vector, for adding up to `extra` rows at its end and nothing else (existing rows are not
    // written). The grower of a shared vector with room for them keeps it: the other holders see
    // only their own rows. Without room, or for any other holder, the rows are copied into a vector
    // of their own with room to grow (at least doubling), so a long run of appends copies O(1) per row.
    std::vector<T>& appendable(std::uint64_t extra) {
        if (!external_ && store_ && len_ == kWhole) {
            std::vector<T>& v = store_->v;
            if (store_.use_count() == 1 || v.capacity() - v.size() >= extra) return v;
        } else if (!external_ && store_ && store_.use_count() == 1) {
            return make_mut();
        }
        return own_copy(room_for(extra));
    }

    // How many leading rows are known to be in non-decreasing order: a lookup may search them by
    // halves. What is known is kept with the storage (shared by its holders, kept across appends), so
    // a frame that grows a bar at a time checks each row once. A view of another's rows knows
    // nothing (0): checking its rows on every lookup would cost more than the scan it saves.
    std::uint64_t ordered_prefix() const noexcept
        requires std::is_integral_v<T>
    {
        if (external_ || !store_) return 0;
        const auto s = span();
        std::uint64_t k = std::min<std::uint64_t>(store_->ordered, s.size());
        if (k == s.size()) return k;
        std::size_t i = static_cast<std::size_t>(std::max<std::uint64_t>(k, 1));
        while (i < s.size() && !(s[i] < s[i - 1])) ++i;
        if (i > store_->ordered) store_->ordered = i;
        return i;
    }

    // Appends rows at the end by way of appendable; `src` may lie in this buffer's own storage.
    void append(std::span<const T> src) {
        std::vector<T>& v = appendable(src.size());
        const auto lo = reinterpret_cast<std::uintptr_t>(v.data());
        const auto at = reinterpret_cast<std::uintptr_t>(src.data());
        if (!src.empty() && at >= lo && at < lo + v.capacity() * sizeof(T)) {
            const std::vector<T> copy(src.begin(), src.end());  // inserting a vector's own rows is undefined
            v.insert(v.end(), copy.begin(), copy.end());
        } else {
            v.insert(v.end(), src.begin(), src.end());
        }
    }
    void append_fill(std::uint64_t n, const T& value) {
        std::vector<T>& v = appendable(n);
        v.insert(v.end(), static_cast<std::size_t>(n), value);
    }
    void push_back(T value) { appendable(1).push_back(value); }

    // The rows from `first` on for writing (first <= size()): in place where no other holder sees
    // them (rows the grower added after the last copy), else in a copy with room to grow, as
    // appendable makes one (a live frame rewriting a row a series saw appends next).
    std::span<T> writable_from(std::uint64_t first) {
        if (external_ || (store_ && store_.use_count() != 1 && (len_ != kWhole || first < store_->seen))) {
            own_copy(room_for(0));
        } else if (!store_ || len_ != kWhole) {
            make_mut();
        }
        store_->ordered = std::min(store_->ordered, first);
        std::vector<T>& v = store_->v;
        return std::span<T>(v).subspan(static_cast<std::size_t>(first));
    }

    // The values as a vector of their own: moved out when this buffer alone owns them, copied
    // otherwise. The buffer is left empty.
    std::vector<T> take_vector() && {
        std::vector<T> out;
        if (!external_ && store_ && store_.use_count() == 1) {
            out = std::move(store_->v);
            if (len_ != kWhole) out.resize(static_cast<std::size_t>(len_));
        } else {
            const auto s = span();
            out.assign(s.begin(), s.end());
        }
        *this = Buffer();
        return out;
    }

    // Rows [start, end) (end <= size()) sharing this buffer's storage: a copy that sees the first
    // `end` rows when start is 0 (it keeps what ordered_prefix learned), else a read-only view.
    Buffer rows(std::uint64_t start, std::uint64_t end) const {
        if (start != 0) return external(data() + start, end - start, storage_owner());
        Buffer out(*this);
        if (out.external_) out.ext_count_ = end;
        else if (out.store_) out.len_ = end;
        return out;
    }

    // A copy that takes over growing the vector from this buffer, which keeps its rows and stops
    // growing it (for a holder shared by others that is about to append: the others' view of this
    // buffer does not change, and the appends need no copy).
    Buffer hand_over() {
        Buffer out(*this);
        if (!external_ && store_ && len_ == kWhole) {
            std::swap(out.len_, len_);
        }
        return out;
    }

private:
    // Room for this buffer's rows, `extra` more and at least as many again: a copy made to grow.
    std::size_t room_for(std::uint64_t extra) const noexcept {
        return static_cast<std::size_t>(std::max<std::uint64_t>(2 * size(), size() + extra));
    }

    // This buffer's rows copied into a vector of its own with room for `capacity` rows; this buffer
    // becomes its grower and lets go of what it shared or borrowed. Nothing changes if the copy fails.
    std::vector<T>& own_copy(std::size_t capacity) {
        const auto s = span();
        std::vector<T> copy;
        copy.reserve(capacity);
        copy.assign(s.begin(), s.end());
        auto fresh = std::make_shared<Store>(Store{std::move(copy), 0});
        owner_.reset();
        ext_data_ = nullptr;
        ext_count_ = 0;
        external_ = false;
        store_ = std::move(fresh);
        len_ = kWhole;
        return store_->v;
    }

    void mark_seen(std::uint64_t rows) const noexcept {
        if (store_ && rows > store_->seen) store_->seen = rows;
    }

    std::shared_ptr<Store> store_;
    std::uint64_t len_ = kWhole;  // rows seen, or kWhole for the grower
    const T* ext_data_ = nullptr;
    std::uint64_t ext_count_ = 0;
    std::shared_ptr<const void> owner_;
    bool external_ = false;
};

}  // namespace sarnel
