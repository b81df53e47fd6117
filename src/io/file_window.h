// Reading a file's bytes into memory: whole, or a window at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/util/large_pages.h"

namespace sarnel::io {

// The operating system's text for an error number.
std::string os_error_text(int err);

// Bytes read from a file, not zero-filled first. The block goes back to the kept large blocks, so
// the next read of like size finds its pages mapped.
class FileBytes {
public:
    explicit FileBytes(std::size_t capacity)
        : data_(static_cast<char*>(util::allocate_large(capacity)), Release{capacity}) {}

    std::string_view view() const noexcept { return {data_.get(), size_}; }
    std::size_t capacity() const noexcept { return data_.get_deleter().capacity; }
    bool full() const noexcept { return size_ == capacity(); }

    // Twice the room, the bytes kept.
    void grow();
    // Keeps the bytes from `from` on, moved to the front.
    void drop_front(std::size_t from) noexcept;
    void clear() noexcept { size_ = 0; }

    // Reads on until full or the file ends: whether it ended, or the operating-system error text.
    // A read interrupted by a signal is tried again.
    std::expected<bool, std::string> read_from(int fd);

private:
    struct Release {
        std::size_t capacity = 0;
        void operator()(char* p) const noexcept { util::release_large(p, capacity); }
    };
    std::unique_ptr<char[], Release> data_;
    std::size_t size_ = 0;
};

// The rest of a file from its current offset, whole, in one buffer.
std::expected<FileBytes, std::string> read_all(int fd);

// A regular file read a window at a time into one buffer: the bytes still needed are moved to its
// front before more are read behind them, so the buffer stays small enough for the processor's
// caches, where the reads put the bytes and the reader finds them.
class FileWindow {
public:
    static constexpr std::size_t kBytes = std::size_t{256} << 10;

    explicit FileWindow(int fd) : fd_(fd), bytes_(kBytes) {}

    std::string_view view() const noexcept { return bytes_.view(); }
    bool at_end() const noexcept { return end_; }
    // Where the window starts in the file.
    std::uint64_t start() const noexcept { return start_; }

    // Reads until the window is full or the file ends; the operating-system error text on failure.
    std::expected<void, std::string> fill();
    // Keeps the bytes from `from` on, at the front (a window they fill whole grows), and reads on.
    std::expected<void, std::string> advance(std::size_t from);
    // Back to the file's start, read as by `fill`. A file the window holds whole is not read again.
    std::expected<void, std::string> rewind();

private:
    int fd_;
    FileBytes bytes_;
    std::uint64_t start_ = 0;
    bool end_ = false;
};

}  // namespace sarnel::io
