/*
 * Checks the static command vocabulary and the table of signatures behind it, mostly by walking
 * every row rather than sampling. A written sub-command first goes through resolve_sub_command,
 * the result is looked up with command_spec, and the signature then supplies parameter rules,
 * defaults and input series. The tests hold these stages consistent with each other, with the
 * candle pattern registry and with the lookback function, which relies on binding having refused
 * bad pairs beforehand.
 */
#include "directive/commands.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compute/indicators/candles/registry.h"
#include "directive/bind.h"
#include "directive/lookback.h"

namespace sarnel::bind {
namespace {

TEST(CommandNames, HoldsTheFixedVocabularyInOrder) {
    // Checked at compile time, so adding or removing a name breaks the build until the count is
    // updated. The positions tested below catch a reordering that leaves the count alone.
    static_assert(COMMAND_NAMES.size() == 140);
    EXPECT_EQ(COMMAND_NAMES.front(), "ma");
    EXPECT_EQ(COMMAND_NAMES[17], "macd");
    EXPECT_EQ(COMMAND_NAMES[63], "style");
    EXPECT_EQ(COMMAND_NAMES.back(), "mama");
}

TEST(CommandNames, AreDistinctLowerCaseIdentifiers) {
    std::set<std::string_view> seen;
    for (std::string_view name : COMMAND_NAMES) {
        EXPECT_TRUE(seen.insert(name).second) << name;
        ASSERT_FALSE(name.empty());
        for (char c : name)
            EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << name;
    }
}

// Lookup neither folds case nor resolves aliases: "RSI" is refused, and so is "cdl", although
// "CDL.doji" is a valid directive that prints as "style.doji". Callers have to normalise the name
// first.
TEST(CommandNames, MembershipIsExactBytes) {
    EXPECT_TRUE(is_command_name("rsi"));
    EXPECT_TRUE(is_command_name("ht_trendmode"));
    EXPECT_FALSE(is_command_name("RSI"));
    EXPECT_FALSE(is_command_name("cdl"));
    EXPECT_FALSE(is_command_name(""));
}

// Yields an empty string for an empty list, which is how the table below writes a command without
// default series.
std::string join(std::span<const std::string_view> xs) {
    std::string out;
    for (auto x : xs) out += (out.empty() ? "" : ",") + std::string(x);
    return out;
}

// Defaults as texts, "req" for a required parameter.
std::string defaults(const CommandSpec& spec) {
    std::string out;
    for (const ParamSpec& p : spec.parameters()) {
        if (!out.empty()) out += ",";
        // The text comes from the typed default, so a change in how values are printed also shows
        // up here.
        out += p.default_value.present() ? p.default_value.to_value().to_text() : "req";
    }
    return out;
}

TEST(CommandSpecs, AnswerTheDocumentedPairs) {
    const struct {
        std::string name;
        std::optional<std::string> sub;
        // An empty string is not the same as "none": "style.doji" has a signature without
        // parameters, while "style.foo" has no signature at all.
        std::string params;  // "none" when the pair has no signature
        std::string series;
    } cases[] = {
        {"kdj", std::nullopt, "none", ""},
        {"kdj", "k", "9,3,50", "high,low,close"},
        {"kdj", "d", "9,3,3,50", "high,low,close"},
        {"rsi", "x", "none", ""},
        {"rsi", std::nullopt, "req", "close"},
        {"macd", std::nullopt, "12,26", "close"},
        {"macd", "signal", "12,26,9", "close"},
        {"macd", "histogram", "12,26,9", "close"},
        {"macd", "dea", "none", ""},  // aliases are resolved before the table is consulted
        {"boll", std::nullopt, "20", "close"},
        {"boll", "upper", "20,2", "close"},
        {"keltner", std::nullopt, "20", "close"},
        {"keltner", "upper", "20,10,2", "high,low,close"},
        {"accbands", std::nullopt, "20", "close"},
        {"accbands", "upper", "20", "high,low"},
        {"donchian", "upper", "req", "high"},
        {"donchian", "lower", "req", "low"},
        {"donchian", std::nullopt, "req", "high,low"},
        {"brar", "ar", "26", "open,high,low"},
        {"brar", "br", "26", "high,low,close"},
        {"style", "doji", "", "open,high,low,close"},
        {"style", "morningstar", "0.3", "open,high,low,close"},
        {"style", "darkcloudcover", "0.5", "open,high,low,close"},
        {"style", "bullish", "", "open,close"},
        {"style", "Doji", "none", ""},
        {"style", "foo", "none", ""},
        {"style", "", "none", ""},
        {"style", std::nullopt, "none", ""},
        {"repeat", std::nullopt, "1", ""},
        {"mavp", std::nullopt, "req,req,0", "close"},
        {"hv", std::nullopt, "req,1d,252", "close"},
        {"increase", std::nullopt, "1,1", "close"},
        {"ht_trendmode", std::nullopt, "", "close"},
        {"mama", std::nullopt, "0.5,0.05", "close"},
        {"mama", "fama", "0.5,0.05", "close"},
        {"sarext", std::nullopt, "0,0,0.02,0.02,0.2,0.02,0.02,0.2", "high,low"},
        {"wvad", std::nullopt, "24", "open,high,low,close,volume"},
        {"pivot_points", "s3", "", "high,low,close"},
        {"cdp", std::nullopt, "", "high,low,close"},
        {"mike", std::nullopt, "none", ""},
        {"minmax", "max", "req", "close"},
        {"foo", std::nullopt, "none", ""},
        {"RSI", std::nullopt, "none", ""},
    };
    for (const auto& c : cases) {
        // A missing sub-command and an empty one are different lookups, and the "style" rows test
        // both. The view borrows from the case's own string, which outlives the call.
        std::optional<std::string_view> sub;
        if (c.sub) sub = *c.sub;
        const auto spec = command_spec(c.name, sub);
        const std::string label = c.name + "." + c.sub.value_or("<none>");
        // Has to leave the iteration here, because the checks below dereference the signature.
        if (c.params == "none") {
            EXPECT_FALSE(spec.has_value()) << label;
            continue;
        }
        ASSERT_TRUE(spec.has_value()) << label;
        EXPECT_EQ(defaults(*spec), c.params) << label;
        EXPECT_EQ(join(spec->default_series()), c.series) << label;
    }
}

// Pattern penetration is the one numeric parameter of such a pattern. Its lower bound sits in the
// floating-point field flo, not in ulo, which least_arguments reads for required parameters.
TEST(CommandSpecs, PatternPenetrationUsesTheRuleFiniteAtLeastZero) {
    const auto spec = command_spec("style", "abandonedbaby");
    ASSERT_TRUE(spec.has_value());
    ASSERT_EQ(spec->parameters().size(), 1u);
    EXPECT_EQ(spec->parameters()[0].rule.kind, ArgRule::FiniteAtLeast);
    EXPECT_EQ(spec->parameters()[0].rule.flo, 0.0);
}

// The slot count can exceed the number of default series. "mavp" defaults only to "close" but has
// two slots, so one series must be written; "repeat" has no default and still needs one.
TEST(CommandSpecs, InputSlotsAreTheDefaultSeriesAndTheSlotsThatMustBeWritten) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> sub;
        std::size_t slots;
    };
    const Case cases[] = {
        {"ma", std::nullopt, 1},   {"tr", std::nullopt, 3},     {"atr", std::nullopt, 3},
        {"mavp", std::nullopt, 2}, {"correl", std::nullopt, 2}, {"beta", std::nullopt, 2},
        {"repeat", std::nullopt, 1}, {"donchian", "upper", 1},  {"style", "doji", 4},
        {"style", "bullish", 2},
    };
    for (const Case& c : cases) {
        const auto spec = command_spec(c.name, c.sub);
        ASSERT_TRUE(spec.has_value()) << c.name;
        EXPECT_EQ(spec->input_slots(), c.slots) << c.name << "." << c.sub.value_or("");
    }
    // Every command reads at least one input slot.
    for (const SpecRow& row : spec_rows()) {
        std::optional<std::string_view> sub;
        // A row that refuses a bare command is probed with its first sub-command. Such a row must
        // list at least one, since front() on an empty span is undefined.
        if (!row.without_sub) sub = row.subs.span().front();
        const auto spec = command_spec(row.name, sub);
        ASSERT_TRUE(spec.has_value()) << row.name;
        EXPECT_GE(spec->input_slots(), 1u) << row.name;
    }
}

