// Reading what the applet printed and logged: its log's entries and lines in their order.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::test {

// The debug log's entries without their time stamps.
std::vector<std::string> logMessages(const std::filesystem::path& log);

// Whether `expected` occurs in `lines` in this order, other lines allowed in between.
::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected);

}  // namespace tolvane::test
