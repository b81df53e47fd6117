// Every command and sub-command of the vocabulary evaluates over a bar frame with the frame's length,
// its output dtype, and its warm-up: no value before its lookback, a value at it.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "compute/indicators/candles/registry.h"
#include "directive/commands.h"
#include "exec_fixture.h"

namespace sarnel::exec {
namespace {

using testing::eval;

// Must stay above the lookback of every directive built below: the test asserts this and then
// reads the row at the lookback.
constexpr std::size_t kRows = 400;

const Frame& bars() {
    static const Frame f = testing::ohlcv_frame(kRows);
    return f;
}

// Required arguments get a small valid value; commands whose input has no default get operands.
std::string directive_for(const bind::SpecRow& row, std::optional<std::string_view> sub) {
    std::string text(row.name);
    if (sub) text += "." + std::string(*sub);
    std::string args;
    const auto params = row.params.span();
    // Counts the leading parameters without a default and stops at the first that has one, so the
    // parameters after it keep their defaults.
    std::size_t required = 0;
    while (required < params.size() && !params[required].default_value.present()) ++required;
    for (std::size_t i = 0; i < required; ++i) {
        if (i) args += ",";
        // `mavp` takes a lowest and a highest period, so it gets two different values; its text
        // becomes `mavp:2,20@close,volume/500`.
        args += row.name == "mavp" ? (i == 0 ? "2" : "20") : "5";
    }
    if (!args.empty()) text += ":" + args;
    if (row.name == "mavp") text += "@close,volume/500";
    if (row.name == "beta" || row.name == "correl") text += "@close,open";
    if (row.name == "repeat") text += "@close>open";
    return text;
}

std::vector<std::string> every_directive() {
    std::vector<std::string> out;
    for (const bind::SpecRow& row : bind::spec_rows()) {
        if (row.without_sub) out.push_back(directive_for(row, std::nullopt));
        for (std::string_view sub : row.subs.span()) out.push_back(directive_for(row, sub));
    }
    for (const auto& p : candles::all_patterns()) out.push_back("style." + std::string(p.name));
    return out;
}

// Goes by prefix because arguments may follow the name. The other `style.` directives are candle
// patterns, which the test expects as Float64.
bool is_bool_output(std::string_view text) {
    return text.starts_with("style.bullish") || text.starts_with("style.bearish") || text.starts_with("repeat") ||
           text.starts_with("increase");
}

// Outputs that hold a value (or 0) on every row by construction, or only on signal rows.
bool has_values_in_warm_up(std::string_view text) {
    // Matched against the whole text, arguments included: `rsv:5` is found because directive_for
    // writes 5 for a required argument.
    static const std::set<std::string_view> kinds = {
        "kdj.k", "kdj.d", "kdj.j",   // recursions from an initial value
        "rsv:5",                     // 0 where no range is defined
    };
    return kinds.contains(text);
}
// For these a NaN at the lookback row only means no signal there, so the test skips its check for
// a value on that row.
bool signals_sparsely(std::string_view text) {
    return text.starts_with("pivothigh") || text.starts_with("pivotlow");
}

class EveryCommand : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryCommand, HasTheFrameLengthItsDtypeAndItsWarmUp) {
    const std::string& text = GetParam();
    auto tree = parser::parse_cached(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error().message();
    auto r = evaluate(bars(), **tree);
    ASSERT_TRUE(r) << text << ": " << r.error().message();
    ASSERT_EQ(r->len(), kRows) << text;
    const std::uint64_t lookback = (*tree)->lookback();
    // Bounds the warm-up loops and the read of v[lookback] below.
    ASSERT_LT(lookback, kRows) << text;
    if (is_bool_output(text)) {
        ASSERT_EQ(r->dtype(), DType::Bool) << text;
        const auto v = testing::bool_values(*r);
        // A Bool column has no NaN, so the warm-up shows as 0. The row at the lookback is not
        // checked, since false is a valid result there.
        for (std::uint64_t i = 0; i < lookback; ++i) {
            EXPECT_EQ(v[i], 0) << text << " row " << i;
        }
        return;
    }
    ASSERT_EQ(r->dtype(), DType::Float64) << text;
    const auto v = testing::f64_values(*r);
    if (!has_values_in_warm_up(text)) {
        for (std::uint64_t i = 0; i < lookback; ++i) EXPECT_TRUE(std::isnan(v[i])) << text << " row " << i;
    }
    if (!signals_sparsely(text)) {
        EXPECT_FALSE(std::isnan(v[lookback])) << text << " row " << lookback;
    }
}

INSTANTIATE_TEST_SUITE_P(Vocabulary, EveryCommand, ::testing::ValuesIn(every_directive()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // differ, so the index is appended: `a.b` and `a:b` would otherwise
                             // both become `a_b`.
                             std::string name;
                             for (char ch : info.param) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name + "_" + std::to_string(info.index);
                         });

TEST(EveryCommand, CoversEveryNameAndAllCandlePatterns) {
    std::set<std::string> names;
    std::size_t patterns = 0;
    for (const std::string& t : every_directive()) {
        // Cuts at the first separator, so `mavp:2,20@close` counts as `mavp`; without a separator
        // the position is npos and the whole text is kept.
        names.insert(t.substr(0, t.find_first_of(".:@")));
        // Adds 0 or 1: `style.bullish` and `style.bearish` have Bool outputs and are left out of
        // the pattern count.
        patterns += t.starts_with("style.") && !is_bool_output(t);
    }
    EXPECT_EQ(names.size(), bind::COMMAND_NAMES.size());
    EXPECT_EQ(patterns, 61u);
}

}  // namespace
}  // namespace sarnel::exec
