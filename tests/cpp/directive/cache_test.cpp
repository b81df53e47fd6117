/*
 * Exercises the per-thread parse cache through parse_cached, canonical_cached and cache_size:
 * which texts share an entry, what failing texts leave behind, and what a new text does to a full
 * cache. The entry counts are exact, so they hold only on a thread that has parsed nothing before;
 * on_fresh_thread supplies one. Trees come back as shared handles, and the tests compare their
 * addresses to tell a hit from a second parse.
 */
#include "directive/cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace sarnel::parser {
namespace {

// Each test runs on a thread of its own, so it starts from an empty cache.
template <class F>
void on_fresh_thread(F body) {
    // Joining before return keeps whatever a body captures by reference alive while it runs. A
    // failed ASSERT_ inside a body leaves only that body, so code placed after on_fresh_thread
    // would still run.
    std::thread t(body);
    t.join();
}

// Counts from "ma:1" because "ma:0" is refused. The result is already canonical, so it can be
// compared with canonical_text directly.
std::string text_number(std::size_t i) { return "ma:" + std::to_string(i + 1); }

TEST(ParseCache, ReturnsTheSameSharedTreeForTheSameText) {
    on_fresh_thread([] {
        EXPECT_EQ(cache_size(), 0u);
        auto first = parse_cached("rsi:14");
        auto second = parse_cached("rsi:14");
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(second.has_value());
        // Only equal addresses prove a hit; two separate parses would also print the same text.
        EXPECT_EQ(first->get(), second->get());
        EXPECT_EQ(cache_size(), 1u);
        // Releasing resets the handle it is given to null, while the tree lives on for the other
        // holders.
        BoundDirective::release_shared(*first);
        EXPECT_EQ(first->get(), nullptr);
        EXPECT_EQ((*second)->canonical_text(), "rsi:14");
    });
}

TEST(ParseCache, KeysAreExactBytes) {
    on_fresh_thread([] {
        auto a = parse_cached("rsi:14");
        auto b = parse_cached("RSI:14");
        auto c = parse_cached(" rsi:14");
        ASSERT_TRUE(a && b && c);
        // Case and a leading blank each make a new key, so three entries hold trees that all print
        // "rsi:14".
        EXPECT_EQ(cache_size(), 3u);
        EXPECT_NE(a->get(), b->get());
        EXPECT_EQ((*a)->canonical_text(), (*b)->canonical_text());
        EXPECT_EQ((*a)->canonical_text(), (*c)->canonical_text());
    });
}

TEST(ParseCache, CanonicalTextIsTheTreesAndSharesItsEntry) {
    on_fresh_thread([] {
        for (const char* text : {"RSI:14", "ma:10@(close - open)", "ema:5  >  ema:10", "macd.signal"}) {
            const std::size_t before = cache_size();
            auto tree = parse_cached(text);
            ASSERT_TRUE(tree.has_value()) << text;
            // The entry already exists from parse_cached, so neither round may add one: the count
            // ends at before + 1.
            for (int i = 0; i < 2; ++i) {
                auto canonical = canonical_cached(text);
                ASSERT_TRUE(canonical.has_value()) << text;
                EXPECT_EQ(*canonical, (*tree)->canonical_text()) << text;
            }
            EXPECT_EQ(cache_size(), before + 1) << text;
        }
        const auto syntax = canonical_cached("close >");
        ASSERT_FALSE(syntax.has_value());
        EXPECT_EQ(syntax.error().kind, CoreError::DirectiveSyntax);
        const auto value = canonical_cached("rsi:");
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error().kind, CoreError::Value);
        EXPECT_EQ(cache_size(), 4u);
    });
}

TEST(ParseCache, NeverCachesErrors) {
    on_fresh_thread([] {
        ASSERT_TRUE(parse_cached("close").has_value());
        // A stored error would show up in the second or third round, as a changed result or a
        // higher count.
        for (int i = 0; i < 3; ++i) {
            const auto syntax = parse_cached("close >");
            ASSERT_FALSE(syntax.has_value());
            EXPECT_EQ(syntax.error().kind, CoreError::DirectiveSyntax);
            // "close >" has seven characters, so the missing operand is reported at column 8, one
            // past the end.
            EXPECT_EQ(syntax.error().text, "unexpected end of directive (line 1, column 8)");
            const auto value = parse_cached("rsi:");
            ASSERT_FALSE(value.has_value());
            EXPECT_EQ(value.error().kind, CoreError::Value);
            EXPECT_EQ(value.error().text, "rsi: argument #0 is required");
        }
        EXPECT_EQ(cache_size(), 1u);
    });
}

TEST(ParseCache, EmptiesWholeWhenANewTextArrivesAtFiveHundredTwelveEntries) {
    on_fresh_thread([] {
        // Keeps all the old trees alive through the sweep. Without that, a newly parsed tree could
        // reuse a freed address and the later inequality check would mean nothing.
        std::vector<SharedDirective> held;
        for (std::size_t i = 0; i < DIRECTIVE_CACHE_CAPACITY; ++i) {
            auto r = parse_cached(text_number(i));
            ASSERT_TRUE(r.has_value());
            held.push_back(*r);
        }
        EXPECT_EQ(cache_size(), 512u);
        // Hits leave a full cache full.
        for (std::size_t i = 0; i < DIRECTIVE_CACHE_CAPACITY; ++i) {
            auto r = parse_cached(text_number(i));
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->get(), held[i].get());
        }
        EXPECT_EQ(cache_size(), 512u);
        // A faulty 513th text leaves all 512 in place.
        EXPECT_FALSE(parse_cached("ma:0").has_value());
        EXPECT_FALSE(parse_cached("ma:(").has_value());
        EXPECT_EQ(cache_size(), 512u);
        // A valid 513th text leaves exactly itself.
        auto newcomer = parse_cached("ema:7");
        ASSERT_TRUE(newcomer.has_value());
        // The sweep comes before the insertion: 512 entries drop to none, then "ema:7" makes one.
        EXPECT_EQ(cache_size(), 1u);
        EXPECT_EQ(parse_cached("ema:7")->get(), newcomer->get());
        // Earlier texts are parsed and bound again; trees held before the sweep stay usable.
        auto again = parse_cached(text_number(0));
        ASSERT_TRUE(again.has_value());
        EXPECT_NE(again->get(), held[0].get());
        EXPECT_EQ(cache_size(), 2u);
        for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i]->canonical_text(), text_number(i));
        for (auto& h : held) BoundDirective::release_shared(h);
    });
}

TEST(ParseCache, IsPerThread) {
    // Outlives the other thread's run, so both trees exist at once and their addresses can be
    // compared.
    SharedDirective from_main;
    {
        auto r = parse_cached("atr:14");
        ASSERT_TRUE(r.has_value());
        from_main = *r;
    }
    on_fresh_thread([&] {
        EXPECT_EQ(cache_size(), 0u);
        auto r = parse_cached("atr:14");
        ASSERT_TRUE(r.has_value());
        EXPECT_NE(r->get(), from_main.get());
    });
}

}  // namespace
}  // namespace sarnel::parser