TEST(CommandTable, EveryCommandHasARowAndEveryRowACommand) {
    // A set, because one command may own several rows. Every row name is a known command and the
    // names are distinct, so equal sizes mean that no command lacks a row.
    std::set<std::string_view> with_rows;
    for (const SpecRow& r : spec_rows()) {
        EXPECT_TRUE(is_command_name(r.name)) << r.name;
        with_rows.insert(r.name);
    }
    EXPECT_EQ(with_rows.size(), COMMAND_NAMES.size());
}

TEST(CommandTable, NoTwoRowsAcceptTheSamePair) {
    std::set<std::pair<std::string_view, std::string_view>> seen;
    for (const SpecRow& r : spec_rows()) {
        if (r.without_sub) {
            EXPECT_TRUE(seen.insert({r.name, "<none>"}).second) << r.name;
        }
        for (auto sub : r.subs.span()) EXPECT_TRUE(seen.insert({r.name, sub}).second) << r.name << "." << sub;
    }
    // And the table answers each pair with its own row.
    for (const SpecRow& r : spec_rows())
        for (auto sub : r.subs.span()) {
            const auto spec = command_spec(r.name, sub);
            ASSERT_TRUE(spec.has_value());
            // Compares addresses, not contents: the signature must be a view of the row's own
            // parameter array, not a copy.
            EXPECT_EQ(spec->parameters().data(), r.params.span().data()) << r.name << "." << sub;
        }
}

