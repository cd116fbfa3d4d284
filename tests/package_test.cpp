// The Debian package that debian/ builds with dpkg-buildpackage: its files with their modes and
// owners, its control fields, lintian's verdict, the hardening in its program, the copyright file
// against LICENSE, and the same bytes whatever the build path, umask, default ACL or user, and
// from a release tarball as from a checkout.

#include "tests/support/ctest_of_build.hpp"
#include "tests/support/files.hpp"
#include "tests/support/find_program.hpp"
#include "tests/support/privileges.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <pwd.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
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

// The tools every package test needs, or "" when they are all there.
std::string missing_package_tools() {
    for (const char* tool : {"dpkg-buildpackage", "dh", "dpkg-deb"}) {
        if (find_program(tool).empty()) {
            return std::string(tool) + " is not installed (Debian packages dpkg-dev and debhelper)";
        }
    }
    // The sources are copied as tools/mutate and CI copy them.
    if (::access("/usr/bin/python3", X_OK) != 0) {
        return "/usr/bin/python3 is not installed (Debian package python3)";
    }
    return "";
}

// Copies the sources as they are in the working tree, uncommitted work included, into `to`,
// which must not exist, as tools/mutate and CI copy them: no .git and no build trees, links
// kept as links (CHANGELOG).
void copy_sources(const std::string& to) {
    const RunResult copied =
        run_program("/usr/bin/python3",
                    {"-I", PROJECT_SOURCE_DIR "/shared/sources.py", PROJECT_SOURCE_DIR, to}, "/");
    EXPECT_EQ(copied.exit_status, 0) << copied.err;
}

// What one build made, beside its source tree as Debian's tools put it: "" where it did not.
struct Built {
    std::string deb;
    std::string changes;
    std::string log; // what the build printed, standard output first
};

// What a build does with the tests: leaves them out, as every build here does unless it says
// otherwise (nocheck: the package's own contents do not depend on them), or runs them as
// debian/rules says, which needs libgtest-dev.
enum class Tests { left_out, run };

// Builds the package from the source tree `source` as the README says, with `more` arguments
// to dpkg-buildpackage.
Built build_package(const std::string& source, const RunOptions& how = RunOptions(),
                    Tests tests = Tests::left_out, const std::vector<std::string>& more = {}) {
    RunOptions options = how;
    options.wall_seconds = 240;
    // The test programs' objects, with their debugging information, pass the usual limit.
    options.file_size_limit = 1ull << 30;
    std::vector<std::string> args = {"-us", "-uc", "-b"};
    if (tests == Tests::left_out) {
        options.environment.push_back("DEB_BUILD_OPTIONS=nocheck");
        args.push_back("-Pnocheck");
    } else {
        options.environment.push_back("DEB_BUILD_OPTIONS=parallel=4");
    }
    args.insert(args.end(), more.begin(), more.end());
    const RunResult build = run_program(find_program("dpkg-buildpackage"), args, source, options);
    // The whole log is long; its end says what failed.
    const std::string log = build.out + build.err;
    EXPECT_EQ(build.exit_status, 0) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    const std::string parent = std::filesystem::path(source).parent_path().string();
    const std::string stem = parent + "/quadspray_" PROJECT_VERSION "_" + architecture();
    Built built{stem + ".deb", stem + ".changes", log};
    EXPECT_TRUE(file_exists(built.deb))
        << built.deb << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    if (build.exit_status != 0 || !file_exists(built.deb)) {
        return {};
    }
    return built;
}

