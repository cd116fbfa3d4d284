// tools/preview: a generated scene becomes a PNG of sensible size, an empty one the empty cube,
// any name is only a path, and a file that is not a quadspray scene, or a PNG it cannot write,
// is refused with a reason and a failure status, leaving nothing behind. A table's rows are tests
// of their own, named after the row, so that one runs alone and a failing row stops no other.

#include "tests/support/as_nobody.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/files.hpp"
#include "tests/support/find_program.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <ostream>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quadspray::test {
namespace {

const std::string kPreview = std::string(PROJECT_SOURCE_DIR) + "/tools/preview";
const std::string kShared = std::string(PROJECT_SOURCE_DIR) + "/shared";

std::uint32_t big_endian_at(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

bool is_png(const std::string& bytes) {
    return bytes.size() > 24 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n";
}

// The names in a directory.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    if (DIR* listing = ::opendir(dir.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        ::closedir(listing);
    } else {
        ADD_FAILURE() << "cannot list " << dir;
    }
    return names;
}

// `text` with each "{NAME}" of `values` replaced by its value: a row names the test's own
// directories, which exist only once the test runs.
std::string expand(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, value] : values) {
        for (std::size_t at = 0; (at = text.find(name, at)) != std::string::npos;
             at += value.size()) {
            text.replace(at, name.size(), value);
        }
    }
    return text;
}

// A row's words as the name of its test: "a face of two corners" is AFaceOfTwoCorners.
std::string identifier(const std::string& words) {
    std::string name;
    bool word_starts = true;
    for (const char c : words) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) == 0) {
            word_starts = true;
            continue;
        }
        name += word_starts ? static_cast<char>(std::toupper(byte)) : c;
        word_starts = false;
    }
    return name;
}

template <class Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
    return identifier(info.param.name);
}

// A row is shown by its name, not as the bytes of the struct.
template <class Row>
auto operator<<(std::ostream& out, const Row& row) -> decltype(out << row.name) {
    return out << row.name;
}

class Preview : public testing::Test {
protected:
    void SetUp() override {
        if (find_program("gnuplot").empty()) {
            GTEST_SKIP() << "gnuplot is not installed (Debian package gnuplot-nox)";
        }
        // The interpreter that tools/preview names on its first line.
        if (::access("/usr/bin/python3", X_OK) != 0) {
            GTEST_SKIP() << "/usr/bin/python3 is not installed (Debian package python3)";
        }
    }
    TempDir dir_;
};

// The fixture of a table whose rows are Row.
template <class Row>
class PreviewRows : public Preview, public testing::WithParamInterface<Row> {};