TEST(CommandTable, DefaultsHaveTheVariantTheirRuleProducesAndPassTheirRule) {
    // Maps a rule to the kind of value that checking an argument against it yields. The default
    // branch covers the floating-point rules, so a new rule with another result needs its own
    // case, or the test expects the wrong kind.
    auto variant_of = [](ArgRule::Kind k) {
        switch (k) {
            case ArgRule::UsizeAtLeast:
            case ArgRule::UsizeIn: return ArgValue::Usize;
            case ArgRule::I64OneOf:
            case ArgRule::I64AtLeast: return ArgValue::I64;
            case ArgRule::AnyText: return ArgValue::Str;
            default: return ArgValue::F64;
        }
    };
    for (const SpecRow& r : spec_rows())
        for (const ParamSpec& p : r.params.span()) {
            // Required parameters have no default to check.
            if (!p.default_value.present()) continue;
            const ArgValue v = p.default_value.to_value();
            EXPECT_EQ(v.kind(), variant_of(p.rule.kind)) << r.name;
            // Sends the default through the check that a written argument gets. Value and kind
            // must come back unchanged, otherwise leaving an argument out and writing its default
            // would bind differently.
            const auto checked = check_argument(p.rule, v.to_text());
            ASSERT_TRUE(checked.has_value()) << r.name << ": " << checked.error();
            EXPECT_EQ(*checked, v) << r.name;
        }
}

// Guards against an alias whose target has no signature. Resolution itself reports no error, so
// such a mistake would surface only when someone used that spelling.
TEST(CommandTable, EveryAliasLeadsToAnAcceptedPair) {
    const struct {
        std::string_view name, written;
    } probes[] = {{"macd", "dif"},        {"macdext", "dea"},   {"macdfix", "h"},      {"boll", "m"},
                  {"accbands", "u"},      {"keltner", "l"},     {"donchian", "lower"}, {"dma", "ddd"},
                  {"dma", "ama"},         {"vortex", "p"},      {"pivot_points", "p"}, {"ichimoku", "conversion"},
                  {"ichimoku", "lagging"}, {"ichimoku", "span_a"}, {"supertrend", "line"}, {"supertrend", "d"},
                  {"stoch", "slowd"},     {"stochf", "fastk"},  {"aroon", "d"},        {"ht_phasor", "inphase"},
                  {"ht_sine", "lead"},    {"mama", "mama"}};
    for (const auto& p : probes) {
        // The result may be empty, as for "macd.dif", and then the signature of the bare command
        // must exist.
        const auto resolved = resolve_sub_command(p.name, p.written);
        EXPECT_TRUE(command_spec(p.name, resolved).has_value()) << p.name << "." << p.written;
    }
}

