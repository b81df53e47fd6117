// Borrowing an instance's value for the length of one call.
//
// Every instance carries a flag: 0 free, n > 0 held by n shared borrows, -1 held by one exclusive
// borrow. Python code can run in the middle of a call (an argument's __index__, a callback); the
// flag is what stops it from changing or reading a value that the call is in the middle of using.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "python/glue/error.h"

namespace sarnel::glue {

using BorrowFlag = std::atomic<std::int64_t>;

enum class BorrowKind : unsigned char { None, Shared, Exclusive };

inline bool try_borrow_shared(BorrowFlag& flag) noexcept {
    std::int64_t seen = flag.load(std::memory_order_relaxed);
    while (true) {
        if (seen == -1) return false;
        if (flag.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
    }
}

inline bool try_borrow_exclusive(BorrowFlag& flag) noexcept {
    std::int64_t expected = 0;
    return flag.compare_exchange_strong(expected, -1, std::memory_order_acquire, std::memory_order_relaxed);
}

inline void release_borrow(BorrowFlag& flag, BorrowKind kind) noexcept {
    if (kind == BorrowKind::Shared) flag.fetch_sub(1, std::memory_order_release);
    else if (kind == BorrowKind::Exclusive) flag.store(0, std::memory_order_release);
}

inline std::unexpected<PyErr> shared_conflict() { return runtime_error("Already mutably borrowed"); }
inline std::unexpected<PyErr> exclusive_conflict() { return runtime_error("Already borrowed"); }

// One borrowed object for the length of a call: a strong reference and the borrow taken on it.
// Dropping it (on every path out of the call) gives back the borrow, then the reference.
class Holder {
public:
    Holder() noexcept = default;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() { reset(); }

    // Keeps `obj` (taking a new reference) with the borrow already acquired on `flag`; whatever the
    // holder kept before is given back first.
    void hold(PyObject* obj, BorrowFlag* flag, BorrowKind kind) noexcept {
        Py_INCREF(obj);
        reset();
        obj_ = obj;
        flag_ = flag;
        kind_ = kind;
    }

    void reset() noexcept {
        if (flag_) release_borrow(*flag_, kind_);
        flag_ = nullptr;
        kind_ = BorrowKind::None;
        Py_XDECREF(std::exchange(obj_, nullptr));
    }

    PyObject* object() const noexcept { return obj_; }
    BorrowKind kind() const noexcept { return kind_; }

private:
    PyObject* obj_ = nullptr;
    BorrowFlag* flag_ = nullptr;
    BorrowKind kind_ = BorrowKind::None;
};

}  // namespace sarnel::glue
