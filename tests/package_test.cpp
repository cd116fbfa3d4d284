// The Debian package: its files and fields, lintian's verdict, the same modes whatever the umask
// and whoever packs it, where its file times come from, the maintainer as given, the copyright
// file against LICENSE, the hardening in the binary, and the same bytes from a checkout and a
// tarball.

#include "tests/support/build_program.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <pwd.h>
#include <sstream>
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

// Runs cpack on a configured build tree, into `out`; the package is then package_in(out).
RunResult run_cpack(const std::string& build_dir, const std::string& out,
                    const RunOptions& options = RunOptions(),
                    const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {
        "--config", build_dir + "/CPackConfig.cmake", "-G", "DEB", "-B", out};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(CPACK_COMMAND, args, out, options);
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

// A member of the package's outer ar archive, as its header gives it.
struct ArMember {
    std::string name;
    std::string mode; // octal, as written
    long long mtime;
};

// The header's field at [from, from + size), without its padding.
std::string ar_field(const std::string& header, std::size_t from, std::size_t size) {
    const std::string field = header.substr(from, size);
    return field.substr(0, field.find_last_not_of(' ') + 1);
}

long long decimal(const std::string& digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoll(digits);
}

// The members of an ar archive in order; none when `bytes` is not one, whole and well formed.
std::vector<ArMember> ar_members(const std::string& bytes) {
    constexpr std::size_t kHeader = 60;
    if (bytes.compare(0, 8, "!<arch>\n") != 0) {
        return {};
    }
    std::vector<ArMember> members;
    std::size_t at = 8;
    while (at < bytes.size()) {
        if (bytes.size() - at < kHeader || bytes.compare(at + 58, 2, "`\n") != 0) {
            return {};
        }
        const std::string header = bytes.substr(at, kHeader);
        const long long size = decimal(ar_field(header, 48, 10));
        const long long mtime = decimal(ar_field(header, 16, 12));
        if (size < 0 || mtime < 0) {
            return {};
        }
        members.push_back({ar_field(header, 0, 16), ar_field(header, 40, 8), mtime});
        // Each member starts on an even offset.
        at += kHeader + static_cast<std::size_t>(size) + static_cast<std::size_t>(size % 2);
    }
    return at == bytes.size() ? members : std::vector<ArMember>();
}

// Whether a line of the listing ends in `path`.
bool lists(const std::vector<std::string>& contents, const std::string& path) {
    return std::any_of(contents.begin(), contents.end(), [&](const std::string& line) {
        return line.size() >= path.size() &&
               line.compare(line.size() - path.size(), path.size(), path) == 0;
    });
}

// What lintian says of the package: "" when it finds not a tag, the informational and pedantic
// ones included, and exits 0.
std::string lintian_says(const std::string& deb) {
    // lintian leaves scratch files behind in its TMPDIR: a directory of its own, removed here.
    TempDir scratch;
    RunOptions options;
    options.environment = {"TMPDIR=" + scratch.path()};
    const RunResult check = run_program(
        find_program("lintian"),
        {"--display-info", "--pedantic", "--fail-on", "error,warning,info,pedantic", deb}, "/",
        options);
    return check.exit_status == 0
               ? check.out
               : check.out + "exit status " + std::to_string(check.exit_status) + ": " + check.err;
}

// What the README promises of the binary and readelf can see, each missing one named: the stack
// protector's check, and full RELRO (the RELRO segment, with every symbol bound at start so that
// the loader can make the segment read-only before the program runs).
std::vector<std::string> hardening_missing(const std::string& binary) {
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
    if (std::none_of(dynamic.begin(), dynamic.end(), [](const std::string& line) {
            const auto has = [&](const char* part) { return line.find(part) != std::string::npos; };
            return has("(BIND_NOW)") || (has("(FLAGS)") && has(" BIND_NOW")) ||
                   (has("(FLAGS_1)") && has(" NOW"));
        })) {
        missing.push_back("binding at start: no BIND_NOW, nor NOW in FLAGS_1");
    }
    return missing;
}

TEST(Hardening, OfTheProgramTheTestsBuild) {
    if (find_program("readelf").empty()) {
        GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
    }
    EXPECT_EQ(hardening_missing(PROJECT_BINARY_DIR "/quadspray"), std::vector<std::string>());
}

class DebianPackage : public testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file", "setfacl"}) {
            if (find_program(tool).empty()) {
                GTEST_SKIP() << tool
                             << " is not installed (Debian packages dpkg-dev, file and acl)";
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
    } fields[] = {
        {"Package", "quadspray"},
        {"Version", PROJECT_VERSION},
        {"Architecture", architecture()},
        {"Section", "graphics"},
        {"Maintainer", "quadspray developers <quadspray@example.org>"},
        {"Description",
         "writes a scene file of N random quads\n"
         " quadspray N writes mess.an8, a scene in the .an8 scene text format: a fixed\n"
         " header and one mesh of 4N random integer points and N four-sided faces, each\n"
         " face with four points of its own. The generator is seeded with N, so the same\n"
         " N gives the same file. For testing importers, viewers and renderers on scenes\n"
         " of any size."}};
    for (const auto& f : fields) {
        EXPECT_EQ(field_of(deb, f.field), f.value) << f.field;
    }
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
    for (const std::string& line : contents) {
        EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    }
}