// A gnuplot of the test's own, first on PATH; returns the environment entry that puts it there.
std::string fake_gnuplot(const TempDir& bin, const std::string& script) {
    write_file(bin / "gnuplot", "#!/bin/sh\n" + script);
    EXPECT_EQ(::chmod((bin / "gnuplot").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// A gnuplot of the test's own that draws the smallest file the preview takes for a picture.
const std::string kDrawsATinyPng =
    "printf '\\211PNG\\r\\n\\032\\n%016dIEND\\256B`\\202' 0 > out.png\n";

// A scene without faces, for the tests that are not about the scene.
const std::string kEmptyScene = "header { } object { \"o\" mesh { points { } faces { } } }\n";

TEST_F(Preview, DrawsAGeneratedSceneToAPng) {
    ASSERT_EQ(run_quadspray({"40"}, dir_.path()).exit_status, 0);
    const RunResult result = run_program(kPreview, {}, dir_.path());
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "mess.png\n");

    const std::string png = read_file(dir_ / "mess.png");
    ASSERT_TRUE(is_png(png));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(big_endian_at(png, 16), 800u);
    EXPECT_EQ(big_endian_at(png, 20), 720u);
    // Forty filled quads make a busy picture; an empty plot compresses to far less.
    EXPECT_GT(png.size(), 40u * 1024);
    EXPECT_LT(png.size(), 2u * 1024 * 1024);
}

TEST_F(Preview, DrawsTheEmptyCubeForASceneWithoutFaces) {
    ASSERT_EQ(run_quadspray({"0"}, dir_.path()).exit_status, 0);
    const RunResult result = run_program(kPreview, {"mess.an8", "empty.png"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "empty.png\n");
    EXPECT_TRUE(is_png(read_file(dir_ / "empty.png")));
}

// Every argument is a path, whatever bytes it holds: none may reach gnuplot as code or as an
// operand it interprets, nor may the scratch directory's path. Each name gives its PNG under the
// expected name, and nothing else appears. A name cannot hold a slash, so the commands slipped
// into the names touch the file that $INJECTED names.
struct NameRow {
    const char* name;
    std::string scene;
    std::string png;
};

const NameRow kNames[] = {
    {"gnuplot commands between newlines", "q\nsystem \"touch $INJECTED\"\nx.an8",
     "q\nsystem \"touch $INJECTED\"\nx.png"},
    {"quotes of both kinds", "x'; system('touch $INJECTED'); y\" ^_@{}.an8",
     "x'; system('touch $INJECTED'); y\" ^_@{}.png"},
    {"a tab", "tab\there.an8", "tab\there.png"},
    {"an assignment", "a=b.an8", "a=b.png"},
    {"an option", "-v.an8", "-v.png"},
    {"a long option", "--help", "--help.png"},
    {"a dash", "-", "-.png"},
    {"an option without an extension", "-n", "-n.png"},
    {"backslashes", "back\\slash\\n.an8", "back\\slash\\n.png"},
    {"format directives", "%s%n%d.an8", "%s%n%d.png"},
    {"a command substitution", "$(touch $INJECTED).an8", "$(touch $INJECTED).png"},
    {"backquotes", "`touch $INJECTED`.an8", "`touch $INJECTED`.png"},
    {"UTF-8",
     "fa\xc3\xa7"
     "ade \xe2\x80\x94 \xe6\x97\xa5.an8",
     "fa\xc3\xa7"
     "ade \xe2\x80\x94 \xe6\x97\xa5.png"},
    {"bytes that are not UTF-8", "\xff\xfe\x01\x7f.an8", "\xff\xfe\x01\x7f.png"},
};

using AnyName = PreviewRows<NameRow>;

TEST_P(AnyName, IsOnlyAPath) {
    const NameRow& row = GetParam();
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    const std::string injected = dir_ / "injected";
    // The scratch directory comes from TMPDIR, which is no more trusted than a name.
    const std::string tmpdir = dir_ / "tmp'\"$(touch $INJECTED)\nx\\";
    ASSERT_EQ(::mkdir(tmpdir.c_str(), 0700), 0);
    RunOptions options;
    options.environment = {"TMPDIR=" + tmpdir, "INJECTED=" + injected};
    TempDir run_dir;
    write_file(run_dir / row.scene, read_file(dir_ / "mess.an8"));
    const RunResult result = run_program(kPreview, {row.scene}, run_dir.path(), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, row.png + "\n");
    EXPECT_TRUE(is_png(read_file(run_dir / row.png)));
    EXPECT_EQ(entries(run_dir.path()), (std::set<std::string>{row.scene, row.png}));
    EXPECT_EQ(entries(tmpdir), std::set<std::string>{}) << "the scratch directory was left";
    EXPECT_FALSE(file_exists(injected)) << "a name ran a command";
}

INSTANTIATE_TEST_SUITE_P(Preview, AnyName, testing::ValuesIn(kNames), row_name<NameRow>);

struct UnwritableRow {
    const char* name;
    std::string png; // "{dir}": the test's directory
    std::string reason;
};

const UnwritableRow kUnwritable[] = {
    {"a missing directory", "/nonexistent/dir/out.png", "No such file or directory"},
    {"a directory", "{dir}", "Is a directory"},
};

using UnwritablePng = PreviewRows<UnwritableRow>;

TEST_P(UnwritablePng, IsOneLineWithThePathAndTheReason) {
    const UnwritableRow& row = GetParam();
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    const std::string png = expand(row.png, {{"{dir}", dir_.path()}});
    const RunResult result = run_program(kPreview, {"mess.an8", png}, dir_.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "preview: cannot write " + png + ": " + row.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Preview, UnwritablePng, testing::ValuesIn(kUnwritable),
                         row_name<UnwritableRow>);

// Where a full disk is, and what the preview says of it; "{small}" is the small disk and "{dir}"
// the test's directory.
struct FullDiskRow {
    const char* name;
    std::string png;
    std::string tmpdir;
    std::string err;
};

// A PNG that cannot be written whole leaves the old one as it was, and no part of the new one,
// whether the disk is full where the PNG goes or where gnuplot draws it.
const FullDiskRow kFullDiskWithAnOldPng[] = {
    {"where the PNG goes", "{small}/old.png", "{dir}",
     "preview: cannot write {small}/old.png: No space left on device\n"},
    {"where gnuplot draws", "{dir}/old.png", "{small}",
     "preview: gnuplot wrote an incomplete picture into {small} (is it full?)\n"},
};

using FullDiskWithAnOldPng = PreviewRows<FullDiskRow>;

TEST_P(FullDiskWithAnOldPng, LeavesItWhole) {
    const FullDiskRow& row = GetParam();
    const SmallDisk disk(dir_ / "small", 256 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    const std::vector<std::pair<std::string, std::string>> places = {{"{small}", disk.path()},
                                                                     {"{dir}", dir_.path()}};
    // Leaves far less room than the new picture takes.
    write_file(disk / "filler", std::string(140 * 1024, 'f'));
    const std::string old_png = "\x89PNG\r\n\x1a\n" + std::string(100 * 1024, 'o');
    const std::string png = expand(row.png, places);
    ASSERT_EQ(run_quadspray({"40"}, dir_.path()).exit_status, 0);
    write_file(png, old_png);
    const std::set<std::string> before = entries(disk.path());
    RunOptions options;
    options.environment = {"TMPDIR=" + expand(row.tmpdir, places)};
    const RunResult result = run_program(kPreview, {"mess.an8", png}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expand(row.err, places));
    EXPECT_TRUE(read_file(png) == old_png) << "the old PNG was changed";
    EXPECT_EQ(entries(disk.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Preview, FullDiskWithAnOldPng, testing::ValuesIn(kFullDiskWithAnOldPng),
                         row_name<FullDiskRow>);

// A full disk says so whether it is where the PNG goes or where the scene's quads are put for
// gnuplot, and leaves no file behind where there was none.
struct FullDiskNewRow {
    const char* name;
    const char* faces;
    FullDiskRow where;
};

const FullDiskNewRow kFullDiskWithoutAnOldPng[] = {
    {"where the PNG goes",
     "40",
     {"", "{small}/new.png", "{dir}",
      "preview: cannot write {small}/new.png: No space left on device\n"}},
    {"where the quads go",
     "5000",
     {"", "{dir}/new.png", "{small}",
      "preview: cannot write the scratch files into {small}: No space left on device\n"}},
};

using FullDiskWithoutAnOldPng = PreviewRows<FullDiskNewRow>;

TEST_P(FullDiskWithoutAnOldPng, GivesItsReasonAndLeavesNothing) {
    const FullDiskNewRow& row = GetParam();
    const SmallDisk disk(dir_ / "small", 128 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    const std::vector<std::pair<std::string, std::string>> places = {{"{small}", disk.path()},
                                                                     {"{dir}", dir_.path()}};
    write_file(disk / "filler", std::string(64 * 1024, 'f'));
    ASSERT_EQ(run_quadspray({row.faces}, dir_.path()).exit_status, 0);
    const std::set<std::string> before = entries(disk.path());
    const std::set<std::string> around = entries(dir_.path());
    RunOptions options;
    options.environment = {"TMPDIR=" + expand(row.where.tmpdir, places)};
    const RunResult result =
        run_program(kPreview, {"mess.an8", expand(row.where.png, places)}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, expand(row.where.err, places));
    EXPECT_EQ(entries(disk.path()), before);
    EXPECT_EQ(entries(dir_.path()), around);
}

INSTANTIATE_TEST_SUITE_P(Preview, FullDiskWithoutAnOldPng,
                         testing::ValuesIn(kFullDiskWithoutAnOldPng), row_name<FullDiskNewRow>);

// A failed gnuplot is one line: the first error it marks as its own ("plot.gp" line N:, which
// is taken off), or else, killed, the signal; or else, exited, its first line that is neither
// blank nor a warning; or else its status. Warnings, its own or its libraries', are never the
// reason.
struct GnuplotFailureRow {
    const char* name;
    std::string fake; // the stand-in gnuplot's script, or "" for the real one
    unsigned long long file_size_limit;
    std::string reason;
};

const unsigned long long kRoomy = 32ull << 20;

const GnuplotFailureRow kGnuplotFailures[] = {
    {"exited after blank lines",
     "printf '\\n  \\n\\tgnuplot: no cairo here\\nmore\\n' >&2\nexit 1\n", kRoomy,
     "gnuplot: no cairo here"},
    {"exited after a warning of its own",
     "echo 'Warning: empty y range [1:1], adjusting to [0.99:1.01]' >&2\n"
     "printf '\\n  splot for [g = 0:7]\\n        ^\\n' >&2\n"
     "echo '\"plot.gp\" line 21: all points y value undefined!' >&2\nexit 1\n",
     kRoomy, "all points y value undefined!"},
    {"exited after a marked warning",
     "echo '\"plot.gp\" line 9: warning: iconv failed' >&2\n"
     "echo 'gnuplot: no cairo here' >&2\nexit 1\n",
     kRoomy, "gnuplot: no cairo here"},
    {"exited after its libraries warnings",
     "echo 'Fontconfig warning: \"/etc/fonts/fonts.conf\", line 5: unknown element' >&2\n"
     "echo '(gnuplot:4242): Pango-WARNING **: 01:02:03.456: no fonts' >&2\n"
     "echo '\"plot.gp\" line 3: cannot open file; output not changed' >&2\nexit 1\n",
     kRoomy, "cannot open file; output not changed"},
    {"exited after a long warning",
     "printf '\"plot.gp\" line 9: warning: %09000d\\n' 0 >&2\n"
     "echo 'gnuplot: no cairo here' >&2\nexit 1\n",
     kRoomy, "gnuplot: no cairo here"},
    {"exited with warnings alone",
     "echo '\"plot.gp\" line 9: warning: iconv failed' >&2\n"
     "echo 'Warning: empty z range' >&2\nexit 3\n",
     kRoomy, "exit status 3"},
    {"exited with its mark without the file",
     "echo \"line 0: Cannot load input from 'plot.gp'\" >&2\nexit 1\n", kRoomy,
     "Cannot load input from 'plot.gp'"},
    {"exited saying nothing", "exit 2\n", kRoomy, "exit status 2"},
    {"past the file size limit", "", 20 * 1024, "killed by SIGXFSZ (File size limit exceeded)"},
    {"killed saying nothing", "kill -KILL $$\n", kRoomy, "killed by SIGKILL (Killed)"},
    {"killed by a signal without a name", "kill -40 $$\n", kRoomy,
     "killed by signal 40 (Real-time signal 6)"},
    {"killed after its error",
     "echo '\"plot.gp\" line 21: out of memory for polygons' >&2\nkill -KILL $$\n", kRoomy,
     "out of memory for polygons"},
    // fontconfig's own words when it cannot write its cache, as under a file size limit.
    {"killed after a library spoke",
     "echo 'write cache: No such file or directory' >&2\nkill -XFSZ $$\n", kRoomy,
     "killed by SIGXFSZ (File size limit exceeded)"},
    {"killed after a marked warning",
     "echo '\"plot.gp\" line 9: warning: iconv failed' >&2\nkill -KILL $$\n", kRoomy,
     "killed by SIGKILL (Killed)"},
};

using GnuplotFailure = PreviewRows<GnuplotFailureRow>;

TEST_P(GnuplotFailure, IsOneLineWithItsReason) {
    const GnuplotFailureRow& row = GetParam();
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    TempDir bin;
    RunOptions options;
    if (!row.fake.empty()) {
        options.environment = {fake_gnuplot(bin, row.fake)};
    }
    options.file_size_limit = row.file_size_limit;
    const RunResult result = run_program(kPreview, {"mess.an8", "x.png"}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "preview: gnuplot failed: " + row.reason + "\n");
    EXPECT_FALSE(file_exists(dir_ / "x.png"));
}

INSTANTIATE_TEST_SUITE_P(Preview, GnuplotFailure, testing::ValuesIn(kGnuplotFailures),
                         row_name<GnuplotFailureRow>);

// gnuplot draws the corners a face names, however the numbers are spelt; this one hands its
// data over to $CAPTURE and draws an empty PNG.
TEST_F(Preview, FacesNamePointsByNumber) {
    write_file(dir_ / "mess.an8", "header {\n}\nobject { \"object01\"\n\tmesh {\n"
                                  "points{ ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) ( -1 -2 -3 ) }\n"
                                  "faces { 4 0 0 -1 ( (0) (01) (-0) (0003 7 8) ) } } }\n");
    TempDir bin;
    RunOptions options;
    options.environment = {
        fake_gnuplot(bin,
                     "cat quads.0 > \"$CAPTURE\"\n"
                     "printf '\\211PNG\\r\\n\\032\\n\\0\\0\\0\\0IEND\\256B`\\202' > out.png\n"),
        "CAPTURE=" + dir_ / "corners"};
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir_ / "corners"), "1 2 3\n4 5 6\n1 2 3\n-1 -2 -3\n\n");
}

// Nothing in the environment changes what the preview runs: not Python's start-up variables,
// which `python3 -I` ignores, nor a user's own Python modules, nor gnuplot's start-up file, which
// `gnuplot -d` does not read; nor a scratch directory whose name looks like an option or is
// relative. Whatever they would run touches {dir}/injected; {dir} is the test's directory.
struct EnvironmentRow {
    const char* name;
    std::vector<std::string> environment;
};

const EnvironmentRow kEnvironments[] = {
    {"PYTHONPATH with modules of the names it imports", {"PYTHONPATH={dir}/modules"}},
    {"PYTHONHOME", {"PYTHONHOME={dir}/modules"}},
    {"PYTHONSTARTUP and PYTHONINSPECT",
     {"PYTHONSTARTUP={dir}/modules/startup.py", "PYTHONINSPECT=1"}},
    {"PYTHONUSERBASE with a usercustomize", {"PYTHONUSERBASE={dir}/user"}},
    {"PYTHONVERBOSE", {"PYTHONVERBOSE=1"}},
    {"HOME with a .gnuplot", {"HOME={dir}/home"}},
    {"TMPDIR like an option", {"TMPDIR=-x"}},
    {"TMPDIR relative", {"TMPDIR=sub"}},
};

using Environment = PreviewRows<EnvironmentRow>;

TEST_P(Environment, CannotChangeWhatItRuns) {
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    const std::string injected = dir_ / "injected";
    ASSERT_EQ(::mkdir((dir_ / "home").c_str(), 0755), 0);
    write_file(dir_ / "home/.gnuplot", "system(\"touch " + injected + "\")\n");
    ASSERT_EQ(::mkdir((dir_ / "-x").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
    // Modules under the names of those the preview imports, and those Python looks for itself.
    const std::string touch = "open('" + injected + "', 'w').close()\n";
    const std::string modules = dir_ / "modules";
    ASSERT_EQ(::mkdir(modules.c_str(), 0755), 0);
    for (const char* name :
         {"contextlib", "errno", "re", "os", "shutil", "signal", "stat", "subprocess", "tempfile",
          "sitecustomize", "usercustomize", "startup"}) {
        write_file(modules + "/" + name + ".py", touch);
    }
    const std::string user_base = dir_ / "user";
    ASSERT_EQ(::mkdir(user_base.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((user_base + "/lib").c_str(), 0755), 0);
    for (int minor = 5; minor < 30; ++minor) {
        const std::string lib = user_base + "/lib/python3." + std::to_string(minor);
        ASSERT_EQ(::mkdir(lib.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((lib + "/site-packages").c_str(), 0755), 0);
        write_file(lib + "/site-packages/usercustomize.py", touch);
    }
    RunOptions options;
    for (const std::string& entry : GetParam().environment) {
        options.environment.push_back(expand(entry, {{"{dir}", dir_.path()}}));
    }
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "mess.png\n");
    EXPECT_TRUE(is_png(read_file(dir_ / "mess.png")));
    EXPECT_FALSE(file_exists(injected)) << "the environment ran a command";
}

INSTANTIATE_TEST_SUITE_P(Preview, Environment, testing::ValuesIn(kEnvironments),
                         row_name<EnvironmentRow>);

// The PNG goes where its path says: through a link to the file the link names, trailing
// newline and all, and through a chain of links, each left a link.
TEST_F(Preview, PngIsWrittenWhereItsPathLeads) {
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    ASSERT_EQ(::symlink("target\n", (dir_ / "link.png").c_str()), 0);
    RunResult result = run_program(kPreview, {"mess.an8", "link.png"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_png(read_file(dir_ / "target\n")));
    EXPECT_FALSE(file_exists(dir_ / "target"));
    ::unlink((dir_ / "target\n").c_str());
    ASSERT_EQ(::symlink("link.png", (dir_ / "chain.png").c_str()), 0);
    result = run_program(kPreview, {"mess.an8", "chain.png"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_png(read_file(dir_ / "target\n")));
    EXPECT_TRUE(S_ISLNK(mode_of(dir_ / "link.png")));

    write_file(dir_ / "kept.png", "old");
    ASSERT_EQ(::chmod((dir_ / "kept.png").c_str(), 0640), 0);
    result = run_program(kPreview, {"mess.an8", "kept.png"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_png(read_file(dir_ / "kept.png")));
    EXPECT_EQ(permissions_of(dir_ / "kept.png"), 0640u);
}

// A relative link's target is taken from the link's own directory, not the current one, at
// every step of a chain; the PNG that is replaced keeps its mode.
struct LinkRow {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links; // path, target ("{dir}" expanded)
    std::string png;                                        // the argument, a link
    std::string written;                                    // what the links lead to
    int old_mode;                                           // of an old `written`; -1: none
};

const LinkRow kLinks[] = {
    {"a relative link in a directory",
     {{"sub/link.png", "pic.png"}},
     "sub/link.png",
     "sub/pic.png",
     -1},
    {"a relative link to an old PNG",
     {{"sub/link.png", "pic.png"}},
     "sub/link.png",
     "sub/pic.png",
     0640},
    {"a chain across directories",
     {{"sub/link.png", "../other/hop.png"}, {"other/hop.png", "pic.png"}},
     "sub/link.png",
     "other/pic.png",
     -1},
    {"a chain across directories to an old PNG",
     {{"sub/link.png", "../other/hop.png"}, {"other/hop.png", "pic.png"}},
     "sub/link.png",
     "other/pic.png",
     0604},
    {"an absolute link",
     {{"sub/link.png", "{dir}/other/pic.png"}},
     "sub/link.png",
     "other/pic.png",
     -1},
};

using PngThroughLinks = PreviewRows<LinkRow>;

TEST_P(PngThroughLinks, IsWrittenWhereTheyLead) {
    const LinkRow& row = GetParam();
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    write_file(dir_ / "mess.an8", kEmptyScene);
    for (const char* sub : {"sub", "other"}) {
        ASSERT_EQ(::mkdir((dir_ / sub).c_str(), 0755), 0);
    }
    for (const auto& [path, target] : row.links) {
        const std::string to = expand(target, {{"{dir}", dir_.path()}});
        ASSERT_EQ(::symlink(to.c_str(), (dir_ / path).c_str()), 0) << path;
    }
    if (row.old_mode >= 0) {
        write_file(dir_ / row.written, "old");
        ASSERT_EQ(::chmod((dir_ / row.written).c_str(), static_cast<mode_t>(row.old_mode)), 0);
    }
    const std::set<std::string> around = entries(dir_.path());
    const RunResult result = run_program(kPreview, {"mess.an8", row.png}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, row.png + "\n");
    EXPECT_TRUE(is_png(read_file(dir_ / row.written)));
    EXPECT_EQ(permissions_of(dir_ / row.written),
              row.old_mode >= 0 ? static_cast<mode_t>(row.old_mode) : 0644u);
    for (const auto& link : row.links) {
        EXPECT_TRUE(S_ISLNK(mode_of(dir_ / link.first))) << link.first << " is no longer a link";
    }
    EXPECT_EQ(entries(dir_.path()), around) << "a file was written in the current directory";
    EXPECT_EQ(entries(dir_ / "sub").size() + entries(dir_ / "other").size(), row.links.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Preview, PngThroughLinks, testing::ValuesIn(kLinks), row_name<LinkRow>);

const std::string kGoodStart = "header {\n}\nobject { \"object01\"\n\tmesh {\n";

struct SceneRow {
    const char* name;
    std::string content; // written to scene.an8 unless empty
    std::string reason;
};

const SceneRow kNotScenes[] = {
    {"missing file", "", "preview: cannot read scene.an8: No such file or directory\n"},
    {"plain text", "hello\n", "preview: scene.an8 is not a quadspray scene: no header block\n"},
    {"no faces block", kGoodStart + "\t\tpoints{\n\t\t\t( 1 2 3 )\n\t\t}\n\t}\n}\n",
     "preview: scene.an8 is not a quadspray scene: the mesh has no faces block\n"},
    {"face names a point below 0",
     kGoodStart + "points{ ( 1 2 3 ) } faces { 4 0 0 -1 ( (0) (0) (-1) (0) ) } } }",
     "preview: scene.an8 is not a quadspray scene: a face names point -1, which does not "
     "exist\n"},
    {"face names a missing point",
     kGoodStart + "points{ ( 1 2 3 ) } faces { 4 0 0 -1 ( (0) (0) (0) (1) ) } } }",
     "preview: scene.an8 is not a quadspray scene: a face names point 1, which does not "
     "exist\n"},
    {"cut short", kGoodStart + "\t\tpoints{\n\t\t\t( 1 2",
     "preview: scene.an8 is not a quadspray scene: the file ends early\n"},
    {"coordinate not an integer", kGoodStart + "points{ ( 1 2.5 3 ) } faces { } } }",
     "preview: scene.an8 is not a quadspray scene: a point coordinate is not an integer: "
     "2.5\n"},
    {"text after the object", kGoodStart + "points{ } faces { } } }\nobject {",
     "preview: scene.an8 is not a quadspray scene: text after the object\n"},
    {"no points block", kGoodStart + "faces { } } }",
     "preview: scene.an8 is not a quadspray scene: the mesh has no points block\n"},
    {"a face of two corners",
     kGoodStart + "points{ ( 1 2 3 ) ( 4 5 6 ) } faces { 2 0 0 -1 ( (0) (1) ) } } }",
     "preview: scene.an8 is not a quadspray scene: a face has 2 corners\n"},
    {"a brace in a corner",
     kGoodStart +
         "points{ ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) } faces { 3 0 0 -1 ( (0 } ) (1) (2) ) } } }",
     "preview: scene.an8 is not a quadspray scene: unexpected \"}\" in a face\n"},
    {"control characters in what it found", kGoodStart + "points{ ( 1 \x1b[31m\x7f 3 ) } } }",
     "preview: scene.an8 is not a quadspray scene: a point coordinate is not an integer: "
     "\\x1b[31m\\x7f\n"},
    {"a word longer than a piece",
     kGoodStart + "points{ ( 1 2 " + std::string(200000, '7') + " ) } faces { } } }",
     "preview: scene.an8 is not a quadspray scene: a word is longer than 65536 bytes\n"},
    {"a point of thousands of digits",
     kGoodStart + "points{ ( 1 2 3 ) } faces { 3 0 0 -1 ( (0) (0) (" + std::string(5000, '9') +
         ") ) } } }",
     "preview: scene.an8 is not a quadspray scene: a face names point " + std::string(5000, '9') +
         ", which does not exist\n"},
};

using NotAScene = PreviewRows<SceneRow>;

TEST_P(NotAScene, IsRefusedWithItsReason) {
    const SceneRow& row = GetParam();
    TempDir tmpdir;
    RunOptions options;
    options.environment = {"TMPDIR=" + tmpdir.path()};
    if (!row.content.empty()) {
        write_file(dir_ / "scene.an8", row.content);
    }
    const RunResult result = run_program(kPreview, {"scene.an8"}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, row.reason);
    EXPECT_FALSE(file_exists(dir_ / "scene.png"));
    EXPECT_EQ(entries(tmpdir.path()), std::set<std::string>{}) << "the scratch directory was left";
}

INSTANTIATE_TEST_SUITE_P(Preview, NotAScene, testing::ValuesIn(kNotScenes), row_name<SceneRow>);

// A word or a quoted string may be 64 KiB long, not a byte more, wherever it lies in the pieces
// the scene is read in; a quote left open on its line is plain text, which may be followed by as
// much on its line. `token` goes into the header, starting `at` bytes into the file.
struct TokenRow {
    const char* name;
    std::string token;
    std::size_t at;
    std::string refusal; // "" when the scene is drawn
};

const std::size_t kPiece = 65536;
const std::string kWordTooLong = "a word is longer than 65536 bytes";
const std::string kStringTooLong = "a quoted string is longer than 65536 bytes";
const std::string kLeftOpenTooLong =
    "a quote left open is followed by more than 65536 bytes on its line";

std::string quoted(std::size_t inside) {
    return "\"" + std::string(inside, 's') + "\"";
}
std::string left_open(std::size_t blanks) {
    return "\"" + std::string(blanks, ' ') + "\n";
}

const TokenRow kTokens[] = {
    {"a word of 64 KiB across two pieces", std::string(kPiece, 'w'), 65000, ""},
    {"a word a byte longer across two pieces", std::string(kPiece + 1, 'w'), 65000, kWordTooLong},
    {"a word of 64 KiB that starts a piece", std::string(kPiece, 'w'), kPiece, ""},
    {"a word a byte longer that starts a piece", std::string(kPiece + 1, 'w'), kPiece,
     kWordTooLong},
    {"a quoted string of 64 KiB", quoted(kPiece - 2), 65000, ""},
    {"a quoted string a byte longer", quoted(kPiece - 1), 65000, kStringTooLong},
    {"a quoted string of 200000 bytes", quoted(200000), 65000, kStringTooLong},
    {"a quote left open with 64 KiB after it", left_open(kPiece), 65000, ""},
    {"a quote left open with a byte more after it", left_open(kPiece + 1), 65000, kLeftOpenTooLong},
    {"a quote left open with 200000 blanks after it", left_open(200000), 100, kLeftOpenTooLong},
    {"a quote left open with 200000 blanks to the end of the file", "\"" + std::string(200000, ' '),
     100, kLeftOpenTooLong},
    // Blanks and braces inside a string are not where a piece may be cut.
    {"a string with a brace that ends a piece", "\"a } b\"", kPiece - 7, ""},
    {"a string with a brace and a word after it across pieces", "\"a } b\"xyz", kPiece - 8, ""},
};

using Token = PreviewRows<TokenRow>;

TEST_P(Token, IsReadWholeUpTo64KiB) {
    const TokenRow& row = GetParam();
    std::string scene = "header {\n";
    scene += std::string(row.at - scene.size(), ' ') + row.token + "\n}\n";
    scene += "object { \"o\" mesh { points { } faces { } } }\n";
    write_file(dir_ / "mess.an8", scene);
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    if (row.refusal.empty()) {
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(file_exists(dir_ / "mess.png"));
    } else {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "preview: mess.an8 is not a quadspray scene: " + row.refusal + "\n");
        EXPECT_FALSE(file_exists(dir_ / "mess.png"));
    }
}

INSTANTIATE_TEST_SUITE_P(Preview, Token, testing::ValuesIn(kTokens), row_name<TokenRow>);

// What is not a readable file of a scene, or more paths than two, is refused at once with the
// reason: a FIFO that no one writes to must not keep the preview waiting.
struct StartRow {
    const char* name;
    std::vector<std::string> args;
    std::string tmpdir; // "{dir}": the test's directory; "": TMPDIR as it is
    std::string err;
};

const StartRow kStarts[] = {
    {"a FIFO", {"fifo.an8"}, "", "preview: cannot read fifo.an8: it is not a regular file\n"},
    {"a directory", {"dir.an8"}, "", "preview: cannot read dir.an8: Is a directory\n"},
    {"three paths",
     {"mess.an8", "a.png", "b.png"},
     "",
     "preview: usage: tools/preview [SCENE [PNG]]\n"},
    {"no scratch directory",
     {"mess.an8", "a.png"},
     "{dir}/none",
     "preview: cannot make a scratch directory in {dir}/none: No such file or directory\n"},
};

using CannotStart = PreviewRows<StartRow>;

TEST_P(CannotStart, IsRefusedAtOnce) {
    const StartRow& row = GetParam();
    ASSERT_EQ(::mkfifo((dir_ / "fifo.an8").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((dir_ / "dir.an8").c_str(), 0755), 0);
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    RunOptions options;
    options.wall_seconds = 20;
    if (!row.tmpdir.empty()) {
        options.environment = {"TMPDIR=" + expand(row.tmpdir, {{"{dir}", dir_.path()}})};
    }
    const RunResult result = run_program(kPreview, row.args, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, expand(row.err, {{"{dir}", dir_.path()}}));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(entries(dir_.path()), (std::set<std::string>{"fifo.an8", "dir.an8", "mess.an8"}));
}

INSTANTIATE_TEST_SUITE_P(Preview, CannotStart, testing::ValuesIn(kStarts), row_name<StartRow>);

// A new PNG gets 0666 less the umask, as any new file does; one that is replaced keeps its mode,
// whatever the umask.
struct ModeRow {
    const char* name;
    mode_t umask;
    int old_mode; // -1: no old PNG
    mode_t mode;
};

const ModeRow kModes[] = {
    {"new under umask 022", 022, -1, 0644},         {"new under umask 077", 077, -1, 0600},
    {"new under umask 002", 002, -1, 0664},         {"0640 kept under umask 077", 077, 0640, 0640},
    {"0666 kept under umask 022", 022, 0666, 0666}, {"0600 kept under umask 000", 000, 0600, 0600},
};

using PngMode = PreviewRows<ModeRow>;

TEST_P(PngMode, IsTheUmasksOrTheOldOnes) {
    const ModeRow& row = GetParam();
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    options.umask = row.umask;
    write_file(dir_ / "mess.an8", kEmptyScene);
    const std::string png = dir_ / "mess.png";
    if (row.old_mode >= 0) {
        write_file(png, "old");
        ASSERT_EQ(::chmod(png.c_str(), static_cast<mode_t>(row.old_mode)), 0);
    }
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_png(read_file(png)));
    EXPECT_EQ(permissions_of(png), row.mode);
}

INSTANTIATE_TEST_SUITE_P(Preview, PngMode, testing::ValuesIn(kModes), row_name<ModeRow>);

// Without ".an8" at its end, the scene's whole name gets ".png", in the scene's own directory.
struct PngNameRow {
    const char* name;
    std::string scene;
    std::string png;
};

const PngNameRow kPngNames[] = {
    {"no extension", "scene", "scene.png"},
    {"another extension", "scene.txt", "scene.txt.png"},
    {"in a directory named .an8", "sub.an8/scene", "sub.an8/scene.png"},
    {".an8 twice", "sub.an8/x.an8.an8", "sub.an8/x.an8.png"},
    {".an8 alone", "sub.an8/.an8", "sub.an8/.png"},
    {".AN8 in capitals", "sub.an8/scene.AN8", "sub.an8/scene.AN8.png"},
};

using PngName = PreviewRows<PngNameRow>;

TEST_P(PngName, IsTheScenesBesideIt) {
    const PngNameRow& row = GetParam();
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    ASSERT_EQ(::mkdir((dir_ / "sub.an8").c_str(), 0755), 0);
    write_file(dir_ / row.scene, kEmptyScene);
    const RunResult result = run_program(kPreview, {row.scene}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, row.png + "\n");
    EXPECT_TRUE(is_png(read_file(dir_ / row.png)));
    std::set<std::string> made = entries(dir_.path());
    for (const std::string& name : entries(dir_ / "sub.an8")) {
        made.insert("sub.an8/" + name);
    }
    EXPECT_EQ(made, (std::set<std::string>{"sub.an8", row.scene, row.png}));
}

INSTANTIATE_TEST_SUITE_P(Preview, PngName, testing::ValuesIn(kPngNames), row_name<PngNameRow>);

// Line breaks mean nothing to a reader of the format: the scene as quadspray writes it, with
// CRLF line ends, or all on one line (longer than a piece of reading), gives the same picture.
struct LineEndRow {
    const char* name;
    std::string newline; // what each of quadspray's line ends becomes
};

const LineEndRow kLineEnds[] = {{"CRLF", "\r\n"}, {"one line", " "}};

using LineEnds = PreviewRows<LineEndRow>;

TEST_P(LineEnds, DoNotChangeThePicture) {
    ASSERT_EQ(run_quadspray({"1000"}, dir_.path()).exit_status, 0);
    const std::string scene = read_file(dir_ / "mess.an8");
    std::string changed;
    for (const char c : scene) {
        changed += c == '\n' ? GetParam().newline : std::string(1, c);
    }
    ASSERT_GT(changed.size(), 100u * 1024);
    const RunResult drawn = run_program(kPreview, {}, dir_.path());
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    TempDir dir;
    write_file(dir / "mess.an8", changed + "\n");
    const RunResult result = run_program(kPreview, {}, dir.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(read_file(dir / "mess.png") == read_file(dir_ / "mess.png"))
        << "a different picture";
}

INSTANTIATE_TEST_SUITE_P(Preview, LineEnds, testing::ValuesIn(kLineEnds), row_name<LineEndRow>);

// The scene is read in pieces: a quoted string is one token wherever a piece ends, braces in it
// included, and a quote left open on its line is plain text.
TEST_F(Preview, QuotedStringsAcrossPieces) {
    // The string, shorter than a piece, starts in the first piece and ends in the second.
    std::string header = "header {\npad {";
    for (int i = 0; i < 20000; ++i) {
        header += " x";
    }
    header += " }\nname { \"";
    for (int i = 0; i < 5000; ++i) {
        header += "} } ( ";
    }
    header += "\" }\nopen { \"left open }\n}\n";
    write_file(dir_ / "mess.an8", header + "object { \"o\" mesh {\n"
                                           "points { ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) }\n"
                                           "faces { 3 0 0 -1 ( (0) (1) (2) ) } } }\n");
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, "cat quads.0 > \"$CAPTURE\"\n" + kDrawsATinyPng),
                           "CAPTURE=" + dir_ / "corners"};
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(dir_ / "corners"), "1 2 3\n4 5 6\n7 8 9\n\n");
}

// Faces are dealt out to gnuplot's colour groups in turn: whatever their number, the groups it is
// told to draw hold every face once and none is left out, and the title gives the count, "quad"
// for one alone. The stand-in gnuplot records its title and colours, then what it would draw:
// each group from 0 to its second argument, as the plot script does.
struct FaceCountRow {
    const char* name;
    int faces;
    std::string title;
};

const FaceCountRow kFaceCounts[] = {
    {"none", 0, "mess.an8: 0 quads"},
    {"one", 1, "mess.an8: 1 quad"},
    {"two", 2, "mess.an8: 2 quads"},
    {"one short of the groups", 7, "mess.an8: 7 quads"},
    {"one per group", 8, "mess.an8: 8 quads"},
    {"one more than the groups", 9, "mess.an8: 9 quads"},
    {"two per group", 16, "mess.an8: 16 quads"},
};

using FaceCount = PreviewRows<FaceCountRow>;

// Face i is the quad of points 4i to 4i+3, point j lying at (j, 0, 0), so its corners tell
// which face it is.
std::string face_drawn(int face) {
    std::string corners;
    for (int j = 4 * face; j < 4 * face + 4; ++j) {
        corners += std::to_string(j) + " 0 0\n";
    }
    return corners;
}

// What gnuplot is given for a scene of `faces` faces, in files of `capture`.
RunResult preview_faces(int faces, const std::string& dir, const TempDir& bin,
                        const TempDir& capture) {
    std::string points;
    std::string quads;
    for (int i = 0; i < faces; ++i) {
        for (int j = 4 * i; j < 4 * i + 4; ++j) {
            points += "( " + std::to_string(j) + " 0 0 ) ";
        }
        quads += "4 0 0 -1 ( ";
        for (int j = 4 * i; j < 4 * i + 4; ++j) {
            quads += "(" + std::to_string(j) + ") ";
        }
        quads += ")\n";
    }
    write_file(dir + "/mess.an8",
               kGoodStart + "points { " + points + "}\nfaces {\n" + quads + "} } }\n");
    RunOptions options;
    options.environment = {
        fake_gnuplot(bin, "printf '%s' \"$4\" > \"$CAPTURE/title\"\n"
                          "printf '%s' \"$6\" > \"$CAPTURE/colours\"\n"
                          "g=0\n"
                          "while [ \"$g\" -le \"$5\" ]; do\n"
                          "    echo \"group $g\"; cat \"quads.$g\" || echo missing\n"
                          "    g=$((g + 1))\n"
                          "done > \"$CAPTURE/drawn\"\n" +
                              kDrawsATinyPng),
        "CAPTURE=" + capture.path()};
    return run_program(kPreview, {}, dir, options);
}

TEST_P(FaceCount, EveryFaceIsDrawnOnce) {
    const FaceCountRow& row = GetParam();
    TempDir bin;
    TempDir capture;
    const RunResult result = preview_faces(row.faces, dir_.path(), bin, capture);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::string words = read_file(capture / "colours");
    std::size_t colours = 0;
    for (std::size_t at = words.find_first_not_of(' '); at != std::string::npos;
         at = words.find_first_not_of(' ', words.find(' ', at))) {
        ++colours;
    }
    // Each group drawn, the faces it holds, as the corners of each.
    std::vector<std::vector<std::string>> groups;
    for (const std::string& line : lines_of(read_file(capture / "drawn"))) {
        if (line.rfind("group ", 0) == 0) {
            EXPECT_EQ(line, "group " + std::to_string(groups.size()));
            groups.emplace_back(1);
        } else if (groups.empty()) {
            ADD_FAILURE() << "drawn before any group: " << line;
        } else if (line.empty()) {
            groups.back().emplace_back();
        } else {
            groups.back().back() += line + "\n";
        }
    }
    std::multiset<std::string> drawn;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (!groups[g].empty() && groups[g].back().empty()) {
            groups[g].pop_back(); // what follows the last face's blank line
        }
        EXPECT_FALSE(groups[g].empty()) << "group " << g << " is drawn but holds no face";
        EXPECT_LT(g, colours) << "group " << g << " has no colour";
        drawn.insert(groups[g].begin(), groups[g].end());
    }
    std::multiset<std::string> every;
    for (int i = 0; i < row.faces; ++i) {
        every.insert(face_drawn(i));
    }
    EXPECT_EQ(drawn, every);
}

TEST_P(FaceCount, IsInTheTitle) {
    const FaceCountRow& row = GetParam();
    TempDir bin;
    TempDir capture;
    const RunResult result = preview_faces(row.faces, dir_.path(), bin, capture);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(capture / "title"), row.title);
}

INSTANTIATE_TEST_SUITE_P(Preview, FaceCount, testing::ValuesIn(kFaceCounts),
                         row_name<FaceCountRow>);

// A run of the preview on `scene` in `dir` with at most `kib` KiB of data (heap and private
// mappings, not the interpreter's files), gnuplot's stand-in included.
RunResult run_within(unsigned kib, const std::string& scene, const std::string& dir,
                     const RunOptions& options) {
    return run_program(
        "/bin/sh",
        {"-c", "ulimit -d " + std::to_string(kib) + " && exec \"$0\" \"$@\"", kPreview, scene}, dir,
        options);
}

// However long a line, the preview holds no more than a few pieces of it: a word or a string
// too long is refused as soon as it is, and a quote left open is followed to its line's end
// without keeping what is read. Each scene here is `start`, then 32 MB of `fill`, then `end`, in
// a run that may have 24 MB.
struct LongLineRow {
    const char* name;
    std::string start;
    char fill;
    std::string end;
    std::string refusal;
};

const LongLineRow kLongLines[] = {
    {"a word", kGoodStart + "points { ( 1 2 ", '7', " ) } faces { } } }\n", kWordTooLong},
    {"a quoted string", "header { \"", 's', "\" }\n", kStringTooLong},
    {"blanks after a quote left open", "header { \"", ' ', "\n}\n", kLeftOpenTooLong},
};

using LongLine = PreviewRows<LongLineRow>;

TEST_P(LongLine, IsRefusedInLittleMemory) {
    const LongLineRow& row = GetParam();
    write_file(dir_ / "long.an8", row.start + std::string(32u << 20, row.fill) + row.end);
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    const RunResult result = run_within(24 * 1024, "long.an8", dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err.substr(0, 2000),
              "preview: long.an8 is not a quadspray scene: " + row.refusal + "\n");
}

INSTANTIATE_TEST_SUITE_P(Preview, LongLine, testing::ValuesIn(kLongLines), row_name<LongLineRow>);

// A face is passed on corner by corner, so that one of a million corners (a 4 MB line) is drawn
// in as little memory as a small scene: holding it whole takes some 100 MB.
TEST_F(Preview, AFaceOfAMillionCornersIsPassedOnCornerByCorner) {
    const int corners = 1000 * 1000;
    std::string scene = kGoodStart + "points { ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) }\nfaces {\n" +
                        std::to_string(corners) + " 0 0 -1 ( ";
    for (int i = 0; i < corners; ++i) {
        scene += i % 3 == 0 ? "(0) " : i % 3 == 1 ? "(1) " : "(2) ";
    }
    write_file(dir_ / "huge.an8", scene + ")\n} } }\n");
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, "cat quads.0 > \"$CAPTURE\"\n" + kDrawsATinyPng),
                           "CAPTURE=" + dir_ / "corners"};
    const RunResult result = run_within(48 * 1024, "huge.an8", dir_.path(), options);
    EXPECT_EQ(result.exit_status, 0) << result.err.substr(0, 2000);
    EXPECT_EQ(result.err.substr(0, 2000), "");
    const std::vector<std::string> lines = lines_of(read_file(dir_ / "corners"));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(corners) + 1);
    EXPECT_EQ(lines[0], "1 2 3");
    EXPECT_EQ(lines[corners - 1], "1 2 3"); // the millionth is the first point again
    EXPECT_EQ(lines[corners - 2], "7 8 9");
    EXPECT_EQ(lines[corners], "");
}

// What does not fit in the memory the preview may have is one line too, not Python's report.
TEST_F(Preview, OutOfMemoryIsOneLine) {
    std::string scene = kGoodStart + "points {\n";
    for (int i = 0; i < 400 * 1000; ++i) {
        scene += "( 1 2 " + std::to_string(i) + " )\n";
    }
    write_file(dir_ / "many.an8", scene + "}\nfaces { } } }\n");
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    const RunResult result = run_within(24 * 1024, "many.an8", dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err.substr(0, 2000), "preview: out of memory\n");
    EXPECT_FALSE(file_exists(dir_ / "many.png"));
}

// A gnuplot that runs the real one, after the test's own first lines.
std::string around_gnuplot(const TempDir& bin, const std::string& first_lines) {
    const std::string real = find_program("gnuplot");
    return fake_gnuplot(bin, first_lines + "exec '" + real + "' \"$@\"\n");
}

// On a good run gnuplot says nothing, whatever the user's locale and the scene's name, so that
// when it fails, its first words are the reason.
struct QuietNameRow {
    const char* name;
    const char* scene;
};
struct QuietLocaleRow {
    const char* name;
    const char* setting;
};

const QuietNameRow kQuietNames[] = {{"plain name", "mess.an8"},
                                    {"name not UTF-8", "\xff\xfe fa\xc3\xa7"
                                                       "ade.an8"}};
const QuietLocaleRow kQuietLocales[] = {{"C", "LC_ALL=C"},
                                        {"POSIX", "LC_ALL=POSIX"},
                                        {"C.UTF-8", "LC_ALL=C.UTF-8"},
                                        {"a locale not installed", "LC_ALL=xx_XX.UTF-8"}};

class GnuplotQuiet : public Preview,
                     public testing::WithParamInterface<std::tuple<QuietNameRow, QuietLocaleRow>> {
};

TEST_P(GnuplotQuiet, SaysNothingOnAGoodRun) {
    const auto& [name, locale] = GetParam();
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    TempDir bin;
    const std::string said = dir_ / "said";
    RunOptions options;
    options.environment = {around_gnuplot(bin, "exec 2> \"$SAID\"\n"), locale.setting,
                           "SAID=" + said};
    TempDir dir;
    write_file(dir / name.scene, read_file(dir_ / "mess.an8"));
    const RunResult result = run_program(kPreview, {name.scene}, dir.path(), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(read_file(said), "");
}

std::string quiet_name(const testing::TestParamInfo<GnuplotQuiet::ParamType>& row) {
    return identifier(std::get<0>(row.param).name) + "_" + identifier(std::get<1>(row.param).name);
}

INSTANTIATE_TEST_SUITE_P(Preview, GnuplotQuiet,
                         testing::Combine(testing::ValuesIn(kQuietNames),
                                          testing::ValuesIn(kQuietLocales)),
                         quiet_name);

// The real gnuplot's own error is the reason, its mark taken off.
TEST_F(Preview, GnuplotErrorIsTheReason) {
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    TempDir bin;
    RunOptions options;
    options.environment = {around_gnuplot(bin, "mkdir out.png\n"), "LC_ALL=C"};
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "preview: gnuplot failed: cannot open file; output not changed\n");
}

// Standard output and a FIFO are written into: standard output gets the picture alone, without
// the path after it; both get what a regular file would.
TEST_F(Preview, PngMayBeStandardOutputOrAFifo) {
    ASSERT_EQ(run_quadspray({"5"}, dir_.path()).exit_status, 0);
    ASSERT_EQ(run_program(kPreview, {"mess.an8", "file.png"}, dir_.path()).exit_status, 0);
    const std::string picture = read_file(dir_ / "file.png");

    const RunResult to_stdout = run_program(kPreview, {"mess.an8", "/dev/stdout"}, dir_.path());
    EXPECT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
    EXPECT_EQ(to_stdout.err, "");
    EXPECT_TRUE(to_stdout.out == picture) << "standard output is not the picture";

    const std::string fifo = dir_ / "fifo.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::string through;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char chunk[4096];
        ssize_t got = 0;
        while (fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0 &&
               through.size() < kMaxCaptured) {
            through.append(chunk, static_cast<std::size_t>(got));
        }
        ::close(fd);
    });
    const RunResult to_fifo = run_program(kPreview, {"mess.an8", "fifo.png"}, dir_.path());
    // A reader still waiting (the preview never opened the FIFO) gets its end of file.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    reader.join();
    EXPECT_EQ(to_fifo.exit_status, 0) << to_fifo.err;
    EXPECT_EQ(to_fifo.out, "fifo.png\n");
    EXPECT_TRUE(through == picture) << "the FIFO did not get the picture";
    EXPECT_EQ(entries(dir_.path()), (std::set<std::string>{"mess.an8", "file.png", "fifo.png"}));
}

// A PNG path that names the scene, however it is spelt, is refused before the scene is lost.
struct SamePathRow {
    const char* name;
    std::string png; // "{dir}": the test's directory
};

const SamePathRow kScenePaths[] = {
    {"the same name", "mess.an8"},
    {"with a dot directory", "./mess.an8"},
    {"absolute", "{dir}/mess.an8"},
    {"a link", "link.png"},
    {"a link to a link", "link-to-link.png"},
    {"a hard link", "hard.png"},
};

using PngThatIsTheScene = PreviewRows<SamePathRow>;

TEST_P(PngThatIsTheScene, IsRefused) {
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    const std::string scene = read_file(dir_ / "mess.an8");
    ASSERT_EQ(::symlink("mess.an8", (dir_ / "link.png").c_str()), 0);
    ASSERT_EQ(::symlink("link.png", (dir_ / "link-to-link.png").c_str()), 0);
    ASSERT_EQ(::link((dir_ / "mess.an8").c_str(), (dir_ / "hard.png").c_str()), 0);
    const std::set<std::string> before = entries(dir_.path());
    const std::string png = expand(GetParam().png, {{"{dir}", dir_.path()}});
    const RunResult result = run_program(kPreview, {"mess.an8", png}, dir_.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "preview: cannot write " + png + ": it is the scene\n");
    EXPECT_TRUE(read_file(dir_ / "mess.an8") == scene) << "the scene was changed";
    EXPECT_EQ(entries(dir_.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Preview, PngThatIsTheScene, testing::ValuesIn(kScenePaths),
                         row_name<SamePathRow>);

// A preview started as from a shell, which the test stops with a signal.
class Started {
public:
    Started(const std::string& directory, const std::vector<std::string>& environment,
            bool hangup_ignored) {
        std::vector<std::string> env_strings = environment_with(environment);
        std::vector<char*> envp;
        for (std::string& entry : env_strings) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        std::string program = kPreview;
        char* argv[] = {program.data(), nullptr};
        const std::string err = output_ / "err";
        pid_ = ::fork();
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGHUP, hangup_ignored ? SIG_IGN : SIG_DFL);
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
                ::dup2(out, 2) < 0 || ::chdir(directory.c_str()) != 0) {
                ::_exit(kCannotStart);
            }
            ::close(in);
            ::close(out);
            ::execve(argv[0], argv, envp.data());
            ::_exit(kCannotStart);
        }
    }
    ~Started() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    pid_t pid() const { return pid_; }
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
        return status;
    }
    std::string said() const { return read_file(output_ / "err"); }

private:
    TempDir output_;
    pid_t pid_ = -1;
    int status_ = -1;
};

// The pid that the stand-in gnuplot writes to the FIFO `started` when it starts; -1 if it does
// not within a minute.
pid_t gnuplot_started(int started) {
    pollfd ready = {started, POLLIN, 0};
    char text[32] = {};
    if (::poll(&ready, 1, 60 * 1000) != 1 || ::read(started, text, sizeof text - 1) <= 0) {
        return -1;
    }
    return static_cast<pid_t>(std::atoi(text));
}

// Stopped by a signal, the preview stops gnuplot, removes what it made and dies of that signal;
// a hangup that was ignored when it started, as under nohup, stays ignored.
struct SignalRow {
    const char* name;
    int signal;
    bool ignored;
};

const SignalRow kSignals[] = {{"SIGTERM", SIGTERM, false},
                              {"SIGHUP", SIGHUP, false},
                              {"SIGINT", SIGINT, false},
                              {"SIGHUP ignored as under nohup", SIGHUP, true}};

using Stopped = PreviewRows<SignalRow>;

TEST_P(Stopped, StopsGnuplotAndLeavesNothing) {
    const SignalRow& row = GetParam();
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    TempDir bin;
    TempDir tmpdir;
    const std::string started = bin / "started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    // Read and written both, so that it never blocks the gnuplot below, nor ends.
    const int started_fd = ::open(started.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(started_fd, 0);
    const std::unique_ptr<const int, void (*)(const int*)> close_started(
        &started_fd, [](const int* fd) { ::close(*fd); });
    const std::vector<std::string> environment = {
        fake_gnuplot(bin, "echo $$ > \"$STARTED\"\nexec sleep 30\n"), "STARTED=" + started,
        "TMPDIR=" + tmpdir.path()};
    Started preview(dir_.path(), environment, row.ignored);
    const pid_t gnuplot = gnuplot_started(started_fd);
    ASSERT_GT(gnuplot, 0) << "gnuplot did not start: " << preview.said();
    // Whatever happens below, the stand-in gnuplot does not outlive the test.
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> stop_gnuplot(
        &gnuplot, [](const pid_t* pid) { ::kill(*pid, SIGKILL); });
    ASSERT_EQ(::kill(preview.pid(), row.signal), 0);
    if (row.ignored) {
        ::kill(gnuplot, SIGKILL);
    }
    const int status = preview.wait();
    if (row.ignored) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(preview.said(), "preview: gnuplot failed: killed by SIGKILL (Killed)\n");
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << status;
        EXPECT_EQ(preview.said(), "");
    }
    EXPECT_FALSE(::kill(gnuplot, 0) == 0) << "gnuplot was left running";
    EXPECT_EQ(entries(tmpdir.path()), std::set<std::string>{});
    EXPECT_EQ(entries(dir_.path()), std::set<std::string>{"mess.an8"});
}

INSTANTIATE_TEST_SUITE_P(Preview, Stopped, testing::ValuesIn(kSignals), row_name<SignalRow>);

// With its path unprintable, the PNG is written all the same and the run fails, even when no
// standard stream is left for the files the preview opens.
struct ClosedRow {
    const char* name;
    std::vector<int> fds;
};

const ClosedRow kClosed[] = {{"standard output", {STDOUT_FILENO}},
                             {"standard input and output", {STDIN_FILENO, STDOUT_FILENO}}};

using ClosedStandardOutput = PreviewRows<ClosedRow>;

TEST_P(ClosedStandardOutput, Fails) {
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    options.closed = GetParam().fds;
    write_file(dir_ / "mess.an8", kEmptyScene);
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "preview: cannot print the PNG's path: Bad file descriptor\n");
    EXPECT_TRUE(is_png(read_file(dir_ / "mess.png")));
    EXPECT_EQ(entries(dir_.path()), (std::set<std::string>{"mess.an8", "mess.png"}));
}

