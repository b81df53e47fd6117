/*
 * Checks the UTF-8 validators against a slow, table-driven oracle. well_formed_prefix gives the
 * length of the longest valid prefix, and expect_agrees demands that utf8_valid_up_to returns the
 * same length and that is_utf8 accepts the text exactly when that prefix is the whole of it. The
 * tests feed it named sequences, byte pairs placed around block edges and random mixtures, so that
 * faults fall at many offsets within the 32-byte blocks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/util/cpu.h"
#include "core/util/utf8.h"

namespace sarnel::util {
namespace {

// The oracle: Unicode's table of well-formed byte sequences, one row per lead byte range, the
// allowed range of every following byte. The length of the longest well-formed prefix.
std::size_t well_formed_prefix(std::string_view s) {
    struct Form {
        unsigned char lead_lo, lead_hi;
        int len;
        unsigned char lo[3], hi[3];
    };
    // The first following byte carries the special limits: after E0 and F0 the raised floor bars
    // overlong forms, after ED the lowered ceiling bars surrogates, and after F4 it bars values
    // above U+10FFFF. Bytes 80 to C1 and F5 to FF match no row and so cannot lead.
    static const Form forms[] = {
        {0x00, 0x7F, 1, {}, {}},
        {0xC2, 0xDF, 2, {0x80}, {0xBF}},
        {0xE0, 0xE0, 3, {0xA0, 0x80}, {0xBF, 0xBF}},
        {0xE1, 0xEC, 3, {0x80, 0x80}, {0xBF, 0xBF}},
        {0xED, 0xED, 3, {0x80, 0x80}, {0x9F, 0xBF}},
        {0xEE, 0xEF, 3, {0x80, 0x80}, {0xBF, 0xBF}},
        {0xF0, 0xF0, 4, {0x90, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
        {0xF1, 0xF3, 4, {0x80, 0x80, 0x80}, {0xBF, 0xBF, 0xBF}},
        {0xF4, 0xF4, 4, {0x80, 0x80, 0x80}, {0x8F, 0xBF, 0xBF}},
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const Form* form = nullptr;
        for (const Form& f : forms)
            if (c >= f.lead_lo && c <= f.lead_hi) form = &f;
        // The null test must come first because the length is read through form. A character cut
        // short by the end is not counted, so "ok" plus two bytes of a three-byte form gives 2.
        if (form == nullptr || i + static_cast<std::size_t>(form->len) > s.size()) return i;
        for (int k = 1; k < form->len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
            // Returns where the character starts, not where the bad byte is: for "ab" followed by
            // ED A0 80 the answer is 2.
            if (b < form->lo[k - 1] || b > form->hi[k - 1]) return i;
        }
        i += static_cast<std::size_t>(form->len);
    }
    return i;
}

void expect_agrees(const std::string& s) {
    const std::size_t want = well_formed_prefix(s);
    ASSERT_EQ(utf8_valid_up_to(s), want) << testing::PrintToString(s);
    ASSERT_EQ(is_utf8(s), want == s.size()) << testing::PrintToString(s);
#ifdef SARNEL_UTF8_AVX2
    // Running AVX2 code on a processor without it would raise an illegal instruction, so the
    // direct call waits for the check.
    if (has_avx2()) {
        ASSERT_EQ(utf8_detail::is_utf8_avx2(s), want == s.size()) << testing::PrintToString(s);
    }
#endif
}

TEST(Utf8, NamedSequences) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t valid;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"ascii", "plain text", 10},
        {"two bytes", "caf\xC3\xA9", 5},
        {"three bytes", "\xE2\x82\xAC", 3},
        {"four bytes", "\xF0\x9F\x98\x80", 4},
        {"highest", "\xF4\x8F\xBF\xBF", 4},
        {"above the highest", "a\xF4\x90\x80\x80", 1},
        {"lead F5", "\xF5\x80\x80\x80", 0},
        {"overlong two", "\xC0\xAF", 0},
        {"overlong C1", "\xC1\xBF", 0},
        {"overlong three", "\xE0\x9F\xBF", 0},
        {"overlong four", "\xF0\x8F\xBF\xBF", 0},
        {"surrogate", "ab\xED\xA0\x80", 2},
        {"lone continuation", "\x80", 0},
        {"two continuations", "\xC3\xA9\xA9", 2},
        {"cut short", "ok\xE2\x82", 2},
        {"lead then ascii", "\xC3" "a", 0},
        {"ff", "\xFF", 0},
    };
    for (const Case& c : cases) {
        // Holds the oracle itself to the hand-written lengths before it is used to judge the
        // validators.
        EXPECT_EQ(well_formed_prefix(c.text), c.valid) << c.name;
        expect_agrees(c.text);
        // Past the first 32-byte block, and across its end.
        for (std::size_t pad : {29U, 30U, 31U, 32U, 61U, 64U}) expect_agrees(std::string(pad, 'x') + c.text);
    }
}

TEST(Utf8, EveryPairOfBytesAtEveryBlockPosition) {
    // With 31 the pair straddles the first block edge, one byte at 31 and the other at 32. The
    // text has 70 bytes, so even 63 leaves ASCII after the pair.
    for (std::size_t at : {0U, 15U, 16U, 30U, 31U, 32U, 47U, 62U, 63U}) {
        std::string s(70, 'a');
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                s[at] = static_cast<char>(a);
                s[at + 1] = static_cast<char>(b);
                expect_agrees(s);
                expect_agrees(s.substr(0, at + 2));  // the pair at the very end
            }
        }
    }
}

// Texts made of pieces: ASCII runs of every length, valid characters of every width, and faults,
// cut at random lengths so pieces meet the 32-byte blocks anywhere.
TEST(Utf8, RandomTextsAgreeWithTheTableOfWellFormedSequences) {
    // The first 11 pieces must stay the valid ones, since valid_only rounds draw from indexes 0 to
    // 10.
    const std::vector<std::string> pieces = {
        "a", "0123456789abcdef0123456789abcdef0", "xyz", "\xC3\xA9", "\xDF\xBF", "\xE2\x82\xAC", "\xEF\xBF\xBF",
        "\xED\x9F\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF", "\xF3\xBF\xBF\xBF", "\x80", "\xBF", "\xC0\x80",
        "\xE0\x80\x80", "\xED\xB0\x80", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xFE", "\xC3", "\xE2\x82",
        "\xF0\x9F\x98", std::string(1, '\0'),
    };
    // The fixed seed yields the same texts on each run, so a failure can be repeated.
    std::mt19937_64 rng(20261216);
    for (int round = 0; round < 200000; ++round) {
        std::string s;
        const int count = static_cast<int>(rng() % 24);
        const bool valid_only = round % 2 == 0;
        for (int k = 0; k < count; ++k) {
            const std::size_t pick = rng() % (valid_only ? 11 : pieces.size());
            s += pieces[pick];
        }
        // The empty check also guards the modulo by zero. Cutting may split a character, so even a
        // round of valid pieces can end up invalid.
        if (round % 3 == 0 && !s.empty()) s.resize(rng() % s.size());
        expect_agrees(s);
    }
}

}  // namespace
}  // namespace sarnel::util
