#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace quadspray::test {

// Compares two texts line by line and, where they differ, reports the first differing line (its
// number and both texts, cut short) and both sizes. For files of any size: EXPECT_EQ on strings
// builds a line diff whose table grows with the square of the line count.
//   EXPECT_TRUE(same_text(actual, expected));
testing::AssertionResult same_text(std::string_view actual, std::string_view expected);

} // namespace quadspray::test
