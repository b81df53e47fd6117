// The window-sum lines a refresh continues one row at a time: their state holds the sums and is brought
// past the new rows where it lies (a state of a long window is never copied per bar), the forming bar
// of a time-frame period is computed from it without changing it, and the values are a full
// computation's bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "compute/running_state.h"
#include "core/column.h"
#include "core/frame.h"
#include "directive/cache.h"
#include "directive/exec/evaluate.h"
#include "directive/exec_resume/refresh.h"
#include "directive/exec_resume/resume.h"
#include "exec_fixture.h"

namespace sarnel {
namespace {

// A directive read as a first read caches it; its state seeded over every row, or over all but the
// last (`forming`).
std::string cache(Frame& f, std::string_view text, bool forming = false) {
    auto root = parser::parse_cached(text);
    EXPECT_TRUE(root.has_value()) << text;
    const std::string key = (*root)->canonical_text();
    auto read = frame::first_read(f, **root, forming);
    EXPECT_TRUE(read.has_value()) << text;
    EXPECT_TRUE(f.set_column(key, std::move(read->values)).has_value());
    ComputedEntry e;
    e.state = std::move(read->state);
    e.nodes = std::move(read->nodes);
    e.lookback = (*root)->lookback();
    e.valid_rows = forming ? f.height() - 1 : f.height();
    e.directive = std::string(text);
    f.insert_computed(key, std::move(e));
    return key;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::bit_cast<std::uint64_t>(a[i]) == std::bit_cast<std::uint64_t>(b[i]) ||
              (std::isnan(a[i]) && std::isnan(b[i]))))
            return false;
    return true;
}

std::vector<double> fresh(const Frame& f, std::string_view text) {
    auto col = exec::testing::eval(f, text);
    EXPECT_TRUE(col.has_value()) << text;
    return col->to_f64_values();
}

const char* const kLines[] = {"var:20", "boll.upper:2000", "ma:9", "linearreg:65", "stddev:8,2"};

TEST(ContinuedRefresh, TheStateIsBroughtPastTheNewRowsWhereItLies) {
    const Frame all = exec::testing::ohlcv_frame(2600, 3);
    Frame f = all.slice_rows_plain(0, 2100);
    std::vector<std::string> keys;
    for (const char* text : kLines) keys.push_back(cache(f, text));
    std::vector<const double*> where;
    for (const std::string& key : keys) {
        const ComputedEntry* e = f.computed().find(key);
        ASSERT_TRUE(e && e->state && !e->state->empty()) << key;
        EXPECT_EQ(e->state->front(), kernels::running::kContinuedTag) << key;
        where.push_back(e->state->data());
    }
    // One row at a time, then a few at a time.
    for (std::size_t at = 2100; at < all.height();) {
        const std::size_t step = at < 2300 ? 1 : 7;
        const std::size_t to = std::min(all.height(), at + step);
        ASSERT_TRUE(f.append_rows(all.slice_rows_plain(at, to)).has_value());
        ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
        at = to;
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const ComputedEntry* e = f.computed().find(keys[k]);
        ASSERT_TRUE(e && e->state) << keys[k];
        EXPECT_EQ(e->state->data(), where[k]) << keys[k] << ": the state was replaced";
        EXPECT_TRUE(same_bits((*f.column_by_name(keys[k]))->to_f64_values(), fresh(f, kLines[k]))) << keys[k];
    }
}

// An expression's nodes over a window's sums: their records are brought past the new rows where they lie.
TEST(ContinuedRefresh, ExpressionNodesAreBroughtPastTheNewRowsWhereTheyLie) {
    const Frame all = exec::testing::ohlcv_frame(2400, 5);
    Frame f = all.slice_rows_plain(0, 2100);
    const char* const texts[] = {"correl:2000@close,high", "close - ma:2000", "ma:20@(close - open) / var:9"};
    std::vector<std::string> keys;
    for (const char* text : texts) keys.push_back(cache(f, text));
    std::vector<std::vector<const double*>> where;
    for (const std::string& key : keys) {
        const ComputedEntry* e = f.computed().find(key);
        ASSERT_TRUE(e && !e->nodes.empty()) << key;
        where.emplace_back();
        for (const NodeState& n : e->nodes) {
            ASSERT_TRUE(n.state && !n.state->empty()) << key;
            EXPECT_EQ(n.state->front(), kernels::running::kContinuedTag) << key;
            where.back().push_back(n.state->data());
        }
    }
    for (std::size_t at = 2100; at < all.height(); at += at < 2200 ? 1 : 9) {
        ASSERT_TRUE(f.append_rows(all.slice_rows_plain(at, std::min(all.height(), at + (at < 2200 ? 1 : 9)))).has_value());
        ASSERT_TRUE(frame::fulfill_stale(f, std::nullopt).has_value());
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const ComputedEntry* e = f.computed().find(keys[k]);
        ASSERT_TRUE(e && e->nodes.size() == where[k].size()) << keys[k];
        for (std::size_t i = 0; i < where[k].size(); ++i) {
            ASSERT_TRUE(e->nodes[i].state) << keys[k];
            EXPECT_EQ(e->nodes[i].state->data(), where[k][i]) << keys[k] << ": node " << i << "'s state was replaced";
        }
        EXPECT_TRUE(same_bits((*f.column_by_name(keys[k]))->to_f64_values(), fresh(f, texts[k]))) << keys[k];
    }
}

TEST(ContinuedRefresh, AFormingBarIsComputedFromTheStateLeftAsItIs) {
    const Frame all = exec::testing::ohlcv_frame(2400, 4);
    Frame f = all.slice_rows_plain(0, 2300);
    std::vector<std::string> keys;
    for (const char* text : kLines) keys.push_back(cache(f, text, true));
    std::vector<std::vector<double>> before;
    for (const std::string& key : keys) before.push_back(*f.computed().find(key)->state);
    // The forming bar's prices change as its finer bars come: each time it is computed again.
    for (std::size_t at = 2300; at < all.height(); ++at) {
        Frame next = f.slice_rows_plain(0, f.height() - 1);
        ASSERT_TRUE(next.append_rows(all.slice_rows_plain(at, at + 1)).has_value());
        std::vector<Column> cols;
        for (const std::string& name : {"open", "high", "low", "close", "volume"})
            cols.push_back(**next.column_by_name(name));
        Frame formed = f;
        for (std::size_t c = 0; c < 5; ++c) {
            const std::string name = std::string(std::array{"open", "high", "low", "close", "volume"}[c]);
            ASSERT_TRUE(formed.set_column(name, cols[c]).has_value());
        }
        for (const std::string& key : keys) formed.computed_entry_mut(key)->valid_rows = formed.height() - 1;
        // Peeked, not resumed over a copy of the state.
        for (std::size_t k = 0; k < keys.size(); ++k)
            EXPECT_TRUE(exec_resume::peek_value(formed, **parser::parse_cached(kLines[k]), before[k], formed.height() - 1))
                << keys[k];
        ASSERT_TRUE(frame::fulfill_stale(formed, std::nullopt, true).has_value());
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const ComputedEntry* e = formed.computed().find(keys[k]);
            ASSERT_TRUE(e && e->state) << keys[k];
            EXPECT_EQ(*e->state, before[k]) << keys[k] << ": the forming bar changed the state";
            EXPECT_TRUE(same_bits((*formed.column_by_name(keys[k]))->to_f64_values(), fresh(formed, kLines[k])))
                << keys[k] << " at " << at;
        }
    }
}

}  // namespace
}  // namespace sarnel