// The package build runs the core tests, and those alone, each with its time limit, which
// ctest's default of ten million seconds would not be. It builds as a normal user where no root
// command is installed, as Rules-Requires-Root: no promises: the root command it is given does
// not exist.
TEST(Package, BuildRunsTheCoreTestsAloneAsANormalUser) {
    const std::string missing = missing_package_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (const std::string why_not = why_not_a_normal_user("building the package without root");
        !why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempDir top;
    RunOptions how;
    how.environment = {"HOME=" + top.path(), "TMPDIR=" + (top / "tmp")};
    ASSERT_EQ(::mkdir((top / "tmp").c_str(), 0755), 0);
    copy_sources(top / "quadspray");
    const Built built = build_package(top / "quadspray", how, Tests::run,
                                      {"--root-command=" + (top / "no-such-fakeroot")});
    ASSERT_FALSE(built.deb.empty());

    // ctest's verbose lines: "12/35 Test #12: NAME ....   Passed" (or Skipped) and "12: Test
    // timeout computed to be: 300".
    const std::regex done(R"(^ *\d+/\d+ Test +#\d+: (\S+) \.+)");
    const std::regex timeout(R"(^\d+: Test timeout computed to be: (\d+)$)");
    std::vector<std::string> ran;
    std::vector<std::string> timeouts;
    for (const std::string& line : lines_of(built.log)) {
        std::smatch match;
        if (std::regex_search(line, match, done)) {
            ran.push_back(match[1]);
        } else if (std::regex_search(line, match, timeout)) {
            timeouts.push_back(match[1]);
        }
    }
    std::vector<std::string> core = tests_labelled("core");
    std::sort(ran.begin(), ran.end());
    std::sort(core.begin(), core.end());
    EXPECT_FALSE(core.empty());
    EXPECT_EQ(ran, core);
    EXPECT_EQ(timeouts, std::vector<std::string>(core.size(), "300"));
}

// A field of the package's control file, every line of it, without the last newline.
std::string field_of(const std::string& deb, const char* field) {
    std::string value = run_program(find_program("dpkg-deb"), {"--field", deb, field}, "/").out;
    if (!value.empty() && value.back() == '\n') {
        value.pop_back();
    }
    return value;
}

// The package's files as `dpkg-deb --contents` lists them, one line each, times in UTC.
std::vector<std::string> contents_of(const std::string& deb) {
    RunOptions options;
    options.environment = {"TZ=UTC"};
    return lines_of(run_program(find_program("dpkg-deb"), {"--contents", deb}, "/", options).out);
}

// Unpacks the package's files into `dir`, as dpkg would.
void unpack(const std::string& deb, const std::string& dir) {
    const RunResult unpacked = run_program(find_program("dpkg-deb"), {"-x", deb, dir}, "/");
    EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
}

// One package built from a copy of the sources, shared by the tests of one test program run.
class BuiltPackage : public testing::Test {
protected:
    static void SetUpTestSuite() {
        why_not_ = missing_package_tools();
        if (!why_not_.empty()) {
            return;
        }
        ::unsetenv("SOURCE_DATE_EPOCH");
        dir_ = std::make_unique<TempDir>();
        copy_sources(*dir_ / "quadspray");
        built_ = build_package(*dir_ / "quadspray");
    }
    static void TearDownTestSuite() { dir_.reset(); }
    void SetUp() override {
        if (!why_not_.empty()) {
            GTEST_SKIP() << why_not_;
        }
        ASSERT_FALSE(built_.deb.empty()) << "the package did not build";
    }
    static std::string why_not_;
    static std::unique_ptr<TempDir> dir_;
    static Built built_;
};
std::string BuiltPackage::why_not_;
std::unique_ptr<TempDir> BuiltPackage::dir_;
Built BuiltPackage::built_;

// Every file and directory of the package with its mode, owner and time, and nothing else: the
// page and the changelog gzipped, the time that of the newest changelog entry.
TEST_F(BuiltPackage, HoldsTheCommandAndItsDocumentsWithTheirModesAndOwners) {
    const std::string timestamp = first_line(
        run_program(find_program("dpkg-parsechangelog"),
                    {"-l", PROJECT_SOURCE_DIR "/debian/changelog", "-S", "Timestamp"}, "/")
            .out);
    ASSERT_FALSE(timestamp.empty());
    const std::time_t seconds = std::stoll(timestamp);
    char when[32];
    ASSERT_NE(std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", std::gmtime(&seconds)), 0u);

    const struct {
        const char* mode;
        const char* path;
    } expected[] = {{"drwxr-xr-x", "./"},
                    {"drwxr-xr-x", "./usr/"},
                    {"drwxr-xr-x", "./usr/bin/"},
                    {"-rwxr-xr-x", "./usr/bin/quadspray"},
                    {"drwxr-xr-x", "./usr/share/"},
                    {"drwxr-xr-x", "./usr/share/doc/"},
                    {"drwxr-xr-x", "./usr/share/doc/quadspray/"},
                    {"-rw-r--r--", "./usr/share/doc/quadspray/changelog.gz"},
                    {"-rw-r--r--", "./usr/share/doc/quadspray/copyright"},
                    {"drwxr-xr-x", "./usr/share/man/"},
                    {"drwxr-xr-x", "./usr/share/man/man1/"},
                    {"-rw-r--r--", "./usr/share/man/man1/quadspray.1.gz"}};
    std::vector<std::string> wanted;
    for (const auto& file : expected) {
        wanted.push_back(std::string(file.mode) + " root/root " + when + " " + file.path);
    }
    // A line is "MODE OWNER SIZE DATE TIME PATH"; the size goes.
    std::vector<std::string> listed;
    for (const std::string& line : contents_of(built_.deb)) {
        std::vector<std::string> words;
        std::string::size_type at = 0;
        while (words.size() < 5 && at != std::string::npos) {
            const std::string::size_type from = line.find_first_not_of(' ', at);
            at = line.find(' ', from);
            words.push_back(line.substr(from, at == std::string::npos ? at : at - from));
        }
        const std::string path = at == std::string::npos ? "" : line.substr(at + 1);
        listed.push_back(words.size() == 5 ? words[0] + " " + words[1] + " " + words[3] + " " +
                                                 words[4] + " " + path
                                           : line);
    }
    EXPECT_EQ(listed, wanted);

    TempDir files;
    unpack(built_.deb, files.path());
    EXPECT_EQ(read_file(files / "usr/share/doc/quadspray/changelog.gz").substr(0, 2), "\x1f\x8b");
    const RunResult page = run_program(find_program("gzip"),
                                       {"-dc", files / "usr/share/man/man1/quadspray.1.gz"}, "/");
    EXPECT_TRUE(page.out == read_file(PROJECT_SOURCE_DIR "/man/quadspray.1"))
        << "the packaged page is not man/quadspray.1";
    const RunResult changelog = run_program(
        find_program("gzip"), {"-dc", files / "usr/share/doc/quadspray/changelog.gz"}, "/");
    EXPECT_TRUE(changelog.out == read_file(PROJECT_SOURCE_DIR "/debian/changelog"))
        << "the packaged changelog is not debian/changelog";
}

TEST_F(BuiltPackage, HasItsControlFields) {
    const struct {
        const char* field;
        std::string value;
    } fields[] = {
        {"Package", "quadspray"},
        {"Version", PROJECT_VERSION},
        {"Architecture", architecture()},
        {"Section", "graphics"},
        {"Priority", "optional"},
        {"Maintainer", "quadspray developers <quadspray@example.org>"},
        {"Description",
         "writes a scene file of N random quads\n"
         " quadspray N writes mess.an8, a scene in the .an8 scene text format: a fixed\n"
         " header and one mesh of 4N random integer points and N four-sided faces, each\n"
         " face with four points of its own. The generator is seeded with N, so the same\n"
         " N gives the same file. For testing importers, viewers and renderers on scenes\n"
         " of any size."}};
    for (const auto& f : fields) {
        EXPECT_EQ(field_of(built_.deb, f.field), f.value) << f.field;
    }
    // Worked out from the binary, which links the C library and nothing else.
    const std::string depends = field_of(built_.deb, "Depends");
    EXPECT_EQ(depends.rfind("libc6 (>= ", 0), 0u) << depends;
    EXPECT_EQ(depends.find(','), std::string::npos) << depends;
}

// One changelog: debian/changelog, which Debian's tools read and lintian wants a file, and
// CHANGELOG a link to it for readers of the sources. A CHANGELOG that is a file of its own, as
// `sed -i` leaves one, would be a second copy that the package no longer shows.
TEST(Package, HasOneChangelogThatCHANGELOGLinksTo) {
    EXPECT_TRUE(S_ISREG(mode_of(PROJECT_SOURCE_DIR "/debian/changelog")));
    ASSERT_TRUE(S_ISLNK(mode_of(PROJECT_SOURCE_DIR "/CHANGELOG")));
    EXPECT_EQ(std::filesystem::read_symlink(PROJECT_SOURCE_DIR "/CHANGELOG"), "debian/changelog");
}

// What lintian says of the build: "" when it finds not a tag, the informational and pedantic
// ones included, and exits 0. As root it warns of that on standard error, which is no tag. The
// Standards-Version is Debian 12's, the oldest release the package is built on, which a later
// release's lintian calls out of date: that tag alone, of that version alone, is no fault.
std::string lintian_says(const std::string& changes_or_dsc) {
    // lintian leaves scratch files behind in its TMPDIR: a directory of its own, removed here.
    TempDir scratch;
    RunOptions options;
    options.environment = {"TMPDIR=" + scratch.path()};
    const RunResult check = run_program(
        find_program("lintian"),
        {"-I", "--pedantic", "--fail-on", "error,warning,info,pedantic", changes_or_dsc}, "/",
        options);
    std::string err = check.err;
    const std::string as_root = "running with root privileges is not recommended!\n";
    if (::geteuid() == 0 && err.rfind(as_root, 0) == 0) {
        err.erase(0, as_root.size());
    }
    std::string said;
    bool debian_12s_standards = false;
    for (const std::string& line : lines_of(check.out)) {
        if (line.find(": out-of-date-standards-version 4.6.2 ") != std::string::npos) {
            debian_12s_standards = true;
        } else {
            said += line + "\n";
        }
    }
    const bool passed = check.exit_status == 0 || (debian_12s_standards && said.empty());
    return passed && err.empty()
               ? said
               : said + "exit status " + std::to_string(check.exit_status) + ": " + err;
}

// Not a tag at all, of the package, its dbgsym package and the .changes, the informational and
// pedantic ones included.
TEST_F(BuiltPackage, PassesLintianWithoutAnyTag) {
    if (find_program("lintian").empty()) {
        GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
    }
    EXPECT_EQ(lintian_says(built_.changes), "");
}

// A source package made at any time holds the sources alone: not what a release build, the
// program, the preview or git leave in the tree (a stand-in for each), so that lintian finds
// nothing in it either. The sources are the tree as the build's clean step leaves it, which
// removes what an earlier package build left in debian/; dpkg-source leaves out .gitignore with
// the other files of version control.
TEST(Package, SourcePackageHoldsTheSourcesAlone) {
    const std::string missing = missing_package_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    namespace fs = std::filesystem;
    TempDir top;
    const std::string source = top / "quadspray";
    copy_sources(source);
    const std::set<std::string> left_behind = {"quadspray/build/",
                                               "quadspray/build/release/",
                                               "quadspray/build/release/quadspray",
                                               "quadspray/build/release/CMakeCache.txt",
                                               "quadspray/mess.an8",
                                               "quadspray/mess.png",
                                               "quadspray/.git/",
                                               "quadspray/.git/HEAD"};
    for (const std::string& path : left_behind) {
        const std::string in_top = top / path;
        if (path.back() == '/') {
            ASSERT_EQ(::mkdir(in_top.c_str(), 0755), 0) << path;
        } else {
            write_file(in_top, "left behind\n");
        }
    }

    RunOptions options;
    options.wall_seconds = 240;
    const RunResult build =
        run_program(find_program("dpkg-buildpackage"), {"-S", "-us", "-uc"}, source, options);
    ASSERT_EQ(build.exit_status, 0) << build.out << build.err;
    std::set<std::string> sources = {"quadspray/"};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
        const std::string path = "quadspray/" + entry.path().lexically_relative(source).string();
        sources.insert(entry.is_directory() && !entry.is_symlink() ? path + "/" : path);
    }
    sources.erase("quadspray/.gitignore");
    sources.erase("quadspray/debian/files"); // the build's own list of what it made
    const RunResult listed = run_program(
        find_program("tar"), {"-tf", top / "quadspray_" PROJECT_VERSION ".tar.xz"}, "/");
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    const std::vector<std::string> lines = lines_of(listed.out);
    const std::set<std::string> packed(lines.begin(), lines.end());
    for (const std::string& path : packed) {
        EXPECT_TRUE(sources.count(path) == 1 && left_behind.count(path) == 0)
            << path << " is in the source package";
    }
    for (const std::string& path : sources) {
        EXPECT_TRUE(packed.count(path) == 1 || left_behind.count(path) == 1)
            << path << " is not in the source package";
    }
    if (!find_program("lintian").empty()) {
        EXPECT_EQ(lintian_says(top / "quadspray_" PROJECT_VERSION ".dsc"), "");
    }
}

// What readelf can see of the hardening, each missing one named: the stack protector's check,
// and full RELRO (the RELRO segment, with every symbol bound at start so that the loader can make
// the segment read-only before the program runs); and with `pie`, a position-independent
// executable.
std::vector<std::string> hardening_missing(const std::string& binary, bool pie) {
    RunOptions options;
    options.environment = {"LC_ALL=C"};
    const auto readelf = [&](const char* what) {
        const RunResult run =
            run_program(find_program("readelf"), {"--wide", what, binary}, "/", options);
        EXPECT_EQ(run.exit_status, 0) << run.err;
        return run.out;
    };
    std::vector<std::string> missing;
    if (readelf("--dyn-syms").find(" __stack_chk_fail") == std::string::npos) {
        missing.push_back("stack protector: no __stack_chk_fail");
    }
    if (readelf("--program-headers").find(" GNU_RELRO ") == std::string::npos) {
        missing.push_back("RELRO: no GNU_RELRO segment");
    }
    const std::vector<std::string> dynamic = lines_of(readelf("--dynamic"));
    const auto has_line = [&](const std::function<bool(const std::string&)>& test) {
        return std::any_of(dynamic.begin(), dynamic.end(), test);
    };
    const auto with = [](const std::string& line, const char* part) {
        return line.find(part) != std::string::npos;
    };
    if (!has_line([&](const std::string& line) {
            return with(line, "(BIND_NOW)") || (with(line, "(FLAGS)") && with(line, " BIND_NOW")) ||
                   (with(line, "(FLAGS_1)") && with(line, " NOW"));
        })) {
        missing.push_back("binding at start: no BIND_NOW, nor NOW in FLAGS_1");
    }
    if (pie && (readelf("--file-header").find(" DYN (") == std::string::npos ||
                !has_line([&](const std::string& line) {
                    return with(line, "(FLAGS_1)") && with(line, " PIE");
                }))) {
        missing.push_back("PIE: not a DYN file with PIE in FLAGS_1");
    }
    return missing;
}

TEST(Hardening, OfTheProgramTheTestsBuild) {
    if (find_program("readelf").empty()) {
        GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
    }
    EXPECT_EQ(hardening_missing(PROJECT_BINARY_DIR "/quadspray", false),
              std::vector<std::string>());
}

// lintian does not look for these, and a mistyped flag only makes the linker warn.
TEST_F(BuiltPackage, ItsProgramIsHardened) {
    if (find_program("readelf").empty()) {
        GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
    }
    TempDir files;
    unpack(built_.deb, files.path());
    EXPECT_EQ(hardening_missing(files / "usr/bin/quadspray", true), std::vector<std::string>());
}

// The paragraphs of a machine-readable copyright file, each a map from field name to the value's
// lines: the first line as it stands, then each continuation line without its leading space,
// and " ." as an empty line.
using Paragraph = std::map<std::string, std::vector<std::string>>;

std::vector<Paragraph> paragraphs_of(const std::string& text) {
    std::vector<Paragraph> paragraphs(1);
    std::vector<std::string>* value = nullptr;
    for (const std::string& line : lines_of(text)) {
        if (line.find_first_not_of(" \t") == std::string::npos) {
            if (!paragraphs.back().empty()) {
                paragraphs.emplace_back();
            }
            value = nullptr;
        } else if (line[0] == ' ' || line[0] == '\t') {
            EXPECT_NE(value, nullptr) << "a continuation line without a field: " << line;
            if (value != nullptr) {
                value->push_back(line == " ." ? "" : line.substr(1));
            }
        } else {
            const std::string::size_type colon = line.find(": ");
            EXPECT_NE(colon, std::string::npos) << "not a field: " << line;
            value = &paragraphs.back()[line.substr(0, colon)];
            value->push_back(colon == std::string::npos ? "" : line.substr(colon + 2));
        }
    }
    if (paragraphs.back().empty()) {
        paragraphs.pop_back();
    }
    return paragraphs;
}

// The Files paragraph names its licence, a standalone paragraph of that name holds the text,
// and that text and the copyright holder are LICENSE's.
TEST_F(BuiltPackage, CopyrightFileHoldsTheLicenceItNames) {
    // LICENSE: a title, "Copyright (c) YEAR HOLDER" on a line of its own, a blank line, the text.
    const std::string licence = read_file(PROJECT_SOURCE_DIR "/LICENSE");
    const std::string mark = "\nCopyright (c) ";
    const std::string::size_type holder_at = licence.find(mark);
    ASSERT_NE(holder_at, std::string::npos);
    const std::string::size_type holder_end = licence.find('\n', holder_at + 1);
    ASSERT_EQ(licence.compare(holder_end, 2, "\n\n"), 0);
    const std::string holder =
        licence.substr(holder_at + mark.size(), holder_end - holder_at - mark.size());
    const std::string text =
        licence.substr(holder_end + 2, licence.find_last_not_of('\n') - holder_end - 1);

    TempDir files;
    unpack(built_.deb, files.path());
    const std::string copyright = read_file(files / "usr/share/doc/quadspray/copyright");
    const std::vector<Paragraph> paragraphs = paragraphs_of(copyright);
    ASSERT_FALSE(paragraphs.empty());
    EXPECT_EQ(paragraphs[0].count("Format"), 1u) << copyright;

    std::vector<const Paragraph*> file_paragraphs;
    for (const Paragraph& paragraph : paragraphs) {
        if (paragraph.count("Files") != 0) {
            file_paragraphs.push_back(&paragraph);
        }
    }
    ASSERT_EQ(file_paragraphs.size(), 1u) << copyright;
    const Paragraph& files_paragraph = *file_paragraphs[0];
    EXPECT_EQ(files_paragraph.at("Files"), std::vector<std::string>{"*"});
    ASSERT_EQ(files_paragraph.count("Copyright"), 1u);
    EXPECT_EQ(files_paragraph.at("Copyright"), std::vector<std::string>{holder});
    // A name alone: the text is in the standalone paragraph of that name.
    ASSERT_EQ(files_paragraph.count("License"), 1u);
    const std::vector<std::string>& named = files_paragraph.at("License");
    ASSERT_EQ(named, std::vector<std::string>{"Expat"});

    std::vector<std::string> texts;
    for (const Paragraph& paragraph : paragraphs) {
        const auto licence_field = paragraph.find("License");
        if (paragraph.count("Files") == 0 && licence_field != paragraph.end() &&
            licence_field->second[0] == named[0]) {
            std::string joined;
            for (std::size_t i = 1; i < licence_field->second.size(); ++i) {
                joined += (i > 1 ? "\n" : "") + licence_field->second[i];
            }
            texts.push_back(joined);
        }
    }
    ASSERT_EQ(texts.size(), 1u) << "standalone paragraphs named \"" << named[0] << "\"";
    EXPECT_EQ(texts[0], text);
}

// Why two packages that should be the same bytes are not: their listings, which show a mode,
// owner, time or size that differs, or "" when the bytes are the same.
std::string how_they_differ(const std::string& first, const std::string& second) {
    if (read_file(first) == read_file(second)) {
        return "";
    }
    std::string said = "the packages differ; the first lists\n";
    for (const std::string& line : contents_of(first)) {
        said += line + "\n";
    }
    said += "and the second\n";
    for (const std::string& line : contents_of(second)) {
        said += line + "\n";
    }
    return said;
}

// A second build that differs from the first in one way only; the two packages must be the same
// bytes. `prepare` runs on the directory the sources go into (which is also where the package
// lands) before they are copied there, and may change how the build runs and the source path.
struct Variant {
    const char* name;
    std::function<void(const TempDir& top, std::string& dir, RunOptions& how)> prepare;
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

class SameBytes : public testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        const std::string missing = missing_package_tools();
        if (!missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ::unsetenv("SOURCE_DATE_EPOCH");
    }
    TempDir top_;
};

// Builds the sources copied into `dir`/quadspray, under `how`, and keeps the package as `kept`.
// Gives every file and directory in `dir` the mode a checkout or an unpacking tar made at
// `umask` gives it, as a packager at that umask has the sources: 0777 or 0666 less the umask.
void as_made_at(const std::string& dir, mode_t umask) {
    namespace fs = std::filesystem;
    ASSERT_EQ(::chmod(dir.c_str(), 0777 & ~umask), 0) << dir;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.is_symlink()) {
            continue;
        }
        const bool searchable = entry.is_directory() || (mode_of(entry.path()) & S_IXUSR) != 0;
        const mode_t mode = (searchable ? 0777 : 0666) & ~umask;
        ASSERT_EQ(::chmod(entry.path().c_str(), mode), 0) << entry.path();
    }
}