INSTANTIATE_TEST_SUITE_P(Preview, ClosedStandardOutput, testing::ValuesIn(kClosed),
                         row_name<ClosedRow>);

// As a user without root's powers. The tests run as root in CI, so there the preview runs as
// nobody.
class PreviewAsNobody : public Preview {
protected:
    void SetUp() override {
        Preview::SetUp();
        if (IsSkipped()) {
            return;
        }
        options_.as_nobody = overrides_permissions();
        // The preview finds gnuplot and its scratch directory by these paths, and the shared/ it
        // imports beside its copy.
        const std::string why_not = why_not_as_nobody({bin_.path(), copy_.path()});
        if (options_.as_nobody && !why_not.empty()) {
            GTEST_SKIP() << why_not;
        }
        for (const std::string& dir : {dir_.path(), bin_.path()}) {
            ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        }
        // The checkout may sit where nobody cannot enter, such as /root: nobody runs a copy of
        // the preview and of shared/.
        namespace fs = std::filesystem;
        fs::create_directory(copy_ / "tools");
        fs::copy_file(kPreview, preview_);
        fs::create_directory(copy_ / "shared");
        for (const fs::directory_entry& entry : fs::directory_iterator(kShared)) {
            if (entry.path().extension() == ".py") {
                fs::copy_file(entry.path(), copy_ / ("shared/" + entry.path().filename().string()));
            }
        }
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(copy_.path())) {
            ASSERT_EQ(::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644), 0);
        }
        ASSERT_EQ(::chmod(copy_.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod(preview_.c_str(), 0755), 0);
        options_.environment = {fake_gnuplot(bin_, kDrawsATinyPng), "TMPDIR=" + bin_.path()};
        write_file(dir_ / "mess.an8", kEmptyScene);
        ASSERT_EQ(::chmod((dir_ / "mess.an8").c_str(), 0644), 0);
    }
    RunResult run(const std::vector<std::string>& args) {
        return run_program(preview_, args, dir_.path(), options_);
    }

    TempDir bin_;
    TempDir copy_;
    const std::string preview_ = copy_ / "tools/preview";
    RunOptions options_;
};

