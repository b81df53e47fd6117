#include "directive/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace sarnel::bind {
namespace {

TEST(CommandNames, HoldsTheFixedVocabularyInOrder) {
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

TEST(CommandNames, MembershipIsExactBytes) {
    EXPECT_TRUE(is_command_name("rsi"));
    EXPECT_TRUE(is_command_name("ht_trendmode"));
    EXPECT_FALSE(is_command_name("RSI"));
    EXPECT_FALSE(is_command_name("cdl"));
    EXPECT_FALSE(is_command_name(""));
}

}  // namespace
}  // namespace sarnel::bind
