// Environment variables, on every system (on Windows through UTF-16).
#include "platform/environment.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "scratch.h"

using namespace tolvane;

// Checks that a lookup tells an unset variable from one set to nothing, and returns UTF-8 text
// unchanged. Each test first sets the variable through a helper object, for which a null value
// means unset.
TEST(Environment, UnsetIsAbsentAndEmptyIsEmpty) {
    tolvane::test::EnvironmentVariable unset("ZEL_TOLVANE_TEST_VAR", nullptr);
    EXPECT_FALSE(getEnvironmentVariable("ZEL_TOLVANE_TEST_VAR").has_value());
    tolvane::test::EnvironmentVariable empty("ZEL_TOLVANE_TEST_VAR2", "");
    // Comparing with an optional that holds "" also fails when the result is absent.
    EXPECT_EQ(getEnvironmentVariable("ZEL_TOLVANE_TEST_VAR2"), std::optional<std::string>(""));
}

TEST(Environment, CarriesTextBeyondTheAnsiCodePage) {
    test::EnvironmentVariable variable("ZEL_TOLVANE_TEST_VAR", "Grüße 日本語");
    EXPECT_EQ(getEnvironmentVariable("ZEL_TOLVANE_TEST_VAR"),
              std::optional<std::string>("Grüße 日本語"));
}
