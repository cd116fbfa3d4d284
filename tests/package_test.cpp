// The Debian package: its files and fields, lintian's verdict, where its file times come from,
// the maintainer as given, and the same bytes from a checkout and a tarball.

#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quadspray::test {
namespace {

std::string first_line(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string architecture() {
    return first_line(run_program(find_program("dpkg"), {"--print-architecture"}, "/").out);
}

// Runs cpack on a configured build tree, into `out`; the package is then package_in(out).
RunResult run_cpack(const std::string& build_dir, const std::string& out,
                    const RunOptions& options = RunOptions()) {
    return run_program(CPACK_COMMAND,
                       {"--config", build_dir + "/CPackConfig.cmake", "-G", "DEB", "-B", out}, out,
                       options);
}

std::string package_in(const std::string& out) {
    return out + "/quadspray_" PROJECT_VERSION "_" + architecture() + ".deb";
}

// Builds the package of a configured build tree into `out`; "" when cpack failed.
std::string make_package(const std::string& build_dir, const std::string& out,
                         const RunOptions& options = RunOptions()) {
    const RunResult pack = run_cpack(build_dir, out, options);
    EXPECT_EQ(pack.exit_status, 0) << pack.out << pack.err;
    const std::string deb = package_in(out);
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
    // The file times come from the changelog's newest entry, which must be this version's.
    EXPECT_EQ(first_line(read_file(std::string(PROJECT_SOURCE_DIR) + "/CHANGELOG")),
              "quadspray (" PROJECT_VERSION ") unstable; urgency=medium");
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

// Not a tag at all, the informational and pedantic ones included: hardening (full RELRO,
// fortified calls), no .comment section, and the rest.
TEST_F(DebianPackage, PassesLintianWithoutAnyTag) {
    const std::string lintian = find_program("lintian");
    if (lintian.empty()) {
        GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
    }
    const std::string deb = make_package(PROJECT_BINARY_DIR, out_.path());
    ASSERT_FALSE(deb.empty());
    // lintian leaves scratch files behind in its TMPDIR: this test's own, removed with it.
    TempDir scratch;
    RunOptions options;
    options.environment = {"TMPDIR=" + scratch.path()};
    const RunResult check = run_program(
        lintian, {"--display-info", "--pedantic", "--fail-on", "error,warning,info,pedantic", deb},
        out_.path(), options);
    EXPECT_EQ(check.exit_status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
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

// A SOURCE_DATE_EPOCH the package cannot hold as it stands stops the packaging, naming it.
TEST_F(DebianPackage, MalformedSourceDateEpochIsRefused) {
    for (const char* epoch :
         {"abc", "1e9", "100x", " 5", "5 ", "-5", "8589934592", "99999999999999999999"}) {
        SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH '") + epoch + "'");
        TempDir out;
        RunOptions options;
        options.environment = {std::string("SOURCE_DATE_EPOCH=") + epoch};
        const RunResult pack = run_cpack(PROJECT_BINARY_DIR, out.path(), options);
        EXPECT_NE(pack.exit_status, 0);
        EXPECT_NE((pack.out + pack.err).find(std::string("not \"") + epoch + "\""),
                  std::string::npos)
            << pack.out << pack.err;
        EXPECT_FALSE(file_exists(package_in(out.path())));
    }
}

// Configures and builds the program alone from `source` in `tree`; false when either fails.
bool build_program(const std::string& source, const std::string& tree,
                   const std::vector<std::string>& settings = {}) {
    std::vector<std::string> configure_args = {
        "-S", source, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DQUADSPRAY_BUILD_TESTS=OFF"};
    configure_args.insert(configure_args.end(), settings.begin(), settings.end());
    const RunResult configure =
        run_program(CMAKE_COMMAND, configure_args, tree.substr(0, tree.rfind('/')));
    EXPECT_EQ(configure.exit_status, 0) << configure.out << configure.err;
    if (configure.exit_status != 0) {
        return false;
    }
    const RunResult build = run_program(CMAKE_COMMAND, {"--build", tree, "-j", "4"}, tree);
    EXPECT_EQ(build.exit_status, 0) << build.out << build.err;
    return build.exit_status == 0;
}

// What the packager names as the maintainer reaches the package as given, quotes, backslashes
// and ${...} included; what cannot be one line of a control file is refused when configuring.
TEST_F(DebianPackage, MaintainerReachesThePackageAsGiven) {
    const std::string maintainer =
        "The \"build\" team's desk \\ ${CMAKE_COMMAND} $ENV{HOME} ; <desk@example.org>";
    TempDir build;
    ASSERT_TRUE(build_program(PROJECT_SOURCE_DIR, build / "tree",
                              {"-DQUADSPRAY_MAINTAINER=" + maintainer}));
    const std::string deb = make_package(build / "tree", out_.path());
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(field_of(deb, "Maintainer"), maintainer);

    for (const char* refused : {"Me <me@example.org>\nEssential: yes", "Me\t<me@example.org>",
                                "Me \\; You <us@example.org>", " Me <me@example.org>", "   "}) {
        SCOPED_TRACE(testing::PrintToString(std::string(refused)));
        TempDir other;
        const RunResult configure = run_program(CMAKE_COMMAND,
                                                {"-S", PROJECT_SOURCE_DIR, "-B", other / "tree",
                                                 std::string("-DQUADSPRAY_MAINTAINER=") + refused},
                                                other.path());
        EXPECT_NE(configure.exit_status, 0);
        EXPECT_NE(configure.err.find("QUADSPRAY_MAINTAINER must be one line"), std::string::npos)
            << configure.err;
    }
}

// The sources as a release tarball has them: no .git, and file times of their own.
void copy_sources(const std::string& to) {
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::directory_iterator(PROJECT_SOURCE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name != ".git" && name != "build") {
            fs::copy(entry.path(), fs::path(to) / name, fs::copy_options::recursive);
        }
    }
}

// A clean build of the checkout and one of a copy without git, in other directories and at
// other times, with nothing set, give the same bytes: the file times come from the changelog.
TEST_F(DebianPackage, CheckoutAndTarballOfOneCommitGiveTheSameBytes) {
    TempDir sources;
    copy_sources(sources.path());
    const std::string source_dirs[2] = {PROJECT_SOURCE_DIR, sources.path()};
    std::string debs[2];
    TempDir builds[2];
    TempDir outs[2];
    for (int i = 0; i < 2; ++i) {
        if (i == 1) {
            ::sleep(1); // the second build's own clock differs by at least a second
        }
        ASSERT_TRUE(build_program(source_dirs[i], builds[i] / "tree"));
        debs[i] = make_package(builds[i] / "tree", outs[i].path());
        ASSERT_FALSE(debs[i].empty());
    }
    EXPECT_TRUE(read_file(debs[0]) == read_file(debs[1]))
        << debs[0] << " and " << debs[1] << " differ";
}

} // namespace
} // namespace quadspray::test
