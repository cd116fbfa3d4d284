// The test programs' main: GoogleTest's, with one more status. ctest runs each test alone, and
// a test that skipped exits with kSkipped, the tests' SKIP_RETURN_CODE, so that only a test's
// own GTEST_SKIP makes it a skip, never text it prints; any failure, a suite's set-up's
// included, is status 1.

#include <gtest/gtest.h>

namespace {

constexpr int kSkipped = 77;

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0) {
        return 1;
    }
    const testing::UnitTest& tests = *testing::UnitTest::GetInstance();
    return tests.skipped_test_count() > 0 ? kSkipped : 0;
}
