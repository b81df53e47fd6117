#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <vector>

#include "core/util/float_text.h"
#include "core/util/fxhash.h"
#include "core/util/int_math.h"
#include "core/util/large_pages.h"
#include "core/util/quote.h"
#include "core/util/trim.h"

namespace sarnel::util {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct FloatTextCase {
    double value;
    const char* text;
};

class FloatTextIsShortestWithoutExponent : public ::testing::TestWithParam<FloatTextCase> {};

TEST_P(FloatTextIsShortestWithoutExponent, Renders) {
    EXPECT_EQ(float_text(GetParam().value), GetParam().text);
    if (std::isfinite(GetParam().value)) {
        EXPECT_EQ(std::strtod(float_text(GetParam().value).c_str(), nullptr), GetParam().value);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, FloatTextIsShortestWithoutExponent,
                         ::testing::Values(FloatTextCase{2.5, "2.5"}, FloatTextCase{1e20, "100000000000000000000"},
                                           FloatTextCase{3.0, "3"}, FloatTextCase{-0.0, "-0"},
                                           FloatTextCase{0.1, "0.1"}, FloatTextCase{1e-7, "0.0000001"},
                                           FloatTextCase{0.1 + 0.2, "0.30000000000000004"},
                                           FloatTextCase{9007199254740993.0, "9007199254740992"},
                                           FloatTextCase{kNaN, "NaN"}, FloatTextCase{-kNaN, "NaN"},
                                           FloatTextCase{kInf, "inf"}, FloatTextCase{-kInf, "-inf"}));

TEST(FloatText, ExtremesFitAndRoundTrip) {
    for (double v : {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min()}) {
        const std::string s = float_text(v);
        EXPECT_EQ(s.find('e'), std::string::npos) << s;
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v);
    }
    EXPECT_EQ(float_text(0.1f), "0.1");
}

struct QuoteCase {
    const char* input;
    const char* quoted;
};

class QuotedLiteralEscapes : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedLiteralEscapes, Renders) { EXPECT_EQ(quoted(GetParam().input), GetParam().quoted); }

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedLiteralEscapes,
    ::testing::Values(QuoteCase{"close", "\"close\""}, QuoteCase{"a\"b", "\"a\\\"b\""}, QuoteCase{"a\\b", "\"a\\\\b\""},
                      QuoteCase{"\t\r\n", "\"\\t\\r\\n\""}, QuoteCase{"\x01", "\"\\u{1}\""},
                      QuoteCase{"\x7f", "\"\\u{7f}\""}, QuoteCase{"caf\xc3\xa9", "\"caf\xc3\xa9\""},
                      QuoteCase{"\xe2\x80\x8b", "\"\\u{200b}\""}, QuoteCase{"\xc2\xa0", "\"\\u{a0}\""},
                      QuoteCase{"\xf0\x9f\x93\x88", "\"\xf0\x9f\x93\x88\""}, QuoteCase{"\xff", "\"\\u{ff}\""},
                      QuoteCase{"", "\"\""}));

TEST(QuotedLiteral, EmbeddedNulIsEscaped) { EXPECT_EQ(quoted(std::string_view("a\0b", 3)), "\"a\\u{0}b\""); }

struct TrimCase {
    const char* input;
    const char* trimmed;
};

class TrimsUnicodeWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimsUnicodeWhiteSpace, Trims) { EXPECT_EQ(trim_space(GetParam().input), GetParam().trimmed); }

INSTANTIATE_TEST_SUITE_P(Texts, TrimsUnicodeWhiteSpace,
                         ::testing::Values(TrimCase{"  x  ", "x"}, TrimCase{"\t\n\v\f\rx\r\n", "x"},
                                           TrimCase{"\xc2\xa0x\xe3\x80\x80", "x"},          // NBSP, ideographic space
                                           TrimCase{"\xe2\x80\xa8x\xc2\x85", "x"},          // line separator, NEL
                                           TrimCase{"\xe2\x80\x8bx", "\xe2\x80\x8bx"},      // zero-width space is not
                                           TrimCase{"a b", "a b"}, TrimCase{"   ", ""}, TrimCase{"", ""},
                                           TrimCase{"x\xa0", "x\xa0"},                      // a lone byte is not a space
                                           TrimCase{"\xe9 ", "\xe9"}));

