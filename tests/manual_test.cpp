// The manual page: it renders and lints clean, and it covers what the tool says and does.

#include "scene/quad_mesh.hpp"
#include "tests/support/files.hpp"
#include "tests/support/find_program.hpp"
#include "tests/support/messages.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace quadspray::test {
namespace {

const std::string kManual = std::string(PROJECT_SOURCE_DIR) + "/man/quadspray.1";

TEST(ManualPage, RendersWithoutWarningsAndCoversTheTool) {
    const std::string groff = find_program("groff");
    if (groff.empty()) {
        GTEST_SKIP() << "groff is not installed (Debian package groff-base, which man-db brings)";
    }
    TempDir dir;
    const RunResult render = run_program(groff, {"-man", "-ww", "-z", kManual}, dir.path());
    EXPECT_EQ(render.exit_status, 0);
    EXPECT_EQ(render.err, "");

    const std::string page = read_file(kManual);
    for (const char* needle :
         {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH EXIT STATUS", ".SH FILES",
          ".SH DIAGNOSTICS", ".SH EXAMPLES", ".SH CAVEATS", "\\-\\-help", "mess.an8", "0664"}) {
        EXPECT_NE(page.find(needle), std::string::npos) << "the page lacks " << needle;
    }
    // Each message as a line of the page of its own.
    for (const std::string& message : {kUsage, kOutOfRange, kCannotCreate, kCannotWrite}) {
        EXPECT_NE(page.find(".B " + message), std::string::npos) << "the page lacks " << message;
    }
}

TEST(ManualPage, IsLintClean) {
    const std::string mandoc = find_program("mandoc");
    if (mandoc.empty()) {
        GTEST_SKIP() << "mandoc is not installed (Debian package mandoc)";
    }
    TempDir dir;
    const RunResult lint = run_program(mandoc, {"-T", "lint", "-W", "all", kManual}, dir.path());
    EXPECT_EQ(lint.exit_status, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out + lint.err, "");
}

// A release sets its version and date in the changelog alone (CMake reads the version from it):
// the page's title line gives the newest entry's.
TEST(ManualPage, IsOfTheNewestRelease) {
    const std::string parser = find_program("dpkg-parsechangelog");
    if (parser.empty()) {
        GTEST_SKIP() << "dpkg-parsechangelog is not installed (Debian package dpkg-dev)";
    }
    const auto field = [&](const char* name) {
        const RunResult run =
            run_program(parser, {"-l", PROJECT_SOURCE_DIR "/debian/changelog", "-S", name}, "/");
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out.substr(0, run.out.find('\n'));
    };
    EXPECT_EQ(field("Version"), PROJECT_VERSION);
    const std::time_t seconds = std::stoll("0" + field("Timestamp"));
    char date[16];
    ASSERT_NE(std::strftime(date, sizeof date, "%Y-%m-%d", std::gmtime(&seconds)), 0u);
    const std::string page = read_file(kManual);
    EXPECT_EQ(page.substr(0, page.find('\n')), std::string(".TH QUADSPRAY 1 ") + date +
                                                   " \"quadspray " PROJECT_VERSION
                                                   "\" \"User Commands\"");
}

// The range the page gives, in both places it gives it, is the one the program accepts.
TEST(ManualPage, GivesTheProgramsRangeOfCounts) {
    // A minus sign in roff is \-.
    const auto roff = [](std::int32_t value) {
        const std::string digits = std::to_string(value);
        return value < 0 ? "\\-" + digits.substr(1) : digits;
    };
    const std::string low = roff(kMinFaceCount);
    const std::string high = roff(kMaxFaceCount);
    const std::string page = read_file(kManual);
    for (const std::string& sentence : {"Counts from " + low + " to " + high + " are accepted.",
                                        "The count is below " + low + " or above " + high + "."}) {
        EXPECT_NE(page.find(sentence), std::string::npos) << "the page lacks: " << sentence;
    }
}

} // namespace
} // namespace quadspray::test
