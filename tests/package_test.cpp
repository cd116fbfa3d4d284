// The Debian package that debian/ builds with dpkg-buildpackage, checked with Debian's own tools
// where they check it: reprotest for the same bytes under what it varies, hardening-check for the
// program's hardening, lintian for the package, its copyright file and the source package. What
// none of them covers is checked here: the package's files with their modes, owners and times,
// its control fields and documents, a nocheck build without the test suite, the copyright file
// against LICENSE, and the same bytes from a checkout in a path with a space at umask 077 and
// under an inherited default ACL as from a release tarball.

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

// The last `size` bytes of a long text, where a tool says what failed.
std::string end_of(const std::string& text, std::size_t size = 4000) {
    return text.substr(text.size() > size ? text.size() - size : 0);
}

std::string architecture() {
    return first_line(run_program(find_program("dpkg"), {"--print-architecture"}, "/").out);
}

// The first of `tools` ({program, Debian package}) that is not installed, named with its
// package, or "".
std::string missing(const std::vector<std::pair<const char*, const char*>>& tools) {
    for (const auto& [program, package] : tools) {
        if (find_program(program).empty()) {
            return std::string(program) + " is not installed (Debian package " + package + ")";
        }
    }
    return "";
}

// The tools every package test needs, or "" when they are all there.
std::string missing_package_tools() {
    const std::string tool =
        missing({{"dpkg-buildpackage", "dpkg-dev"}, {"dh", "debhelper"}, {"dpkg-deb", "dpkg"}});
    if (!tool.empty()) {
        return tool;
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
    std::string dbgsym; // the debug symbols' package
    std::string changes;
    std::string buildinfo;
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
    EXPECT_EQ(build.exit_status, 0) << end_of(log);
    const std::string parent = std::filesystem::path(source).parent_path().string();
    const std::string version_arch = "_" PROJECT_VERSION "_" + architecture();
    const std::string stem = parent + "/quadspray" + version_arch;
    Built built{stem + ".deb", parent + "/quadspray-dbgsym" + version_arch + ".deb",
                stem + ".changes", stem + ".buildinfo", log};
    EXPECT_TRUE(file_exists(built.deb)) << built.deb << end_of(log);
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

// The time of the newest entry of `changelog`, in seconds since the epoch.
std::time_t newest_entry(const std::string& changelog = PROJECT_SOURCE_DIR "/debian/changelog") {
    const std::string timestamp = first_line(
        run_program(find_program("dpkg-parsechangelog"), {"-l", changelog, "-S", "Timestamp"}, "/")
            .out);
    EXPECT_FALSE(timestamp.empty());
    return timestamp.empty() ? 0 : std::stoll(timestamp);
}

// Dates the newest entry of `changelog` at `seconds`: the date that ends its trailer line,
// " -- NAME <ADDRESS>  DATE".
void date_newest_entry(const std::string& changelog, std::time_t seconds) {
    char date[40];
    ASSERT_NE(
        std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", std::gmtime(&seconds)), 0u);
    std::string text = read_file(changelog);
    const std::string::size_type trailer = text.find("\n -- ");
    const std::string::size_type from = text.find(">  ", trailer);
    const std::string::size_type to = text.find('\n', from);
    ASSERT_TRUE(trailer != std::string::npos && from != std::string::npos && from < to)
        << "no trailer line in " << changelog;
    text.replace(from + 3, to - from - 3, date);
    write_file(changelog, text);
    EXPECT_EQ(newest_entry(changelog), seconds);
}

// Runs git with no configuration but ours, in `dir`, with `environment` added, at `umask`;
// fails the test when git fails.
void git(const std::string& dir, const std::vector<std::string>& args,
         const std::vector<std::string>& environment = {}, mode_t umask = 022) {
    std::vector<std::string> all = {"-c", "user.name=quadspray tests",
                                    "-c", "user.email=tests@example.org",
                                    "-c", "commit.gpgsign=false"};
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    options.umask = umask;
    options.environment = {"GIT_CONFIG_NOSYSTEM=1", "GIT_CONFIG_GLOBAL=/dev/null"};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    const RunResult run = run_program(find_program("git"), all, dir, options);
    EXPECT_EQ(run.exit_status, 0) << "git " << testing::PrintToString(args) << ": " << run.err;
}

// Unpacks the release tarball of `top` into `dir`/quadspray.
void unpack_release(const std::string& top, const std::string& dir) {
    const RunResult untar =
        run_program(find_program("tar"), {"-C", dir, "-xf", top + "/release.tar"}, "/");
    EXPECT_EQ(untar.exit_status, 0) << untar.err;
}

// A release of the working tree, as the guide makes one: a repository of the test's own in
// `top`/repository, whose one commit holds the sources, and that commit's tarball from git
// archive, `top`/release.tar, unpacked in `top`/release; returns the unpacked tree. The commit
// is dated a day before the newest changelog entry, as a release tarball made before its entry
// was written is, so that every file in the tarball is older than the entry: dpkg-deb alone
// gives the entry's time only to files newer than it.
std::string make_release(const std::string& top) {
    const std::string repository = top + "/repository";
    copy_sources(repository);
    const std::string before = "@" + std::to_string(newest_entry() - 24 * 60 * 60) + " +0000";
    git(repository, {"init", "-q"});
    git(repository, {"add", "-A"});
    git(repository, {"commit", "-q", "-m", "the release"},
        {"GIT_AUTHOR_DATE=" + before, "GIT_COMMITTER_DATE=" + before});
    git(repository, {"archive", "--prefix=quadspray/", "-o", top + "/release.tar", "HEAD"});
    const std::string release = top + "/release";
    EXPECT_EQ(::mkdir(release.c_str(), 0755), 0);
    unpack_release(top, release);
    return release + "/quadspray";
}

std::string missing_release_tools() {
    return missing({{"git", "git"}, {"tar", "tar"}});
}

// The first reason of `reasons` that is not "", or "".
std::string first_of(const std::vector<std::string>& reasons) {
    for (const std::string& reason : reasons) {
        if (!reason.empty()) {
            return reason;
        }
    }
    return "";
}

// What lintian says of the build: "" when it finds not a tag, the informational and pedantic
// ones included, and exits 0. As root it warns of that on standard error, which is no tag. The
// Standards-Version is Debian 12's, the oldest release the package is built on, which a later
// release's lintian calls out of date: that tag alone, of that version alone, is no fault.
std::string lintian_says(const std::string& changes_or_dsc) {
    // lintian leaves scratch files behind in its TMPDIR: a directory of its own, removed here.
    // Its perl says on standard error when the locale it is given is not installed, which is
    // no tag: it is given one that always is.
    TempDir scratch;
    RunOptions options;
    options.environment = {"TMPDIR=" + scratch.path(), "LC_ALL=C.UTF-8"};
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

// What hardening-check finds missing in `binary`, with `skips` for what it is not to look for:
// "" when it finds all the rest. It never asks for fortified calls (--nofortify): the program's
// one call that fortify could check, memcpy, has a size the compiler cannot bound, so there is
// no checked call to find, whatever the flags. Nor for control-flow marking (--nocfprotection):
// Debian 12's start files, crt1.o and crti.o, carry none, and the linker marks a program only
// when every object it links is marked. Nor for AArch64's branch protection, which Debian 13's
// hardening-check asks of a program for any machine, and Debian 12's does not know of.
std::string hardening_missing(const std::string& binary, const std::vector<std::string>& skips) {
    std::vector<std::string> args = {"--nofortify", "--nocfprotection"};
    RunOptions options;
    options.environment = {"LC_ALL=C"};
    if (run_program(find_program("hardening-check"), {"--help"}, "/", options)
            .out.find("--nobranchprotection") != std::string::npos) {
        args.push_back("--nobranchprotection");
    }
    args.insert(args.end(), skips.begin(), skips.end());
    args.push_back(binary);
    const RunResult check = run_program(find_program("hardening-check"), args, "/", options);
    return check.exit_status == 0 ? "" : check.out + check.err;
}

// The program the tests build has Debian's hardening from CMakeLists.txt alone: the stack
// protector, full RELRO and binding at start. Position independence is the compiler's default
// on Debian, not the build's, so it is not asked of it.
TEST(Hardening, OfTheProgramTheTestsBuild) {
    if (const std::string why_not = missing({{"hardening-check", "devscripts"}});
        !why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    EXPECT_EQ(hardening_missing(PROJECT_BINARY_DIR "/quadspray", {"--nopie"}), "");
}

// The copyright file's format, and a text for the licence it names, are lintian's to check;
// what no tool can know is that the holder and the text are LICENSE's: a title, "Copyright (c)
// YEAR HOLDER" on a line of its own, a blank line, the text; in the copyright file the text is
// the Expat paragraph's, each line indented by a space and a blank line written " .".
void expect_the_licence_of(const std::string& copyright) {
    const std::string licence = read_file(PROJECT_SOURCE_DIR "/LICENSE");
    const std::string mark = "\nCopyright (c) ";
    const std::string::size_type holder_at = licence.find(mark);
    ASSERT_NE(holder_at, std::string::npos);
    const std::string::size_type holder_end = licence.find('\n', holder_at + 1);
    ASSERT_EQ(licence.compare(holder_end, 2, "\n\n"), 0);
    const std::string holder =
        licence.substr(holder_at + mark.size(), holder_end - holder_at - mark.size());
    std::string text;
    for (const std::string& line : lines_of(licence.substr(holder_end + 2))) {
        text += line.empty() ? " .\n" : " " + line + "\n";
    }
    while (text.size() >= 3 && text.compare(text.size() - 3, 3, " .\n") == 0) {
        text.erase(text.size() - 3);
    }
    EXPECT_NE(copyright.find("\nCopyright: " + holder + "\n"), std::string::npos)
        << "no Copyright field of LICENSE's holder, " << holder << ", in\n"
        << copyright;
    EXPECT_NE(copyright.find("\nLicense: Expat\n" + text), std::string::npos)
        << "no Expat paragraph with LICENSE's text in\n"
        << copyright;
}

// The package built from a release tarball whose files are all older than the newest changelog
// entry, in a path of plain characters, under nocheck: every file and directory with its mode,
// owner and time, and nothing else (the page and the changelog gzipped, each the sources' own,
// the time the newest entry's); its control fields; no test suite built and no libgtest-dev
// among what the build needs; hardening-check's and lintian's verdicts, on the package and its
// copyright file; and that copyright file against LICENSE. One build for all of them.
TEST(Package, FromAReleaseTarballHoldsItsFilesFieldsAndHardening) {
    if (const std::string why_not =
            first_of({missing_package_tools(), missing_release_tools(),
                      missing({{"lintian", "lintian"}, {"hardening-check", "devscripts"}})});
        !why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempDir top;
    const std::string release = make_release(top.path());
    ASSERT_FALSE(HasFailure());
    // Its newest entry dated a day ahead, as a release's may be, so that the files the build
    // itself makes, which the kernel dates as it makes them, are older than the entry as well.
    const std::string release_changelog = release + "/debian/changelog";
    ASSERT_NO_FATAL_FAILURE(
        date_newest_entry(release_changelog, std::time(nullptr) + 24 * 60 * 60));
    const Built built = build_package(release);
    ASSERT_FALSE(built.deb.empty());

    {
        SCOPED_TRACE("the files");
        const std::time_t seconds = newest_entry(release_changelog);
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
        for (const std::string& line : contents_of(built.deb)) {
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
        // The debug symbols' package too: its files, the build's own, take the entry's time.
        const std::vector<std::string> debug_symbols = contents_of(built.dbgsym);
        EXPECT_FALSE(debug_symbols.empty()) << built.dbgsym << " lists no files";
        for (const std::string& line : debug_symbols) {
            EXPECT_NE(line.find(std::string(" ") + when + " ./"), std::string::npos)
                << "not of " << when << ": " << line;
        }
    }

    TempDir files;
    unpack(built.deb, files.path());
    {
        SCOPED_TRACE("the documents");
        EXPECT_EQ(read_file(files / "usr/share/doc/quadspray/changelog.gz").substr(0, 2),
                  "\x1f\x8b");
        const RunResult page = run_program(
            find_program("gzip"), {"-dc", files / "usr/share/man/man1/quadspray.1.gz"}, "/");
        EXPECT_TRUE(page.out == read_file(PROJECT_SOURCE_DIR "/man/quadspray.1"))
            << "the packaged page is not man/quadspray.1";
        const RunResult changelog = run_program(
            find_program("gzip"), {"-dc", files / "usr/share/doc/quadspray/changelog.gz"}, "/");
        EXPECT_TRUE(changelog.out == read_file(release_changelog))
            << "the packaged changelog is not debian/changelog";
        expect_the_licence_of(read_file(files / "usr/share/doc/quadspray/copyright"));
    }

    {
        SCOPED_TRACE("the control fields");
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
            EXPECT_EQ(field_of(built.deb, f.field), f.value) << f.field;
        }
        // Worked out from the binary, which links the C library and nothing else.
        const std::string depends = field_of(built.deb, "Depends");
        EXPECT_EQ(depends.rfind("libc6 (>= ", 0), 0u) << depends;
        EXPECT_EQ(depends.find(','), std::string::npos) << depends;
    }

    {
        // Under nocheck not an object of the suite is built, and libgtest-dev is not among what
        // the build needs: Installed-Build-Depends, one package a line, " NAME (= VERSION),", is
        // what the Build-Depends of the build's profiles take, with build-essential.
        SCOPED_TRACE("under nocheck");
        EXPECT_EQ(built.log.find("tests/CMakeFiles/"), std::string::npos)
            << "the nocheck build built the test suite";
        const std::string buildinfo = read_file(built.buildinfo);
        EXPECT_NE(buildinfo.find("\nInstalled-Build-Depends:\n"), std::string::npos) << buildinfo;
        EXPECT_EQ(buildinfo.find("\n libgtest-dev "), std::string::npos)
            << "the nocheck build needs libgtest-dev:\n"
            << buildinfo;
    }

    {
        // Not a tag at all, of the package, its dbgsym package and the .changes, the
        // informational and pedantic ones included; and everything hardening-check looks for.
        SCOPED_TRACE("Debian's checks");
        EXPECT_EQ(lintian_says(built.changes), "");
        EXPECT_EQ(hardening_missing(files / "usr/bin/quadspray", {}), "");
    }
}

// Why two packages that should be the same bytes are not: their listings, which show a mode,
// owner, time or size that differs, or "" when the bytes are the same.
std::string how_they_differ(const std::string& first, const std::string& second) {
    if (read_file(first) == read_file(second)) {
        return "";
    }
    std::string said = "the packages differ; " + first + " lists\n";
    for (const std::string& line : contents_of(first)) {
        said += line + "\n";
    }
    said += "and " + second + "\n";
    for (const std::string& line : contents_of(second)) {
        said += line + "\n";
    }
    return said;
}

// A path that reprotest can work in: its virtual server's protocol splits words at white space,
// and it writes paths into shell scripts between double quotes.
std::string why_reprotest_cannot_work_in(const std::string& path) {
    if (path.find_first_of(" \t\n\"$`\\") == std::string::npos) {
        return "";
    }
    return "reprotest cannot build in " + path +
           ", which has white space, '\"', '$', '`' or '\\': set TMPDIR to a directory without";
}

// reprotest builds the package twice from a copy of the sources, the second build with every
// variation it can make as a normal user with its null virtual server: another build path,
// umask (0002), time (faketime, far ahead), locale, environment, HOME, time zone, PATH, number
// of CPUs, kernel personality (setarch), address space randomisation, host and domain name (a
// user and UTS namespace). It needs root for another user and group, and a FUSE mount for
// another order of directory entries, so varies neither. The two builds must give the same
// bytes, the debug symbols' package included.
TEST(Package, SameBytesUnderReprotestsVariations) {
    if (const std::string why_not =
            first_of({missing_package_tools(), missing({{"reprotest", "reprotest"},
                                                        {"faketime", "faketime"},
                                                        {"unshare", "util-linux"}})});
        !why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempDir top;
    if (const std::string why_not = why_reprotest_cannot_work_in(top.path()); !why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    // The host name is varied in a user namespace of its own.
    if (run_program(find_program("unshare"), {"--user", "--map-root-user", "--uts", "true"}, "/")
            .exit_status != 0) {
        GTEST_SKIP() << "the kernel gives this process no user namespace (as in a chroot), in "
                        "which reprotest varies the host name: run the tests outside a chroot";
    }
    copy_sources(top / "quadspray");
    ASSERT_EQ(::mkdir((top / "tmp").c_str(), 0700), 0);
    RunOptions options;
    options.wall_seconds = 600;
    options.file_size_limit = 1ull << 30;
    options.environment = {"TMPDIR=" + (top / "tmp"), "DEB_BUILD_OPTIONS=nocheck"};
    const RunResult reprotest =
        run_program(find_program("reprotest"),
                    {"--variations=+all,-user_group,-fileordering",
                     // A fixed far time, where reprotest would otherwise, at random, keep today's
                     // now and then.
                     "--vary=time.faketimes=+400days", "--store-dir=" + (top / "store"),
                     "--no-diffoscope", "-c", "dpkg-buildpackage -us -uc -b -Pnocheck",
                     top / "quadspray", "../*.deb", "--", "null"},
                    top.path(), options);
    const std::string log = reprotest.out + reprotest.err;
    EXPECT_EQ(reprotest.exit_status, 0) << end_of(log);
    if (reprotest.exit_status == 1) {
        const std::string deb = "/quadspray_" PROJECT_VERSION "_" + architecture() + ".deb";
        EXPECT_EQ(how_they_differ(top / "store/control" + deb, top / "store/experiment-1" + deb),
                  "");
    }
}

// A second build that differs from the first, the release tarball's, in ways reprotest cannot
// vary; the two packages must be the same bytes. `prepare` makes the sources of the second build
// in `top` from the release there, sets how the build runs, and gives the source tree; `needs`
// is the program it runs beside git and tar, and its Debian package.
struct Variant {
    const char* name;
    std::pair<const char*, const char*> needs;
    std::function<std::string(const TempDir& top, RunOptions& how)> prepare;
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

class SameBytes : public testing::TestWithParam<Variant> {};

TEST_P(SameBytes, AsFromTheReleaseTarball) {
    if (const std::string why_not = first_of(
            {missing_package_tools(), missing_release_tools(), missing({GetParam().needs})});
        !why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    ::unsetenv("SOURCE_DATE_EPOCH");
    TempDir top;
    const std::string unpacked = make_release(top.path());
    ASSERT_FALSE(HasFailure());
    const Built release = build_package(unpacked);
    ASSERT_FALSE(release.deb.empty());

    RunOptions how;
    const std::string source = GetParam().prepare(top, how);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const Built second = build_package(source, how);
    ASSERT_FALSE(second.deb.empty());
    EXPECT_EQ(how_they_differ(release.deb, second.deb), "");
}

INSTANTIATE_TEST_SUITE_P(
    Package, SameBytes,
    testing::Values(
        // A clone holds .git, and its files are as new as the clone, newer than the changelog
        // entry; made and built at umask 077, its files are the user's alone. dpkg-buildflags
        // maps out of the binaries only a build path without a space; the build itself maps
        // this one.
        Variant{"FromACheckoutInAPathWithASpaceAtUmask077",
                {"git", "git"},
                [](const TempDir& top, RunOptions& how) {
                    how.umask = 077;
                    const std::string dir = top / "a checkout";
                    EXPECT_EQ(::mkdir(dir.c_str(), 0700), 0);
                    git(dir, {"clone", "-q", top / "repository", "quadspray"}, {}, how.umask);
                    return dir + "/quadspray";
                }},
        // New files under a default ACL take their modes from it, whatever the umask.
        Variant{"UnderAnInheritedDefaultAcl",
                {"setfacl", "acl"},
                [](const TempDir& top, RunOptions&) {
                    const std::string dir = top / "acl";
                    EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0);
                    const RunResult acl = run_program(
                        find_program("setfacl"),
                        {"-d", "-m", "u:" + std::to_string(::geteuid()) + ":rwx", dir}, "/");
                    EXPECT_EQ(acl.exit_status, 0) << acl.err;
                    unpack_release(top.path(), dir);
                    return dir + "/quadspray";
                }}),
    RowName());

// One changelog: debian/changelog, which Debian's tools read and lintian wants a file, and
// CHANGELOG a link to it for readers of the sources. A CHANGELOG that is a file of its own, as
// `sed -i` leaves one, would be a second copy that the package no longer shows.
TEST(Package, HasOneChangelogThatCHANGELOGLinksTo) {
    EXPECT_TRUE(S_ISREG(mode_of(PROJECT_SOURCE_DIR "/debian/changelog")));
    ASSERT_TRUE(S_ISLNK(mode_of(PROJECT_SOURCE_DIR "/CHANGELOG")));
    EXPECT_EQ(std::filesystem::read_symlink(PROJECT_SOURCE_DIR "/CHANGELOG"), "debian/changelog");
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

} // namespace
} // namespace quadspray::test
