#include <gtest/gtest.h>

#include <iostream>

// Passes, though it prints what GoogleTest prints of a skipped test.
TEST(Prints, WhatASkipPrints) {
    std::cout << "[  SKIPPED ] Prints.Fake\n";
}

TEST(Says, ItSkips) {
    GTEST_SKIP() << "the fixture's own reason";
}

TEST(Fails, Plainly) {
    ADD_FAILURE() << "the fixture's own failure";
}

// A suite whose set-up fails: GoogleTest prints its tests as skipped, and they failed.
class SetUpFails : public testing::Test {
protected:
    static void SetUpTestSuite() { FAIL() << "the suite's set-up failed"; }
};

TEST_F(SetUpFails, First) {}
TEST_F(SetUpFails, Second) {}
