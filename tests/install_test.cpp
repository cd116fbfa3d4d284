// Installing quadspray as a command: the install tree, the manual page and the Debian package.

#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    for (const char* needle :
         {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH EXIT STATUS", ".SH FILES",
          ".SH DIAGNOSTICS", ".SH EXAMPLES", ".SH CAVEATS", "\\-\\-help", "mess.an8", "0664",
          "Usage: quadspray <nuber of faces>", "Unable to create mess.an8",
          "Unable to write mess.an8", "Face count out of range",
          "\"quadspray " PROJECT_VERSION "\""}) {
        EXPECT_NE(page.find(needle), std::string::npos) << "the page lacks " << needle;
    }
}

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string architecture() {
    return first_line(run_program(find_program("dpkg"), {"--print-architecture"}, "/").out);
}

// Builds the package of a configured build tree into `out`; "" when cpack failed.
std::string make_package(const std::string& build_dir, const std::string& out,
                         const RunOptions& options = RunOptions()) {
    const RunResult pack = run_program(
        CPACK_COMMAND, {"--config", build_dir + "/CPackConfig.cmake", "-G", "DEB", "-B", out}, out,
        options);
    EXPECT_EQ(pack.exit_status, 0) << pack.out << pack.err;
    const std::string deb = out + "/quadspray_" PROJECT_VERSION "_" + architecture() + ".deb";
    EXPECT_TRUE(file_exists(deb)) << deb;
    return pack.exit_status == 0 && file_exists(deb) ? deb : "";
}

std::string field_of(const std::string& deb, const char* field) {
    return first_line(run_program(find_program("dpkg-deb"), {"--field", deb, field}, "/").out);
}

// The package's files as `dpkg-deb --contents` lists them, one line each.
std::vector<std::string> contents_of(const std::string& deb) {
    std::istringstream listing(run_program(find_program("dpkg-deb"), {"--contents", deb}, "/").out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(listing, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether a line of the listing ends in `path`.
bool lists(const std::vector<std::string>& contents, const std::string& path) {
    return std::any_of(contents.begin(), contents.end(), [&](const std::string& line) {
        return line.size() >= path.size() &&
               line.compare(line.size() - path.size(), path.size(), path) == 0;
    });
}

class DebianPackage : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
            if (find_program(tool).empty()) {
                GTEST_SKIP() << tool << " is not installed (Debian packages dpkg-dev and file)";
            }
        }
        // Each test says for itself where the package's file times come from.
        ::unsetenv("SOURCE_DATE_EPOCH");
    }
    TempDir out_;
};

TEST_F(DebianPackage, HoldsTheCommandItsDocumentsAndItsFields) {
    const std::string deb = make_package(PROJECT_BINARY_DIR, out_.path());
    ASSERT_FALSE(deb.empty());

    const struct {
        const char* field;
        std::string value;
    } fields[] = {{"Package", "quadspray"},
                  {"Version", PROJECT_VERSION},
                  {"Architecture", architecture()},
                  {"Section", "graphics"},
                  {"Maintainer", "quadspray developers <quadspray@example.org>"}};
    for (const auto& f : fields) {
        EXPECT_EQ(field_of(deb, f.field), f.value) << f.field;
    }
    EXPECT_GT(field_of(deb, "Description").size(), 1u);
    // Worked out from the binary, which links the C library (and, in a sanitizer build, the
    // sanitizers' runtimes).
    const std::string depends = field_of(deb, "Depends");
    EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << depends;

    const std::vector<std::string> contents = contents_of(deb);
    for (const char* path :
         {"./usr/bin/quadspray", "./usr/share/man/man1/quadspray.1.gz",
          "./usr/share/doc/quadspray/changelog.gz", "./usr/share/doc/quadspray/copyright"}) {
        EXPECT_TRUE(lists(contents, path)) << path << testing::PrintToString(contents);
    }
    EXPECT_FALSE(lists(contents, "quadspray.1")) << "the page, not gzipped";
    // Every directory is 0755 and everything belongs to root, whatever the packager's umask.
    for (const std::string& line : contents) {
        if (line[0] == 'd') {
            EXPECT_EQ(line.substr(0, 10), "drwxr-xr-x") << line;
        }
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    }
}

TEST_F(DebianPackage, PassesLintianWithoutErrorsOrWarnings) {
    const std::string lintian = find_program("lintian");
    if (lintian.empty()) {
        GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
    }
    const std::string deb = make_package(PROJECT_BINARY_DIR, out_.path());
    ASSERT_FALSE(deb.empty());
    const RunResult check = run_program(lintian, {"--fail-on", "error,warning", deb}, out_.path());
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    for (const char* severity : {"E: ", "W: "}) {
        EXPECT_EQ(check.out.find(severity), std::string::npos) << check.out;
    }
}

TEST_F(DebianPackage, FileTimesComeFromSourceDateEpochWhenGiven) {
    RunOptions options;
    options.environment = {"SOURCE_DATE_EPOCH=1000000000"};
    options.umask = 077; // and the modes not from the umask
    const std::string deb = make_package(PROJECT_BINARY_DIR, out_.path(), options);
    ASSERT_FALSE(deb.empty());
    const std::vector<std::string> contents = contents_of(deb);
    EXPECT_TRUE(lists(contents, "./usr/bin/quadspray"));
    for (const std::string& line : contents) {
        // 2001-09-09 01:46:40 UTC
        EXPECT_NE(line.find(" 2001-09-09 01:46 "), std::string::npos) << line;
        if (line[0] == 'd') {
            EXPECT_EQ(line.substr(0, 10), "drwxr-xr-x") << line;
        }
    }
}

// Two clean builds of one commit, in other directories and at other times, with nothing set.
TEST_F(DebianPackage, TwoBuildsOfOneCommitAreTheSameBytes) {
    const std::string git = find_program("git");
    if (git.empty() ||
        run_program(git, {"-C", PROJECT_SOURCE_DIR, "log", "-1", "--format=%ct"}, "/")
                .exit_status != 0) {
        GTEST_SKIP() << "the sources are not a git checkout, so there is no commit time";
    }
    std::string debs[2];
    TempDir builds[2];
    TempDir outs[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            ::sleep(1); // the second build's own clock differs by at least a second
        }
        const std::string tree = builds[i] / "build";
        const RunResult configure =
            run_program(CMAKE_COMMAND,
                        {"-S", PROJECT_SOURCE_DIR, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                         "-DQUADSPRAY_BUILD_TESTS=OFF"},
                        builds[i].path());
        ASSERT_EQ(configure.exit_status, 0) << configure.out << configure.err;
        const RunResult build = run_program(
            CMAKE_COMMAND, {"--build", tree, "--target", "all", "-j", "4"}, builds[i].path());
        ASSERT_EQ(build.exit_status, 0) << build.out << build.err;
        debs[i] = make_package(tree, outs[i].path());
        ASSERT_FALSE(debs[i].empty());
    }
    EXPECT_TRUE(read_file(debs[0]) == read_file(debs[1]))
        << debs[0] << " and " << debs[1] << " differ";
}

} // namespace
} // namespace quadspray::test
