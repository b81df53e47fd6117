/*
 * Checks the candle pattern registry against a table of expected names, lookbacks and default
 * penetrations. Each table row drives two parameterised tests: one looks the name up and compares
 * the entry, the other looks up altered spellings that must give nothing. Two plain tests then
 * count the whole registry and try further unknown texts. The table and the registry must change
 * together, as a name present in only one of them fails a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "compute/indicators/candles/registry.h"

namespace sarnel::candles {
namespace {

struct Expected {
    const char* name;
    std::size_t lookback;
    double penetration;  // NaN: a plain pattern
};

// NaN equals nothing, itself included, so a plain row is recognised with std::isnan and not with
// ==.
constexpr double kPlain = NAN;

// Penetrations are compared with ==, so the registry must hold exactly the same double. A new
// pattern needs a row here and new counts in the RegistryContents test.
constexpr Expected kAll[] = {
    {"doji", 10, kPlain},           {"marubozu", 10, kPlain},        {"closingmarubozu", 10, kPlain},
    {"longline", 10, kPlain},       {"shortline", 10, kPlain},       {"highwave", 10, kPlain},
    {"spinningtop", 10, kPlain},    {"dragonflydoji", 10, kPlain},   {"gravestonedoji", 10, kPlain},
    {"longleggeddoji", 10, kPlain}, {"rickshawman", 10, kPlain},     {"belthold", 10, kPlain},
    {"hammer", 11, kPlain},         {"hangingman", 11, kPlain},      {"invertedhammer", 11, kPlain},
    {"shootingstar", 11, kPlain},   {"takuri", 10, kPlain},          {"darkcloudcover", 11, 0.5},
    {"engulfing", 2, kPlain},       {"harami", 11, kPlain},          {"haramicross", 11, kPlain},
    {"piercing", 11, kPlain},       {"dojistar", 11, kPlain},        {"homingpigeon", 11, kPlain},
    {"matchinglow", 6, kPlain},     {"inneck", 11, kPlain},          {"onneck", 11, kPlain},
    {"thrusting", 11, kPlain},      {"kicking", 11, kPlain},         {"kickingbylength", 11, kPlain},
    {"separatinglines", 11, kPlain}, {"counterattack", 11, kPlain},  {"morningstar", 12, 0.3},
    {"eveningstar", 12, 0.3},       {"morningdojistar", 12, 0.3},    {"eveningdojistar", 12, 0.3},
    {"abandonedbaby", 12, 0.3},     {"3inside", 12, kPlain},         {"3outside", 3, kPlain},
    {"3whitesoldiers", 12, kPlain}, {"3blackcrows", 13, kPlain},     {"2crows", 12, kPlain},
    {"upsidegap2crows", 12, kPlain}, {"advanceblock", 12, kPlain},   {"stalledpattern", 12, kPlain},
    {"identical3crows", 12, kPlain}, {"sticksandwich", 7, kPlain},   {"tristar", 12, kPlain},
    {"unique3river", 12, kPlain},   {"gapsidesidewhite", 7, kPlain}, {"tasukigap", 7, kPlain},
    {"3starsinsouth", 12, kPlain},  {"mathold", 14, 0.5},            {"hikkake", 5, kPlain},
    {"3linestrike", 8, kPlain},     {"breakaway", 14, kPlain},       {"ladderbottom", 14, kPlain},
    {"concealbabyswall", 13, kPlain}, {"risefall3methods", 14, kPlain}, {"xsidegap3methods", 2, kPlain},
    {"hikkakemod", 10, kPlain},
};

class RegistryEntry : public ::testing::TestWithParam<Expected> {};

TEST_P(RegistryEntry, KnownNameHasItsLookbackAndForm) {
    const Expected& e = GetParam();
    auto p = lookup_pattern(e.name);
    // Ends this case when the name is missing, since the checks below dereference p.
    ASSERT_TRUE(p.has_value()) << e.name;
    EXPECT_EQ(p->lookback, e.lookback);
    if (std::isnan(e.penetration)) {
        EXPECT_EQ(p->func.form, PatternFunc::Form::Plain);
        EXPECT_FALSE(p->func.takes_penetration());
    } else {
        EXPECT_EQ(p->func.form, PatternFunc::Form::WithPenetration);
        EXPECT_TRUE(p->func.takes_penetration());
        EXPECT_EQ(p->func.default_penetration, e.penetration);
    }
    // Tests only the pointer that the form selects, so an entry marked WithPenetration that filled
    // just plain would fail here.
    const bool has_function = p->func.takes_penetration() ? p->func.with_penetration != nullptr
                                                          : p->func.plain != nullptr;
    EXPECT_TRUE(has_function);
}

TEST_P(RegistryEntry, AlteredSpellingsAreUnknown) {
    const std::string name = GetParam().name;
    // For example doji becomes Doji and 3inside becomes 3Inside; the break leaves the later
    // letters in lower case.
    std::string capital = name;
    // Names starting with a digit get their first letter capitalised instead.
    for (char& ch : capital)
        if (ch >= 'a' && ch <= 'z') { ch = static_cast<char>(ch - 'a' + 'A'); break; }
    // None of these variants may be a name itself: 3inside without its first character is inside,
    // which the table lacks. A new pattern named like another one plus an s would break this
    // check.
    for (const std::string& bad : {capital, name + " ", " " + name, "cdl" + name, name.substr(1),
                                   name + "s", std::string("style.") + name}) {
        EXPECT_FALSE(lookup_pattern(bad).has_value()) << '"' << bad << '"';
    }
}

INSTANTIATE_TEST_SUITE_P(AllPatterns, RegistryEntry, ::testing::ValuesIn(kAll),
                         [](const auto& info) {
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name suffix, so a pattern name with any other character would have
                             // to be mapped here.
                             std::string s = "p_";
                             for (const char* c = info.param.name; *c; ++c) s += *c;
                             return s;
                         });

// The set drops duplicates, so 61 entries and 61 distinct names together rule out a repeated one.
// As the table also has 61 distinct names, finding each of them in the set makes the two lists
// equal.
TEST(RegistryContents, HoldsExactlyTheSixtyOneNamesWithSevenPenetrationPatterns) {
    std::set<std::string> names;
    int with_penetration = 0;
    for (const auto& p : all_patterns()) {
        names.insert(std::string(p.name));
        if (p.pattern.func.takes_penetration()) ++with_penetration;
    }
    EXPECT_EQ(all_patterns().size(), 61u);
    EXPECT_EQ(names.size(), 61u);
    EXPECT_EQ(with_penetration, 7);
    for (const auto& e : kAll) EXPECT_TRUE(names.count(e.name)) << e.name;
}

TEST(RegistryLookup, UnknownTextsGiveNone) {
    // The longest names have 16 characters; concealbabyswallx has 17 and must not match on its
    // first 16.
    for (const char* bad : {"", "doj", "Doji", "DOJI", "doji ", "cdldoji", "bullish", "bearish",
                            "concealbabyswallx", "3Inside", "morning star", "hammer\n"}) {
        EXPECT_FALSE(lookup_pattern(bad).has_value()) << '"' << bad << '"';
    }
    // A name with an embedded zero byte is not the name before it.
    EXPECT_FALSE(lookup_pattern(std::string_view("doji\0", 5)).has_value());
}

}  // namespace
}  // namespace sarnel::candles
