#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "io/file_window.h"

namespace sarnel::io {
namespace {

class FileWindowTest : public ::testing::Test {
protected:
    std::filesystem::path path_ = std::filesystem::temp_directory_path() /
                                  ("sarnel_window_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                   "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    int fd_ = -1;
    void TearDown() override {
        if (fd_ >= 0) ::close(fd_);
        std::filesystem::remove(path_);
    }
    // Writes over the file in place: an open descriptor reads the new bytes.
    void write(const std::string& text) { std::ofstream(path_, std::ios::binary | std::ios::trunc) << text; }
    int open_file() {
        fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_;
    }
};

std::string pattern(std::size_t n, char salt) {
    std::string text(n, ' ');
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>('a' + (i * 7 + static_cast<std::size_t>(salt)) % 26);
    return text;
}

// Each window, kept from where the reader left off, goes on with the file's next bytes; a window
// kept whole grows; the file comes out whole and in order, whatever its size.
TEST_F(FileWindowTest, WindowsGoThroughTheFile) {
    constexpr std::size_t kWindow = FileWindow::kBytes;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kWindow - 1, kWindow, kWindow + 1, 3 * kWindow + 17}) {
        const std::string text = pattern(size, 0);
        write(text);
        ASSERT_GE(open_file(), 0);
        FileWindow window(fd_);
        ASSERT_TRUE(window.fill());
        std::string seen;
        // Hands back a third of each window, or none (so that it grows) every fourth time.
        for (int step = 0; !window.at_end() || window.view().size() > 0; ++step) {
            const std::string_view v = window.view();
            ASSERT_EQ(v, std::string_view(text).substr(window.start(), v.size())) << size << " " << step;
            const std::size_t keep_from = window.at_end() ? v.size() : step % 4 == 3 ? 0 : v.size() / 3 + 1;
            seen += v.substr(0, keep_from);
            if (window.at_end()) break;
            ASSERT_TRUE(window.advance(keep_from));
        }
        EXPECT_EQ(seen, text) << size;
        ::close(fd_);
        fd_ = -1;
    }
}

// Back at the start, the window reads the file again, unless it held the file whole from its
// first byte: then it keeps those bytes (the file rewritten in between shows which).
TEST_F(FileWindowTest, RewindReadsAgainUnlessTheWindowHoldsTheFile) {
    struct Case {
        std::size_t size;
        bool read_again;
    };
    constexpr std::size_t kWindow = FileWindow::kBytes;
    for (const Case c : {Case{100, false}, Case{kWindow - 1, false}, Case{kWindow, true}, Case{3 * kWindow, true}}) {
        write(pattern(c.size, 0));
        ASSERT_GE(open_file(), 0);
        FileWindow window(fd_);
        ASSERT_TRUE(window.fill());
        while (!window.at_end()) ASSERT_TRUE(window.advance(window.view().size()));
        write(pattern(c.size, 1));
        ASSERT_TRUE(window.rewind());
        EXPECT_EQ(window.start(), 0U);
        const std::string_view v = window.view();
        EXPECT_EQ(v.size(), std::min(c.size, kWindow)) << c.size;
        EXPECT_EQ(v, std::string_view(pattern(c.size, c.read_again ? 1 : 0)).substr(0, v.size())) << c.size;
        EXPECT_EQ(window.at_end(), c.size < kWindow) << c.size;
        ::close(fd_);
        fd_ = -1;
    }
}

// The rest of an input whose size is not known ahead (a pipe) comes whole, its buffer grown.
TEST(ReadAll, PipeReadsWhole) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const std::string text = pattern(300000, 3);
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < text.size()) {
            const ssize_t put = ::write(ends[1], text.data() + at, std::min<std::size_t>(4096, text.size() - at));
            if (put <= 0) break;
            at += static_cast<std::size_t>(put);
        }
        ::close(ends[1]);
    });
    auto got = read_all(ends[0]);
    writer.join();
    ::close(ends[0]);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->view(), text);
}

TEST(ReadAll, ReadFailureGivesTheSystemText) {
    auto got = read_all(-1);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), os_error_text(EBADF));
}

}  // namespace
}  // namespace sarnel::io
