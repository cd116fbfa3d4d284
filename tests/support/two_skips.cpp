// Two tests that only skip, each for a reason of its own: run by the support's own test of the
// skip reasons, never by ctest itself.

#include <gtest/gtest.h>

namespace {

TEST(TwoSkips, First) {
    GTEST_SKIP() << "one reason; [bracketed] \\ %3B as it was";
}

TEST(TwoSkips, Second) {
    GTEST_SKIP() << "another reason";
}

} // namespace