TEST(FxHash, EqualTextsHashEqualAndFindByView) {
    std::unordered_map<std::string, int, FxHash, std::equal_to<>> m;
    m.emplace("close", 1);
    m.emplace("rsi:14", 2);
    EXPECT_EQ(FxHash{}("close"), FxHash{}(std::string("close")));
    EXPECT_NE(FxHash{}("ab"), FxHash{}("ba"));
    EXPECT_EQ(m.find(std::string_view("rsi:14"))->second, 2);
    EXPECT_EQ(m.find(std::string_view("open")), m.end());
}

TEST(WrappingArithmetic, WrapsLikeTwosComplement) {
    constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMin32 = std::numeric_limits<std::int32_t>::min();
    EXPECT_EQ(wrapping_add(kMax64, std::int64_t{1}), kMin64);
    EXPECT_EQ(wrapping_sub(kMin64, std::int64_t{1}), kMax64);
    EXPECT_EQ(wrapping_mul(kMax64, std::int64_t{2}), std::int64_t{-2});
    EXPECT_EQ(wrapping_neg(kMin64), kMin64);
    EXPECT_EQ(wrapping_abs(kMin64), kMin64);
    EXPECT_EQ(wrapping_div(kMin64, std::int64_t{-1}), kMin64);
    EXPECT_EQ(wrapping_rem(kMin64, std::int64_t{-1}), 0);
    EXPECT_EQ(wrapping_add(std::numeric_limits<std::int32_t>::max(), 1), kMin32);
    EXPECT_EQ(wrapping_mul(std::int32_t{-3}, std::int32_t{5}), -15);
    EXPECT_EQ(wrapping_mul(std::int32_t{65536}, std::int32_t{65536}), 0);
    EXPECT_THROW(wrapping_div(std::int64_t{1}, std::int64_t{0}), InternalError);
}

struct SaturatingCase {
    double input;
    std::int64_t as_i64;
    std::int32_t as_i32;
};

class SaturatingFloatToInt : public ::testing::TestWithParam<SaturatingCase> {};

TEST_P(SaturatingFloatToInt, TruncatesAndSaturates) {
    EXPECT_EQ(saturating_cast<std::int64_t>(GetParam().input), GetParam().as_i64);
    EXPECT_EQ(saturating_cast<std::int32_t>(GetParam().input), GetParam().as_i32);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SaturatingFloatToInt,
    ::testing::Values(SaturatingCase{2.9, 2, 2}, SaturatingCase{-2.9, -2, -2}, SaturatingCase{kNaN, 0, 0},
                      SaturatingCase{kInf, INT64_MAX, INT32_MAX}, SaturatingCase{-kInf, INT64_MIN, INT32_MIN},
                      SaturatingCase{9223372036854775808.0, INT64_MAX, INT32_MAX},
                      SaturatingCase{-9223372036854775808.0, INT64_MIN, INT32_MIN},
                      SaturatingCase{1e300, INT64_MAX, INT32_MAX}, SaturatingCase{2147483647.9, 2147483647, INT32_MAX},
                      SaturatingCase{-2147483649.0, -2147483649LL, INT32_MIN}));

TEST(SaturatingFloatToInt, UnsignedTargetsClampAtZero) {
    EXPECT_EQ(saturating_cast<std::uint64_t>(-5.0), 0u);
    EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(saturating_cast<std::uint8_t>(255.9), 255);
}

// A released large block comes back for the next request of its rounded size, and every byte of
// that size is usable (under ASan a block kept but not handed out is poisoned, so a late write to a
// released block shows there).
TEST(LargeBlocks, ReleasedBlockIsReusedForItsRoundedSize) {
    constexpr std::size_t kSmall = 5 << 20, kRounded = 6 << 20;
    auto* a = static_cast<unsigned char*>(allocate_large(kSmall));
    a[kSmall - 1] = 1;
    release_large(a, kSmall);
    auto* b = static_cast<unsigned char*>(allocate_large(kRounded));
    EXPECT_EQ(b, a);
    for (std::size_t i = 0; i < kRounded; i += 4096) b[i] = 2;
    b[kRounded - 1] = 3;
    auto* c = static_cast<unsigned char*>(allocate_large(kRounded));  // none kept now: a new block
    EXPECT_NE(c, b);
    release_large(b, kRounded);
    release_large(c, kRounded);
}