// Not a tag at all, the informational and pedantic ones included: hardening (full RELRO,
// fortified calls), no .comment section, and the rest.
TEST_F(DebianPackage, PassesLintianWithoutAnyTag) {
    if (find_program("lintian").empty()) {
        GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
    }
    const std::string deb = make_package(PROJECT_BINARY_DIR, out_.path());
    ASSERT_FALSE(deb.empty());
    EXPECT_EQ(lintian_says(deb), "");
}

// lintian does not look for these, and a mistyped flag only makes the linker warn.
TEST_F(DebianPackage, ItsProgramIsHardened) {
    if (find_program("readelf").empty()) {
        GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
    }
    const std::string deb = make_package(PROJECT_BINARY_DIR, out_.path());
    ASSERT_FALSE(deb.empty());
    TempDir files;
    unpack(deb, files.path());
    EXPECT_EQ(hardening_missing(files / "usr/bin/quadspray"), std::vector<std::string>());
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
TEST_F(DebianPackage, CopyrightFileHoldsTheLicenceItNames) {
    // LICENSE: a title, "Copyright (c) HOLDER" on a line of its own, a blank line, the text.
    const std::string licence = read_file(std::string(PROJECT_SOURCE_DIR) + "/LICENSE");
    const std::string mark = "\nCopyright (c) ";
    const std::string::size_type holder_at = licence.find(mark);
    ASSERT_NE(holder_at, std::string::npos);
    const std::string::size_type holder_end = licence.find('\n', holder_at + 1);
    ASSERT_EQ(licence.compare(holder_end, 2, "\n\n"), 0);
    const std::string holder =
        licence.substr(holder_at + mark.size(), holder_end - holder_at - mark.size());
    const std::string text =
        licence.substr(holder_end + 2, licence.find_last_not_of('\n') - holder_end - 1);

    const std::string deb = make_package(PROJECT_BINARY_DIR, out_.path());
    ASSERT_FALSE(deb.empty());
    TempDir files;
    unpack(deb, files.path());
    const std::vector<Paragraph> paragraphs =
        paragraphs_of(read_file(files / "usr/share/doc/quadspray/copyright"));

    std::vector<const Paragraph*> file_paragraphs;
    for (const Paragraph& paragraph : paragraphs) {
        if (paragraph.count("Files") != 0) {
            file_paragraphs.push_back(&paragraph);
        }
    }
    ASSERT_EQ(file_paragraphs.size(), 1u) << read_file(files / "usr/share/doc/quadspray/copyright");
    const Paragraph& files_paragraph = *file_paragraphs[0];
    EXPECT_EQ(files_paragraph.at("Files"), std::vector<std::string>{"*"});
    ASSERT_EQ(files_paragraph.count("Copyright"), 1u);
    EXPECT_EQ(files_paragraph.at("Copyright"), std::vector<std::string>{holder});
    // A name alone: the text is in the standalone paragraph of that name.
    ASSERT_EQ(files_paragraph.count("License"), 1u);
    const std::vector<std::string>& named = files_paragraph.at("License");
    ASSERT_EQ(named.size(), 1u) << testing::PrintToString(named);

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

// Copies the sources as a release tarball has them: no .git, and file times of their own.
void copy_sources(const std::string& to) {
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::directory_iterator(PROJECT_SOURCE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name != ".git" && name != "build") {
            fs::copy(entry.path(), fs::path(to) / name, fs::copy_options::recursive);
        }
    }
}

// Gives `dir` and everything in it to `user`.
void give_to(const std::string& dir, const passwd& user) {
    namespace fs = std::filesystem;
    ASSERT_EQ(::lchown(dir.c_str(), user.pw_uid, user.pw_gid), 0) << dir;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), user.pw_uid, user.pw_gid), 0) << entry.path();
    }
}