void build_and_keep(const std::string& dir, const RunOptions& how, const std::string& kept) {
    copy_sources(dir + "/quadspray");
    as_made_at(dir + "/quadspray", how.umask);
    const Built built = build_package(dir + "/quadspray", how);
    ASSERT_FALSE(built.deb.empty());
    ASSERT_EQ(::rename(built.deb.c_str(), kept.c_str()), 0) << kept;
}

TEST_P(SameBytes, AsTheFirstBuild) {
    const Variant& variant = GetParam();
    RunOptions first;
    first.environment = {"HOME=" + top_.path()};
    // The first build at the path the second takes unless it says otherwise, so that the path
    // is all that differs from one variant, and nothing else does.
    std::string dir = top_ / "build";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    build_and_keep(dir, first, top_ / "first.deb");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);

    RunOptions second = first;
    variant.prepare(top_, dir, second);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    build_and_keep(dir, second, top_ / "second.deb");
    if (HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(how_they_differ(top_ / "first.deb", top_ / "second.deb"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Package, SameBytes,
    testing::Values(
        // Without spaces: dpkg-buildflags maps only such a build path out of the binary.
        Variant{"InAnotherBuildPath",
                [](const TempDir& top, std::string& dir, RunOptions&) {
                    dir = top / "elsewhere/and-deeper";
                    std::filesystem::create_directories(dir);
                }},
        Variant{"AtUmask002",
                [](const TempDir&, std::string&, RunOptions& how) { how.umask = 002; }},
        Variant{"AtUmask077",
                [](const TempDir&, std::string&, RunOptions& how) { how.umask = 077; }},
        // New files under a default ACL take their modes from it, whatever the umask.
        Variant{"UnderAnInheritedDefaultAcl",
                [](const TempDir&, std::string& dir, RunOptions&) {
                    if (find_program("setfacl").empty() || ::getpwnam("nobody") == nullptr) {
                        GTEST_SKIP() << "setfacl is not installed (Debian package acl), or there "
                                        "is no user nobody";
                    }
                    const RunResult acl = run_program(find_program("setfacl"),
                                                      {"-d", "-m", "u:nobody:rwx", dir}, "/");
                    ASSERT_EQ(acl.exit_status, 0) << acl.err;
                }}),
    RowName());

// Runs git with no configuration but ours, in `dir`; fails the test when git fails.
void git(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-c", "user.name=quadspray tests",
                                    "-c", "user.email=tests@example.org",
                                    "-c", "commit.gpgsign=false"};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    options.environment = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"};
    const RunResult run = run_program(find_program("git"), all, dir, options);
    EXPECT_EQ(run.exit_status, 0) << "git " << testing::PrintToString(args) << ": " << run.err;
}

// A release tarball, as the guide makes one with git archive, and a clone checked out at the
// same commit differ in their file times and in .git; the packages must not. The commit is of a
// repository of the test's own, made from the working tree, so that it holds what is tested.
TEST(Package, FromAReleaseTarballIsTheSameBytesAsFromACheckout) {
    const std::string missing = missing_package_tools();
    if (!missing.empty()) {
        GTEST_SKIP() << missing;
    }
    if (find_program("git").empty() || find_program("tar").empty()) {
        GTEST_SKIP() << "git or tar is not installed (Debian packages git and tar)";
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempDir top;
    const std::string repository = top / "repository";
    copy_sources(repository);
    git(repository, {"init", "-q"});
    git(repository, {"add", "-A"});
    git(repository, {"commit", "-q", "-m", "the release"});
    git(repository, {"archive", "--prefix=quadspray/", "-o", top / "release.tar", "HEAD"});
    ASSERT_FALSE(testing::Test::HasFailure());

    const std::string dir = top / "build";
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    git(dir, {"clone", "-q", repository, "quadspray"});
    ASSERT_FALSE(testing::Test::HasFailure());
    const Built checkout = build_package(dir + "/quadspray");
    ASSERT_FALSE(checkout.deb.empty());
    ASSERT_EQ(::rename(checkout.deb.c_str(), (top / "checkout.deb").c_str()), 0);
    std::filesystem::remove_all(dir);

    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    const RunResult untar =
        run_program(find_program("tar"), {"-C", dir, "-xf", top / "release.tar"}, "/");
    ASSERT_EQ(untar.exit_status, 0) << untar.err;
    const Built tarball = build_package(dir + "/quadspray");
    ASSERT_FALSE(tarball.deb.empty());
    EXPECT_EQ(how_they_differ(top / "checkout.deb", tarball.deb), "");
}

} // namespace
} // namespace quadspray::test
