/*
 * Reads file bytes into a buffer that tracks its own fill, either whole or through a sliding
 * window. Both ways rest on one read loop, which stops when the buffer is full or the file ends,
 * and its caller then decides whether to make room and read again. System failures come back as
 * error text.
 */
#include "io/file_window.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sarnel::io {

std::string os_error_text(int err) { return std::strerror(err); }

void FileBytes::grow() {
    FileBytes grown(capacity() * 2);
    std::memcpy(grown.data_.get(), data_.get(), size_);
    grown.size_ = size_;
    *this = std::move(grown);
}

// `from` must not exceed the held size, or the subtraction wraps. The ranges may overlap, hence
// memmove.
void FileBytes::drop_front(std::size_t from) noexcept {
    std::memmove(data_.get(), data_.get() + from, size_ - from);
    size_ -= from;
}

std::expected<bool, std::string> FileBytes::read_from(int fd) {
    while (!full()) {
        const ssize_t got = ::read(fd, data_.get() + size_, capacity() - size_);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        // The loop runs only with room left, so zero means end of file. A file that exactly fills
        // the buffer returns false, and its end shows on the next call with room.
        if (got == 0) return true;
        size_ += static_cast<std::size_t>(got);
    }
    return false;
}

std::expected<FileBytes, std::string> read_all(int fd) {
    constexpr std::size_t kChunk = 1 << 16;
    struct stat st {};
    std::size_t capacity = kChunk;
    // A regular file is read whole in one go, with room left to see the end of the file.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) capacity += static_cast<std::size_t>(st.st_size);
    FileBytes file(capacity);
    for (;;) {
        auto ended = file.read_from(fd);
        if (!ended) return std::unexpected(std::move(ended.error()));
        if (*ended) return file;
        file.grow();
    }
}

std::expected<void, std::string> FileWindow::fill() {
    if (end_) return {};
    auto ended = bytes_.read_from(fd_);
    if (!ended) return std::unexpected(std::move(ended.error()));
    end_ = *ended;
    return {};
}

std::expected<void, std::string> FileWindow::advance(std::size_t from) {
    if (from == 0 && bytes_.full()) {
        bytes_.grow();
    } else if (from > 0) {
        bytes_.drop_front(from);
        start_ += from;
    }
    return fill();
}

std::expected<void, std::string> FileWindow::rewind() {
    // Both conditions are needed: an unmoved window that has not met the end may lack the file's
    // tail.
    if (start_ == 0 && end_) return {};
    if (::lseek(fd_, 0, SEEK_SET) != 0) return std::unexpected(os_error_text(errno));
    bytes_.clear();
    start_ = 0;
    end_ = false;
    return fill();
}

}  // namespace sarnel::io