// The modes in the package, those of the ar members that cpack writes from files of its own
// included, are the package's: under any umask, and packed by a normal user as well as by root,
// it is the same bytes, which dpkg-deb reads and lintian passes.
TEST_F(DebianPackage, NeitherTheUmaskNorTheUserChangesIt) {
    if (find_program("lintian").empty()) {
        GTEST_SKIP() << "lintian is not installed (Debian package lintian)";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "packing as another user needs root and the user nobody";
    }
    // A tree of nobody's own, from sources nobody can read wherever the checkout is. nobody packs
    // first: root's packing leaves files in the tree that nobody could not replace.
    TempDir build;
    ASSERT_EQ(::mkdir((build / "sources").c_str(), 0755), 0);
    copy_sources(build / "sources");
    give_to(build.path(), *nobody);
    RunOptions as_nobody;
    as_nobody.as_nobody = true;
    ASSERT_TRUE(build_program(build / "sources", build / "tree", {}, as_nobody));

    const struct {
        mode_t umask;
        bool as_nobody;
    } packers[] = {{077, true}, {002, false}, {022, false}, {077, false}};
    std::string first;
    for (const auto& packer : packers) {
        SCOPED_TRACE(testing::Message() << (packer.as_nobody ? "nobody" : "root") << " at umask 0"
                                        << std::oct << packer.umask);
        TempDir out;
        RunOptions options;
        options.umask = packer.umask;
        options.as_nobody = packer.as_nobody;
        if (packer.as_nobody) {
            give_to(out.path(), *nobody);
        }
        const std::string deb = make_package(build / "tree", out.path(), options);
        ASSERT_FALSE(deb.empty());
        const std::string bytes = read_file(deb);

        const std::vector<ArMember> members = ar_members(bytes);
        ASSERT_EQ(members.size(), 3u) << "not an ar archive of three members";
        const char* names[] = {"debian-binary", "control.tar.gz", "data.tar.gz"};
        for (std::size_t i = 0; i < members.size(); ++i) {
            EXPECT_EQ(members[i].name, names[i]);
            EXPECT_EQ(members[i].mode, "100644") << members[i].name;
        }
        const RunResult info = run_program(find_program("dpkg-deb"), {"--info", deb}, "/");
        EXPECT_EQ(info.exit_status, 0) << info.err;
        for (const std::string& line : contents_of(deb)) {
            const char* mode = line[0] == 'd'                         ? "drwxr-xr-x"
                               : lists({line}, "./usr/bin/quadspray") ? "-rwxr-xr-x"
                                                                      : "-rw-r--r--";
            EXPECT_EQ(line.substr(0, 10), mode) << line;
        }
        if (first.empty()) {
            first = bytes;
            EXPECT_EQ(lintian_says(deb), "");
        } else {
            EXPECT_TRUE(bytes == first) << "the package differs from the first";
        }
    }
}

// Where the work directory cannot have a default ACL (a file system without them), the modes
// would follow the umask after all: no package then, and the reason given.
TEST_F(DebianPackage, NoPackageWhereTheUmaskCannotBeKeptOut) {
    TempDir tools;
    write_file(tools / "setfacl",
               "#!/bin/sh\necho \"setfacl: $4: Operation not supported\" >&2\nexit 1\n");
    ASSERT_EQ(::chmod((tools / "setfacl").c_str(), 0755), 0);
    const RunResult pack = run_cpack(PROJECT_BINARY_DIR, out_.path(), RunOptions(),
                                     {"-D", "QUADSPRAY_SETFACL=" + tools / "setfacl"});
    EXPECT_NE(pack.exit_status, 0);
    // CMake wraps the message at spaces.
    std::istringstream words(pack.err);
    std::string said;
    for (std::string word; words >> word;) {
        said += " " + word;
    }
    EXPECT_NE(said.find(" a default ACL, without which the package's modes would follow the umask:"
                        " setfacl: "),
              std::string::npos)
        << pack.err;
    EXPECT_NE(said.find(": Operation not supported"), std::string::npos) << pack.err;
    EXPECT_FALSE(file_exists(package_in(out_.path())));
}