// An empty result stands for the bare command, as when "macd.dif" becomes "macd". Unknown texts
// such as "DEA" come back unchanged, which leaves the refusal to command_spec. The same letter
// depends on its command: "d" is "direction" for "supertrend", "down" for "aroon" and itself for
// "stoch".
TEST(SubCommandResolution, IsExactAndPerCommand) {
    const struct {
        std::string_view name;
        std::optional<std::string_view> sub;
        std::optional<std::string_view> result;
    } cases[] = {{"macd", std::nullopt, std::nullopt}, {"macd", "dif", std::nullopt}, {"macd", "s", "signal"},
                 {"macd", "macd", "histogram"},         {"macd", "DEA", "DEA"},        {"boll", "", ""},
                 {"rsi", "signal", "signal"},           {"vortex", "m", "minus"},      {"boll", "m", std::nullopt},
                 {"supertrend", "d", "direction"},      {"aroon", "d", "down"},        {"stoch", "d", "d"},
                 {"ichimoku", "base", "kijun"},         {"mama", "fama", "fama"},      {"ht_phasor", "quad", "quadrature"}};
    for (const auto& c : cases) EXPECT_EQ(resolve_sub_command(c.name, c.sub), c.result) << c.name;
}

// Arguments for a row: each default, or for a required parameter the least value its rule accepts.
std::vector<ArgValue> least_arguments(std::span<const ParamSpec> params) {
    // Filled in signature order, because the lookback code finds arguments by position. A required
    // parameter takes its value from ulo, so one with a floating-point rule would need a branch of
    // its own.
    std::vector<ArgValue> out;
    for (const ParamSpec& p : params)
        out.push_back(p.default_value.present() ? p.default_value.to_value() : ArgValue{p.rule.ulo});
    return out;
}

// Calls the lookback for every pair in the table. An exception means that a pair has no arm, or
// that its arm reads an argument which is absent or of another kind than the signature promises.
TEST(LookbackArms, EveryAcceptedPairHasOneThatReadsOnlyItsArguments) {
    std::size_t pairs = 0;
    for (const SpecRow& r : spec_rows()) {
        const auto args = least_arguments(r.params.span());
        std::vector<std::optional<std::string_view>> subs;
        // The bare form counts as a pair of its own where the row accepts it.
        if (r.without_sub) subs.push_back(std::nullopt);
        for (auto s : r.subs.span()) subs.push_back(s);
        for (auto sub : subs) {
            EXPECT_NO_THROW((void)lookback::command_lookback(r.name, sub, args)) << r.name;
            ++pairs;
        }
    }
    for (const auto& p : candles::all_patterns()) {
        const auto spec = command_spec("style", p.name);
        ASSERT_TRUE(spec.has_value()) << p.name;
        // For patterns the registry holds the expected number, so the two sources cannot drift
        // apart unnoticed.
        EXPECT_EQ(lookback::command_lookback("style", p.name, least_arguments(spec->parameters())),
                  p.pattern.lookback);
        ++pairs;
    }
    EXPECT_EQ(candles::all_patterns().size(), 61u);
    // Only a loose lower bound, but it fails if the loops above stop visiting sub-commands or
    // patterns.
    EXPECT_GT(pairs, COMMAND_NAMES.size());
}

// Binding is the gate in front of the lookback code. An unknown command that gets past it throws,
// whereas an unknown or missing pattern under "style" quietly yields 0, so a caller cannot rely on
// an exception there.
TEST(LookbackArms, ACommandThatBypassedBindingIsABrokenInvariant) {
    EXPECT_THROW((void)lookback::command_lookback("foo", std::nullopt, {}), InternalError);
    EXPECT_EQ(lookback::command_lookback("style", "foo", {}), 0u);
    EXPECT_EQ(lookback::command_lookback("style", std::nullopt, {}), 0u);
    // A single floating-point value serves both failures: index 0 has the wrong kind and index 1
    // lies past the end.
    const ArgValue wrong[] = {ArgValue{2.5}};
    try {
        (void)lookback::usize_arg(wrong, 0);
        // Reached only if nothing was thrown. The try block is needed because EXPECT_THROW checks
        // the exception type but not its message.
        ADD_FAILURE() << "no internal error";
    } catch (const InternalError& e) {
        // The whole message is pinned, including the kind and value of the offending argument, so
        // rewording it means changing this line too.
        EXPECT_STREQ(e.what(), "internal error: entered unreachable code: argument is not a usize: F64(2.5)");
    }
    EXPECT_THROW((void)lookback::usize_arg(wrong, 1), InternalError);
}

}  // namespace
}  // namespace sarnel::bind
