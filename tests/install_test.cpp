// Installing quadspray as a command: the install tree, the manual page and the Debian package.

#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quadspray::test {
namespace {

const std::string kManual = std::string(PROJECT_SOURCE_DIR) + "/man/quadspray.1";

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

TEST(Install, PutsTheCommandAndItsManualPageUnderThePrefix) {
    TempDir prefix;
    const RunResult install = run_program(
        CMAKE_COMMAND, {"--install", PROJECT_BINARY_DIR, "--prefix", prefix.path()}, prefix.path());
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    EXPECT_TRUE(is_executable_file(prefix / "bin/quadspray"));
    EXPECT_EQ(read_file(prefix / "share/man/man1/quadspray.1"), read_file(kManual));

    TempDir run_dir;
    const RunResult run = run_program(prefix / "bin/quadspray", {"0"}, run_dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(run_dir / "mess.an8").size(), 282u);
}

TEST(ManualPage, RendersWithoutWarningsAndCoversTheTool) {
    const std::string groff = find_program("groff");
    if (groff.empty()) {
        GTEST_SKIP() << "groff is not installed";
    }
    TempDir dir;
    const RunResult render = run_program(groff, {"-man", "-ww", "-z", kManual}, dir.path());
    EXPECT_EQ(render.exit_status, 0);
    EXPECT_EQ(render.err, "");

    const std::string page = read_file(kManual);
    for (const char* needle : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH EXIT STATUS",
                               ".SH FILES", ".SH DIAGNOSTICS", ".SH EXAMPLES", "mess.an8", "0664",
                               "Usage: quadspray <nuber of faces>", "Unable to create mess.an8",
                               "Unable to write mess.an8", "Face count out of range",
                               "\"quadspray " PROJECT_VERSION "\""}) {
        EXPECT_NE(page.find(needle), std::string::npos) << "the page lacks " << needle;
    }
}

TEST(DebianPackage, HoldsTheCommandAndTheGzippedPage) {
    const std::string dpkg_deb = find_program("dpkg-deb");
    if (dpkg_deb.empty()) {
        GTEST_SKIP() << "dpkg-deb is not installed";
    }
    TempDir out;
    const RunResult pack =
        run_program(CPACK_COMMAND,
                    {"--config", std::string(PROJECT_BINARY_DIR) + "/CPackConfig.cmake", "-G",
                     "DEB", "-B", out.path()},
                    out.path());
    ASSERT_EQ(pack.exit_status, 0) << pack.out << pack.err;

    const RunResult arch = run_program(find_program("dpkg"), {"--print-architecture"}, out.path());
    const std::string deb =
        out / ("quadspray_" PROJECT_VERSION "_" + arch.out.substr(0, arch.out.find('\n')) + ".deb");
    ASSERT_TRUE(file_exists(deb)) << deb;

    const struct {
        const char* field;
        std::string value;
    } fields[] = {{"Package", "quadspray"},
                  {"Version", PROJECT_VERSION},
                  {"Architecture", arch.out.substr(0, arch.out.find('\n'))},
                  {"Section", "graphics"}};
    for (const auto& f : fields) {
        const RunResult shown = run_program(dpkg_deb, {"--field", deb, f.field}, out.path());
        EXPECT_EQ(shown.out, f.value + "\n") << f.field;
    }
    for (const char* field : {"Maintainer", "Description"}) {
        const RunResult shown = run_program(dpkg_deb, {"--field", deb, field}, out.path());
        EXPECT_GT(shown.out.size(), 1u) << field;
    }

    const RunResult contents = run_program(dpkg_deb, {"--contents", deb}, out.path());
    EXPECT_NE(contents.out.find("./usr/bin/quadspray\n"), std::string::npos) << contents.out;
    EXPECT_NE(contents.out.find("./usr/share/man/man1/quadspray.1.gz\n"), std::string::npos)
        << contents.out;
    EXPECT_EQ(contents.out.find("quadspray.1\n"), std::string::npos) << contents.out;
}

} // namespace
} // namespace quadspray::test