// SOURCE_DATE_EPOCH, where set, is every file time in the package: the tar entries' as dpkg-deb
// lists them, to the minute, and the ar members' to the second. 0 and the largest time the
// package holds are accepted, and leading zeros, however many, do not make the number octal.
TEST_F(DebianPackage, FileTimesComeFromSourceDateEpochWhenGiven) {
    const struct {
        const char* epoch;
        long long seconds;
        const char* listed;
    } cases[] = {{"0", 0, " 1970-01-01 00:00 "},
                 {"000", 0, " 1970-01-01 00:00 "},
                 {"01000000000", 1000000000, " 2001-09-09 01:46 "},
                 {"0000000000001000000000", 1000000000, " 2001-09-09 01:46 "},
                 {"8589934591", 8589934591, " 2242-03-16 12:56 "},
                 {"008589934591", 8589934591, " 2242-03-16 12:56 "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH '") + c.epoch + "'");
        TempDir out;
        RunOptions options;
        options.environment = {std::string("SOURCE_DATE_EPOCH=") + c.epoch};
        const std::string deb = make_package(PROJECT_BINARY_DIR, out.path(), options);
        ASSERT_FALSE(deb.empty());
        const std::vector<std::string> contents = contents_of(deb);
        EXPECT_TRUE(lists(contents, "./usr/bin/quadspray"));
        for (const std::string& line : contents) {
            EXPECT_NE(line.find(c.listed), std::string::npos) << line;
        }
        const std::vector<ArMember> members = ar_members(read_file(deb));
        EXPECT_EQ(members.size(), 3u);
        for (const ArMember& member : members) {
            EXPECT_EQ(member.mtime, c.seconds) << member.name;
        }
    }
}

// A SOURCE_DATE_EPOCH the package cannot hold as it stands stops the packaging, naming it.
TEST_F(DebianPackage, MalformedSourceDateEpochIsRefused) {
    for (const char* epoch : {"abc", "1e9", "100x", " 5", "5 ", "-5", "+5", "8589934592",
                              "008589934592", "99999999999999999999"}) {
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

// What the packager names as the maintainer reaches the package as given: quotes, backslashes,
// ${...}, and ";" or "\;" anywhere, alone or doubled. What cannot be one line of a control file,
// or what CPack would take for no maintainer at all, is refused when configuring.
TEST_F(DebianPackage, MaintainerReachesThePackageAsGiven) {
    TempDir build;
    const std::string tree = build / "tree";
    ASSERT_TRUE(build_program(PROJECT_SOURCE_DIR, tree));
    const auto configure = [&](const std::string& maintainer) {
        return run_program(CMAKE_COMMAND, {"-DQUADSPRAY_MAINTAINER=" + maintainer, tree},
                           build.path());
    };

    for (const char* kept :
         {"The \"build\" team's desk \\ ${CMAKE_COMMAND} $ENV{HOME} ; <desk@example.org>", ";",
          ";;", ";Me <me@example.org>", "Me <me@example.org>;", "Me ;; You <us@example.org>",
          "Me \\; You <us@example.org>\\"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(kept)));
        const RunResult configured = configure(kept);
        ASSERT_EQ(configured.exit_status, 0) << configured.err;
        TempDir out;
        const std::string deb = make_package(tree, out.path());
        ASSERT_FALSE(deb.empty());
        EXPECT_EQ(field_of(deb, "Maintainer"), kept);
    }

    const std::string refusal = "QUADSPRAY_MAINTAINER must be one line";
    for (const char* refused :
         {"Me <me@example.org>\nEssential: yes", "Me\t<me@example.org>", "Me\r<me@example.org>",
          " Me <me@example.org>", "   ", "", "0", "Off", "no", "Me-NOTFOUND"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(refused)));
        const RunResult configured = configure(refused);
        EXPECT_NE(configured.exit_status, 0);
        EXPECT_NE(configured.err.find(refusal), std::string::npos) << configured.err;
    }
    // CMake drops spaces at the end of a -D value before the project sees it; from a cache
    // script, one reaches the check.
    write_file(build / "trailing.cmake",
               "set(QUADSPRAY_MAINTAINER \"Me <me@example.org> \" CACHE STRING \"\" FORCE)\n");
    const RunResult configured =
        run_program(CMAKE_COMMAND, {"-C", build / "trailing.cmake", tree}, build.path());
    EXPECT_NE(configured.exit_status, 0);
    EXPECT_NE(configured.err.find(refusal), std::string::npos) << configured.err;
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
