// The value storage of one column array: an owned, reference-counted vector shared between clones
// and copied on the first write, or a read-only external region kept alive by its owner (zero-copy
// imports). Readers see a span either way; writers go through `make_mut`.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace sarnel {

template <class T>
class Buffer {
public:
    Buffer() = default;
    explicit Buffer(std::vector<T> values) : vec_(std::make_shared<std::vector<T>>(std::move(values))) {}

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
        if (vec_) return {vec_->data(), vec_->size()};
        return {};
    }
    const T* data() const noexcept { return span().data(); }
    std::uint64_t size() const noexcept {
        if (external_) return ext_count_;
        return vec_ ? vec_->size() : 0;
    }
    bool empty() const noexcept { return size() == 0; }

    bool is_external() const noexcept { return external_; }
    // Whether a write would change this buffer in place (no other holder sees it).
    bool is_unique() const noexcept { return !external_ && (!vec_ || vec_.use_count() == 1); }
    // Whether both buffers read the same storage (identity, not equality).
    bool shares_storage(const Buffer& other) const noexcept {
        if (external_ || other.external_) return external_ && other.external_ && ext_data_ == other.ext_data_;
        return vec_ && vec_ == other.vec_;
    }

    // What keeps the storage alive (the shared vector, or the external owner), for exports that lend
    // it out: while they hold it, a write to this buffer copies first. Empty for an empty buffer.
    std::shared_ptr<const void> storage_owner() const noexcept {
        if (external_) return owner_;
        return vec_;
    }

    // Copy-on-write access: afterwards the buffer is Owned and unshared. An external region is
    // copied and its owner released; a shared vector is copied (capacity = length) and the other
    // holders keep the old one; an unshared vector is returned as it is.
    std::vector<T>& make_mut() {
        if (external_) {
            auto copy = std::make_shared<std::vector<T>>(ext_data_, ext_data_ + ext_count_);
            owner_.reset();
            ext_data_ = nullptr;
            ext_count_ = 0;
            external_ = false;
            vec_ = std::move(copy);
        } else if (!vec_) {
            vec_ = std::make_shared<std::vector<T>>();
        } else if (vec_.use_count() != 1) {
            vec_ = std::make_shared<std::vector<T>>(*vec_);
        }
        return *vec_;
    }

    // The values as a vector of their own: moved out when this buffer alone owns them, copied
    // otherwise. The buffer is left empty.
    std::vector<T> take_vector() && {
        std::vector<T> out;
        if (!external_ && vec_ && vec_.use_count() == 1) {
            out = std::move(*vec_);
        } else {
            const auto s = span();
            out.assign(s.begin(), s.end());
        }
        *this = Buffer();
        return out;
    }

private:
    std::shared_ptr<std::vector<T>> vec_;
    const T* ext_data_ = nullptr;
    std::uint64_t ext_count_ = 0;
    std::shared_ptr<const void> owner_;
    bool external_ = false;
};

}  // namespace sarnel
