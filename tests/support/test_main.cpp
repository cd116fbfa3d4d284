// The test program's main. ctest shows that a test skipped but not why, so under ctest each
// skipped test appends its name and reason to the file QUADSPRAY_SKIP_REASONS names, and ctest
// prints that file after the run.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace {

class SkipReasons : public testing::EmptyTestEventListener {
public:
    explicit SkipReasons(std::string path) : path_(std::move(path)) {}

    void OnTestEnd(const testing::TestInfo& test) override {
        const testing::TestResult& result = *test.result();
        if (!result.Skipped()) {
            return;
        }
        std::string reason = "no reason given";
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.skipped() && *part.message() != '\0') {
                reason = part.message();
                reason = reason.substr(0, reason.find('\n'));
                break;
            }
        }
        // Tests run as processes of their own, in parallel: one short append each.
        std::ofstream(path_, std::ios::app)
            << test.test_suite_name() << '.' << test.name() << ": " << reason << '\n';
    }

private:
    std::string path_;
};

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (const char* path = std::getenv("QUADSPRAY_SKIP_REASONS")) {
        testing::UnitTest::GetInstance()->listeners().Append(new SkipReasons(path));
    }
    return RUN_ALL_TESTS();
}