// A scene it may not read is refused with the system's reason.
TEST_F(PreviewAsNobody, UnreadableSceneGivesTheReason) {
    ASSERT_EQ(::chmod((dir_ / "mess.an8").c_str(), 0), 0);
    const RunResult result = run({});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "preview: cannot read mess.an8: Permission denied\n");
    EXPECT_EQ(entries(dir_.path()), std::set<std::string>{"mess.an8"});
}

// A PNG it may not write is refused and kept, though its directory would let it be replaced; one
// it may write but not read is replaced; a directory it may not write gets nothing.
struct NobodyPngRow {
    const char* name;
    int old_mode; // -1: no old PNG
    mode_t dir_mode;
    std::string err;
};

const NobodyPngRow kNobodyPngs[] = {
    {"read-only PNG", 0444, 0777, "preview: cannot write mess.png: Permission denied\n"},
    {"write-only PNG", 0222, 0777, ""},
    {"read-only directory", -1, 0555, "preview: cannot write mess.png: Permission denied\n"},
    {"writable directory", -1, 0777, ""},
};

class PngAsNobody : public PreviewAsNobody, public testing::WithParamInterface<NobodyPngRow> {};

TEST_P(PngAsNobody, IsWrittenOnlyWhereItMayBe) {
    const NobodyPngRow& row = GetParam();
    const std::string png = dir_ / "mess.png";
    if (row.old_mode >= 0) {
        write_file(png, "old");
        ASSERT_EQ(::chmod(png.c_str(), static_cast<mode_t>(row.old_mode)), 0);
    }
    ASSERT_EQ(::chmod(dir_.path().c_str(), row.dir_mode), 0);
    const RunResult result = run({});
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    EXPECT_EQ(result.exit_status, row.err.empty() ? 0 : 1);
    EXPECT_EQ(result.err, row.err);
    if (!row.err.empty() && row.old_mode < 0) {
        EXPECT_FALSE(file_exists(png));
    } else {
        EXPECT_EQ(permissions_of(png),
                  row.old_mode >= 0 ? static_cast<mode_t>(row.old_mode) : 0644u);
        ASSERT_EQ(::chmod(png.c_str(), 0644), 0);
        EXPECT_EQ(read_file(png) == "old", !row.err.empty());
    }
    EXPECT_EQ(entries(dir_.path()).size(), file_exists(png) ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Preview, PngAsNobody, testing::ValuesIn(kNobodyPngs),
                         row_name<NobodyPngRow>);

} // namespace
} // namespace quadspray::test
