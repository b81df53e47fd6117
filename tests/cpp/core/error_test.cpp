/*
 * Checks that errors render readable messages and that a result holds either its value or its
 * error.
 */
#include <gtest/gtest.h>

#include "core/error.h"

namespace sarnel {
namespace {

TEST(CoreErrorMessage, ColumnNotFoundQuotesTheName) {
    EXPECT_EQ(CoreError::column_not_found("open").message(), "column \"open\" not found");
    EXPECT_EQ(CoreError::value("unknown timezone x").message(), "unknown timezone x");
}

TEST(CoreErrorResult, CarriesValueOrError) {
    Result<int> ok = 3;
    Result<int> bad = fail(CoreError::shape("2 names but 3 columns"));
    EXPECT_EQ(*ok, 3);
    // Fatal, since the error read below exists only on failure.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, CoreError::Shape);
}

}  // namespace
}  // namespace sarnel