TEST(LargeBlocks, MidSizedBlocksAreKeptByTheirSizeRoundedTo64KiB) {
    // A million bytes (a mask of 10^6 rows) and four million (10^6 float32 values).
    for (const std::size_t n : {std::size_t{1'000'000}, std::size_t{4'000'000}}) {
        const std::size_t step = std::size_t{64} << 10, rounded = (n + step - 1) / step * step;
        auto* a = static_cast<unsigned char*>(allocate_large(n));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 4096, 0u);
        a[n - 1] = 1;
        release_large(a, n);
        auto* b = static_cast<unsigned char*>(allocate_large(rounded));
        EXPECT_EQ(b, a);
        b[rounded - 1] = 2;
        auto* c = static_cast<unsigned char*>(allocate_large(rounded + 1));  // the next size up: another block
        EXPECT_NE(c, b);
        c[rounded] = 3;
        release_large(b, rounded);
        release_large(c, rounded + 1);
    }
}

TEST(LargeBlocks, ABlockPerColumnOfAWideFrameIsKeptWhileTheBytesAllow) {
    // 96 columns of 64 Ki float64 rows: 48 MiB in 96 blocks, all reused by the next such result.
    constexpr std::size_t kColumn = std::size_t{512} << 10;
    std::vector<void*> blocks;
    for (int i = 0; i < 96; ++i) blocks.push_back(allocate_large(kColumn));
    for (void* p : blocks) release_large(p, kColumn);
    std::vector<void*> again;
    for (int i = 0; i < 96; ++i) {
        again.push_back(allocate_large(kColumn));
        EXPECT_NE(std::find(blocks.begin(), blocks.end(), again.back()), blocks.end()) << i;
    }
    for (void* p : again) release_large(p, kColumn);
}

#if defined(__linux__)
// The pages of [p, p + n) that are mapped, of those from p (page aligned).
std::size_t resident_pages(const void* p, std::size_t n) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in((n + page - 1) / page);
    if (::mincore(const_cast<void*>(p), n, in.data()) != 0) return 0;
    return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

// Whether the kernel maps pages on request (Linux 5.14 on); before, they are faulted in as written.
bool maps_on_request() {
    const std::size_t n = std::size_t{1} << 16;
    void* p = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    const bool ok = ::madvise(p, n, 23 /* MADV_POPULATE_WRITE */) == 0;
    ::munmap(p, n);
    return ok;
}

// A fresh block's pages are mapped in one call before anything is written to it, rather than one
// fault per page as it is filled: all of a block below two 2 MiB pages, the first 2 MiB of a larger
// one (whose size of page is chosen by timing that one).
TEST(LargeBlocks, AFreshBlockComesWithItsPagesMapped) {
    if (!maps_on_request()) GTEST_SKIP() << "the kernel maps no pages on request";
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (const std::size_t n : {std::size_t{300} << 10, std::size_t{3} << 20}) {
        void* p = allocate_large(n);
        EXPECT_EQ(resident_pages(p, n), (n + page - 1) / page) << n;
        release_large(p, n);
    }
    // Larger than the blocks kept, so it is fresh whatever this process released before.
    const std::size_t big = kKeptBytes + kHugePage;
    void* p = allocate_large(big);
    EXPECT_EQ(resident_pages(p, kHugePage), kHugePage / page);
    release_large(p, big);
}
#endif

TEST(LargeBlocks, SmallAndManyBlocksGoBackToTheSystem) {
    // Small blocks are plain allocations; more large blocks than are kept are all released cleanly.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, (std::size_t{256} << 10) - 1}) {
        void* p = allocate_large(n);
        ASSERT_NE(p, nullptr);
        release_large(p, n);
    }
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(allocate_large(std::size_t{4} << 20));
    for (void* p : blocks) release_large(p, std::size_t{4} << 20);
    void* again = allocate_large(std::size_t{4} << 20);
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), again), blocks.end());
    release_large(again, std::size_t{4} << 20);
    release_large(nullptr, std::size_t{8} << 20);
}

}  // namespace
}  // namespace sarnel::util
