// tools/preview: a generated scene becomes a PNG of sensible size, an empty one the empty cube,
// any name is only a path, and a file that is not a quadspray scene, or a PNG it cannot write,
// is refused with a reason and a failure status, leaving nothing behind.

#include "tests/support/files.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quadspray::test {
namespace {

const std::string kPreview = std::string(PROJECT_SOURCE_DIR) + "/tools/preview";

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

// Every argument is a path, whatever bytes it holds: none may reach awk or gnuplot as code or as
// an operand they interpret, nor may the scratch directory's path. Each name gives its PNG
// under the expected name, and nothing else appears. A name cannot hold a slash, so the commands
// slipped into the names touch the file that $INJECTED names.
TEST_F(Preview, AnyNameIsOnlyAPath) {
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    const std::string scene = read_file(dir_ / "mess.an8");
    const struct {
        std::string name;
        std::string png;
    } cases[] = {
        {"q\nsystem \"touch $INJECTED\"\nx.an8", "q\nsystem \"touch $INJECTED\"\nx.png"},
        {"x'; system('touch $INJECTED'); y\" ^_@{}.an8",
         "x'; system('touch $INJECTED'); y\" ^_@{}.png"},
        {"tab\there.an8", "tab\there.png"},
        {"a=b.an8", "a=b.png"},
        {"-v.an8", "-v.png"},
        {"--help", "--help.png"},
        {"-", "-.png"},
        {"-n", "-n.png"},
        {"back\\slash\\n.an8", "back\\slash\\n.png"},
        {"%s%n%d.an8", "%s%n%d.png"},
        {"$(touch $INJECTED).an8", "$(touch $INJECTED).png"},
        {"`touch $INJECTED`.an8", "`touch $INJECTED`.png"},
        {"fa\xc3\xa7"
         "ade \xe2\x80\x94 \xe6\x97\xa5.an8",
         "fa\xc3\xa7"
         "ade \xe2\x80\x94 \xe6\x97\xa5.png"},
        {"\xff\xfe\x01\x7f.an8", "\xff\xfe\x01\x7f.png"},
    };
    const std::string injected = dir_ / "injected";
    // The scratch directory comes from TMPDIR, which is no more trusted than a name.
    const std::string tmpdir = dir_ / "tmp'\"$(touch $INJECTED)\nx\\";
    ASSERT_EQ(::mkdir(tmpdir.c_str(), 0700), 0);
    RunOptions options;
    options.environment = {"TMPDIR=" + tmpdir, "INJECTED=" + injected};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        TempDir run_dir;
        write_file(run_dir / c.name, scene);
        const RunResult result = run_program(kPreview, {c.name}, run_dir.path(), options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, c.png + "\n");
        EXPECT_TRUE(is_png(read_file(run_dir / c.png)));
        EXPECT_EQ(entries(run_dir.path()), (std::set<std::string>{c.name, c.png}));
        EXPECT_EQ(entries(tmpdir), std::set<std::string>{}) << "the scratch directory was left";
        EXPECT_FALSE(file_exists(injected)) << "a name ran a command";
        ::unlink(injected.c_str());
    }
}

TEST_F(Preview, UnwritablePngIsOneLineWithThePathAndTheReason) {
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    const struct {
        std::string png;
        std::string reason;
    } cases[] = {
        {"/nonexistent/dir/out.png", "No such file or directory"},
        {dir_.path(), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.png);
        const RunResult result = run_program(kPreview, {"mess.an8", c.png}, dir_.path());
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "preview: cannot write " + c.png + ": " + c.reason + "\n");
    }
}

// A PNG that cannot be written whole leaves the old one as it was, and no part of the new one,
// whether the disk is full where the PNG goes or where gnuplot draws it.
TEST_F(Preview, FullDiskLeavesTheOldPngWhole) {
    const SmallDisk disk(dir_ / "small", 256 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    const std::string small = disk.path();
    // Leaves far less room than the new picture takes.
    write_file(small + "/filler", std::string(140 * 1024, 'f'));
    const std::string old_png = "\x89PNG\r\n\x1a\n" + std::string(100 * 1024, 'o');
    const struct {
        const char* name;
        std::string png;
        std::string tmpdir;
        std::string err;
    } cases[] = {
        {"where the PNG goes", small + "/old.png", dir_.path(),
         "preview: cannot write " + small + "/old.png: No space left on device\n"},
        {"where gnuplot draws", dir_ / "old.png", small,
         "preview: gnuplot wrote an incomplete picture into " + small + " (is it full?)\n"},
    };
    ASSERT_EQ(run_quadspray({"40"}, dir_.path()).exit_status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(c.png, old_png);
        const std::set<std::string> before = entries(small);
        RunOptions options;
        options.environment = {"TMPDIR=" + c.tmpdir};
        const RunResult result = run_program(kPreview, {"mess.an8", c.png}, dir_.path(), options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_TRUE(read_file(c.png) == old_png) << "the old PNG was changed";
        EXPECT_EQ(entries(small), before);
        ::unlink(c.png.c_str());
    }
}

// A gnuplot of the test's own, first on PATH; returns the environment entry that puts it there.
std::string fake_gnuplot(const TempDir& bin, const std::string& script) {
    write_file(bin / "gnuplot", "#!/bin/sh\n" + script);
    EXPECT_EQ(::chmod((bin / "gnuplot").c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    return "PATH=" + bin.path() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// gnuplot's error output starts with a blank line; the reason shown is its first real line.
TEST_F(Preview, GnuplotFailureShowsItsFirstLine) {
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    TempDir bin;
    RunOptions options;
    options.environment = {
        fake_gnuplot(bin, "printf '\\n  \\n\\tgnuplot: no cairo here\\nmore\\n' >&2\nexit 1\n")};
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "preview: gnuplot failed: gnuplot: no cairo here\n");
    EXPECT_FALSE(file_exists(dir_ / "mess.png"));
}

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

// Nothing in the environment changes what the preview runs: not Python's or bash's start-up
// variables, not a user's own Python modules, not gnuplot's start-up file, not a scratch
// directory whose name looks like an option.
TEST_F(Preview, EnvironmentCannotChangeWhatItRuns) {
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    const std::string injected = dir_ / "injected";
    const std::string home = dir_ / "home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    write_file(home + "/.gnuplot", "system(\"touch " + injected + "\")\n");
    write_file(dir_ / "startup.sh", "touch " + injected + "\n");
    ASSERT_EQ(::mkdir((dir_ / "-x").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
    // Modules under the names of those the preview imports, and those Python looks for itself.
    const std::string touch = "open('" + injected + "', 'w').close()\n";
    const std::string modules = dir_ / "modules";
    ASSERT_EQ(::mkdir(modules.c_str(), 0755), 0);
    for (const char* name : {"re", "os", "shutil", "signal", "subprocess", "tempfile",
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
    const std::vector<std::string> environments[] = {
        {"PYTHONPATH=" + modules},
        {"PYTHONHOME=" + modules},
        {"PYTHONSTARTUP=" + modules + "/startup.py", "PYTHONINSPECT=1"},
        {"PYTHONUSERBASE=" + user_base},
        {"HOME=" + home},
        {"BASH_ENV=" + dir_ / "startup.sh", "ENV=" + dir_ / "startup.sh"},
        {"BASH_FUNC_mktemp%%=() { touch " + injected + "; }"},
        {"SHELLOPTS=xtrace"},
        {"CDPATH=" + dir_ / "sub", "TMPDIR=sub"},
        {"TMPDIR=-x"},
    };
    for (const auto& environment : environments) {
        SCOPED_TRACE(testing::PrintToString(environment));
        RunOptions options;
        options.environment = environment;
        const RunResult result = run_program(kPreview, {}, dir_.path(), options);
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "mess.png\n");
        EXPECT_TRUE(is_png(read_file(dir_ / "mess.png")));
        EXPECT_FALSE(file_exists(injected)) << "the environment ran a command";
        ::unlink(injected.c_str());
        ::unlink((dir_ / "mess.png").c_str());
    }
}

// The PNG goes where its path says: through a link to the file the link names, trailing
// newline and all, and a PNG that is replaced keeps its mode.
TEST_F(Preview, PngIsWrittenWhereItsPathLeads) {
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    ASSERT_EQ(::symlink("target\n", (dir_ / "link.png").c_str()), 0);
    RunResult result = run_program(kPreview, {"mess.an8", "link.png"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_png(read_file(dir_ / "target\n")));
    EXPECT_FALSE(file_exists(dir_ / "target"));
    // And through a chain of links, each left a link.
    ::unlink((dir_ / "target\n").c_str());
    ASSERT_EQ(::symlink("link.png", (dir_ / "chain.png").c_str()), 0);
    result = run_program(kPreview, {"mess.an8", "chain.png"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_png(read_file(dir_ / "target\n")));
    struct stat link {};
    ASSERT_EQ(::lstat((dir_ / "link.png").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));

    write_file(dir_ / "kept.png", "old");
    ASSERT_EQ(::chmod((dir_ / "kept.png").c_str(), 0640), 0);
    result = run_program(kPreview, {"mess.an8", "kept.png"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_png(read_file(dir_ / "kept.png")));
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "kept.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(Preview, RefusesWhatIsNotAScene) {
    const std::string good_start = "header {\n}\nobject { \"object01\"\n\tmesh {\n";
    const struct {
        const char* name;
        std::string content; // written to scene.an8 unless empty
        std::string reason;
    } cases[] = {
        {"missing file", "", "preview: cannot read scene.an8\n"},
        {"plain text", "hello\n", "preview: scene.an8 is not a quadspray scene: no header block\n"},
        {"no faces block", good_start + "\t\tpoints{\n\t\t\t( 1 2 3 )\n\t\t}\n\t}\n}\n",
         "preview: scene.an8 is not a quadspray scene: the mesh has no faces block\n"},
        {"face names a point below 0",
         good_start + "points{ ( 1 2 3 ) } faces { 4 0 0 -1 ( (0) (0) (-1) (0) ) } } }",
         "preview: scene.an8 is not a quadspray scene: a face names point -1, which does not "
         "exist\n"},
        {"face names a missing point",
         good_start + "points{ ( 1 2 3 ) } faces { 4 0 0 -1 ( (0) (0) (0) (1) ) } } }",
         "preview: scene.an8 is not a quadspray scene: a face names point 1, which does not "
         "exist\n"},
        {"cut short", good_start + "\t\tpoints{\n\t\t\t( 1 2",
         "preview: scene.an8 is not a quadspray scene: the file ends early\n"},
        {"coordinate not an integer", good_start + "points{ ( 1 2.5 3 ) } faces { } } }",
         "preview: scene.an8 is not a quadspray scene: a point coordinate is not an integer: "
         "2.5\n"},
        {"text after the object", good_start + "points{ } faces { } } }\nobject {",
         "preview: scene.an8 is not a quadspray scene: text after the object\n"},
        {"no points block", good_start + "faces { } } }",
         "preview: scene.an8 is not a quadspray scene: the mesh has no points block\n"},
        {"a face of two corners",
         good_start + "points{ ( 1 2 3 ) ( 4 5 6 ) } faces { 2 0 0 -1 ( (0) (1) ) } } }",
         "preview: scene.an8 is not a quadspray scene: a face has 2 corners\n"},
        {"a brace in a corner",
         good_start +
             "points{ ( 1 2 3 ) ( 4 5 6 ) ( 7 8 9 ) } faces { 3 0 0 -1 ( (0 } ) (1) (2) ) } } }",
         "preview: scene.an8 is not a quadspray scene: unexpected \"}\" in a face\n"},
        {"control characters in what it found", good_start + "points{ ( 1 \x1b[31m\x7f 3 ) } } }",
         "preview: scene.an8 is not a quadspray scene: a point coordinate is not an integer: "
         "?[31m?\n"},
        {"a word longer than a piece",
         good_start + "points{ ( 1 2 " + std::string(200000, '7') + " ) } faces { } } }",
         "preview: scene.an8 is not a quadspray scene: a word or quoted string is longer than "
         "65536 bytes\n"},
        {"a point of thousands of digits",
         good_start + "points{ ( 1 2 3 ) } faces { 3 0 0 -1 ( (0) (0) (" + std::string(5000, '9') +
             ") ) } } }",
         "preview: scene.an8 is not a quadspray scene: a face names point " +
             std::string(5000, '9') + ", which does not exist\n"},
    };
    TempDir tmpdir;
    RunOptions options;
    options.environment = {"TMPDIR=" + tmpdir.path()};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.content.empty()) {
            write_file(dir / "scene.an8", c.content);
        }
        const RunResult result = run_program(kPreview, {"scene.an8"}, dir.path(), options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, c.reason);
        EXPECT_FALSE(file_exists(dir / "scene.png"));
        EXPECT_EQ(entries(tmpdir.path()), std::set<std::string>{})
            << "the scratch directory was left";
    }
}

// What is not a readable file of a scene, or more paths than two, is refused at once: a FIFO
// that no one writes to must not keep the preview waiting.
TEST_F(Preview, RefusesWhatItCannotStartOn) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo.an8").c_str(), 0644), 0);
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    const struct {
        std::vector<std::string> args;
        std::string tmpdir;
        std::string err;
    } cases[] = {
        {{"fifo.an8"}, "", "preview: cannot read fifo.an8\n"},
        {{"mess.an8", "a.png", "b.png"}, "", "preview: usage: tools/preview [SCENE [PNG]]\n"},
        {{"mess.an8", "a.png"},
         dir_ / "none",
         "preview: cannot make a scratch directory in " + dir_ / "none" +
             ": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        RunOptions options;
        options.wall_seconds = 20;
        if (!c.tmpdir.empty()) {
            options.environment = {"TMPDIR=" + c.tmpdir};
        }
        const RunResult result = run_program(kPreview, c.args, dir_.path(), options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(entries(dir_.path()), (std::set<std::string>{"fifo.an8", "mess.an8"}));
    }
}

// A gnuplot of the test's own that draws the smallest file the preview takes for a picture.
const std::string kDrawsATinyPng =
    "printf '\\211PNG\\r\\n\\032\\n%016dIEND\\256B`\\202' 0 > out.png\n";

// A new PNG gets 0666 less the umask, as any new file does; one that is replaced keeps its mode,
// whatever the umask.
TEST_F(Preview, PngModeIsTheUmasksOrTheOldOnes) {
    const struct {
        mode_t umask;
        int old_mode; // -1: no old PNG
        mode_t mode;
    } cases[] = {{022, -1, 0644},   {077, -1, 0600},   {002, -1, 0664},
                 {077, 0640, 0640}, {022, 0666, 0666}, {000, 0600, 0600}};
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    write_file(dir_ / "mess.an8", "header { } object { \"o\" mesh { points { } faces { } } }\n");
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask) + ", old mode " +
                     std::to_string(c.old_mode));
        const std::string png = dir_ / "mess.png";
        if (c.old_mode >= 0) {
            write_file(png, "old");
            ASSERT_EQ(::chmod(png.c_str(), static_cast<mode_t>(c.old_mode)), 0);
        }
        options.umask = c.umask;
        const RunResult result = run_program(kPreview, {}, dir_.path(), options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(is_png(read_file(png)));
        EXPECT_EQ(permissions_of(png), c.mode);
        ::unlink(png.c_str());
    }
}

// Without ".an8" at its end, the scene's whole name gets ".png", in the scene's own directory.
TEST_F(Preview, PngIsNamedAfterTheSceneBesideIt) {
    const struct {
        std::string scene;
        std::string png;
    } cases[] = {{"scene", "scene.png"},
                 {"scene.txt", "scene.txt.png"},
                 {"sub.an8/scene", "sub.an8/scene.png"},
                 {"sub.an8/x.an8.an8", "sub.an8/x.an8.png"},
                 {"sub.an8/.an8", "sub.an8/.png"},
                 {"sub.an8/scene.AN8", "sub.an8/scene.AN8.png"}};
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    const std::string scene = "header { } object { \"o\" mesh { points { } faces { } } }\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        TempDir dir;
        ASSERT_EQ(::mkdir((dir / "sub.an8").c_str(), 0755), 0);
        write_file(dir / c.scene, scene);
        const RunResult result = run_program(kPreview, {c.scene}, dir.path(), options);
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.out, c.png + "\n");
        EXPECT_TRUE(is_png(read_file(dir / c.png)));
        std::set<std::string> made = entries(dir.path());
        for (const std::string& name : entries(dir / "sub.an8")) {
            made.insert("sub.an8/" + name);
        }
        EXPECT_EQ(made, (std::set<std::string>{"sub.an8", c.scene, c.png}));
    }
}

// Line breaks mean nothing to a reader of the format: the scene as quadspray writes it, with
// CRLF line ends, or all on one line (longer than a piece of reading), gives the same picture.
TEST_F(Preview, LineEndsDoNotChangeThePicture) {
    ASSERT_EQ(run_quadspray({"1000"}, dir_.path()).exit_status, 0);
    const std::string scene = read_file(dir_ / "mess.an8");
    std::string crlf;
    std::string one_line;
    for (const char c : scene) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        one_line += c == '\n' ? ' ' : c;
    }
    ASSERT_GT(one_line.size(), 100u * 1024);
    const RunResult drawn = run_program(kPreview, {}, dir_.path());
    ASSERT_EQ(drawn.exit_status, 0) << drawn.err;
    const std::string picture = read_file(dir_ / "mess.png");
    const struct {
        const char* name;
        std::string scene;
    } cases[] = {{"CRLF", crlf}, {"one line", one_line + "\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "mess.an8", c.scene);
        const RunResult result = run_program(kPreview, {}, dir.path());
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_TRUE(read_file(dir / "mess.png") == picture) << "a different picture";
    }
}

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

// A full disk says so whether it is where the PNG goes or where the scene's quads are put for
// gnuplot, and leaves no file behind where there was none.
TEST_F(Preview, FullDiskGivesItsReasonAndLeavesNothing) {
    const SmallDisk disk(dir_ / "small", 128 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    const std::string small = disk.path();
    write_file(small + "/filler", std::string(64 * 1024, 'f'));
    const struct {
        const char* name;
        const char* faces;
        std::string png;
        std::string tmpdir;
        std::string err;
    } cases[] = {
        {"where the PNG goes", "40", small + "/new.png", dir_.path(),
         "preview: cannot write " + small + "/new.png: No space left on device\n"},
        {"where the quads go", "5000", dir_ / "new.png", small,
         "preview: cannot write the scratch files into " + small + ": No space left on device\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run_quadspray({c.faces}, dir_.path()).exit_status, 0);
        const std::set<std::string> before = entries(small);
        const std::set<std::string> around = entries(dir_.path());
        RunOptions options;
        options.environment = {"TMPDIR=" + c.tmpdir};
        const RunResult result = run_program(kPreview, {"mess.an8", c.png}, dir_.path(), options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(entries(small), before);
        EXPECT_EQ(entries(dir_.path()), around);
    }
}

// A gnuplot that runs the real one, after the test's own first lines.
std::string around_gnuplot(const TempDir& bin, const std::string& first_lines) {
    const std::string real = find_program("gnuplot");
    return fake_gnuplot(bin, first_lines + "exec '" + real + "' \"$@\"\n");
}

// On a good run gnuplot says nothing, whatever the user's locale and the scene's name, so that
// when it fails, its first words are the reason.
TEST_F(Preview, GnuplotSaysNothingUnlessItFails) {
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    const std::string scene = read_file(dir_ / "mess.an8");
    const char* const names[] = {"mess.an8", "\xff\xfe fa\xc3\xa7"
                                             "ade.an8"};
    const char* const locales[] = {"LC_ALL=C", "LC_ALL=POSIX", "LC_ALL=C.UTF-8",
                                   "LC_ALL=xx_XX.UTF-8"};
    TempDir bin;
    const std::string said = dir_ / "said";
    const std::string path = around_gnuplot(bin, "exec 2> \"$SAID\"\n");
    for (const char* name : names) {
        for (const char* locale : locales) {
            SCOPED_TRACE(testing::PrintToString(name) + " " + locale);
            TempDir dir;
            write_file(dir / name, scene);
            RunOptions options;
            options.environment = {path, locale, "SAID=" + said};
            const RunResult result = run_program(kPreview, {name}, dir.path(), options);
            EXPECT_EQ(result.exit_status, 0) << result.err;
            EXPECT_EQ(read_file(said), "");
        }
    }

    RunOptions options;
    options.environment = {around_gnuplot(bin, "mkdir out.png\n"), "LC_ALL=C"};
    const RunResult result = run_program(kPreview, {}, dir_.path(), options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "preview: gnuplot failed: cannot open file; output not changed\n");
}

// A gnuplot killed by a signal is one line: what it said, or else the signal.
TEST_F(Preview, GnuplotKilledIsOneLine) {
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    TempDir bin;
    const struct {
        const char* name;
        std::string fake; // the stand-in gnuplot's script, or "" for the real one
        unsigned long long file_size_limit;
        std::string err;
    } cases[] = {
        {"past the file size limit", "", 20 * 1024,
         "preview: gnuplot failed: killed by SIGXFSZ (File size limit exceeded)\n"},
        {"killed saying nothing", "kill -KILL $$\n", 32ull << 20,
         "preview: gnuplot failed: killed by SIGKILL (Killed)\n"},
        {"killed by a signal without a name", "kill -40 $$\n", 32ull << 20,
         "preview: gnuplot failed: killed by signal 40 (Real-time signal 6)\n"},
        {"killed after saying why", "echo 'out of memory for polygons' >&2\nkill -KILL $$\n",
         32ull << 20, "preview: gnuplot failed: out of memory for polygons\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        if (!c.fake.empty()) {
            options.environment = {fake_gnuplot(bin, c.fake)};
        }
        options.file_size_limit = c.file_size_limit;
        const RunResult result = run_program(kPreview, {"mess.an8", "x.png"}, dir_.path(), options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_FALSE(file_exists(dir_ / "x.png"));
    }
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
TEST_F(Preview, PngThatIsTheSceneIsRefused) {
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    const std::string scene = read_file(dir_ / "mess.an8");
    ASSERT_EQ(::symlink("mess.an8", (dir_ / "link.png").c_str()), 0);
    ASSERT_EQ(::symlink("link.png", (dir_ / "link-to-link.png").c_str()), 0);
    ASSERT_EQ(::link((dir_ / "mess.an8").c_str(), (dir_ / "hard.png").c_str()), 0);
    const std::set<std::string> before = entries(dir_.path());
    const std::string pngs[] = {"mess.an8", "./mess.an8",       dir_ / "mess.an8",
                                "link.png", "link-to-link.png", "hard.png"};
    for (const std::string& png : pngs) {
        SCOPED_TRACE(png);
        const RunResult result = run_program(kPreview, {"mess.an8", png}, dir_.path());
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "preview: cannot write " + png + ": it is the scene\n");
        EXPECT_TRUE(read_file(dir_ / "mess.an8") == scene) << "the scene was changed";
        EXPECT_EQ(entries(dir_.path()), before);
    }
}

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
TEST_F(Preview, StoppedBySignalStopsGnuplotAndLeavesNothing) {
    ASSERT_EQ(run_quadspray({"2"}, dir_.path()).exit_status, 0);
    TempDir bin;
    TempDir tmpdir;
    const std::string started = bin / "started";
    ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
    // Read and written both, so that it never blocks the gnuplot below, nor ends.
    const int started_fd = ::open(started.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(started_fd, 0);
    const std::vector<std::string> environment = {
        fake_gnuplot(bin, "echo $$ > \"$STARTED\"\nexec sleep 30\n"), "STARTED=" + started,
        "TMPDIR=" + tmpdir.path()};
    const struct {
        int signal;
        bool ignored;
    } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGHUP, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(::strsignal(c.signal)) + (c.ignored ? ", ignored" : ""));
        Started preview(dir_.path(), environment, c.ignored);
        const pid_t gnuplot = gnuplot_started(started_fd);
        ASSERT_GT(gnuplot, 0) << "gnuplot did not start: " << preview.said();
        // Whatever happens below, the stand-in gnuplot does not outlive the case.
        const std::unique_ptr<const pid_t, void (*)(const pid_t*)> stop_gnuplot(
            &gnuplot, [](const pid_t* pid) { ::kill(*pid, SIGKILL); });
        ASSERT_EQ(::kill(preview.pid(), c.signal), 0);
        if (c.ignored) {
            ::kill(gnuplot, SIGKILL);
        }
        const int status = preview.wait();
        if (c.ignored) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(preview.said(), "preview: gnuplot failed: killed by SIGKILL (Killed)\n");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_EQ(preview.said(), "");
        }
        EXPECT_FALSE(::kill(gnuplot, 0) == 0) << "gnuplot was left running";
        EXPECT_EQ(entries(tmpdir.path()), std::set<std::string>{});
        EXPECT_EQ(entries(dir_.path()), std::set<std::string>{"mess.an8"});
    }
    ::close(started_fd);
}

// With its path unprintable, the PNG is written all the same and the run fails, even when no
// standard stream is left for the files the preview opens.
TEST_F(Preview, ClosedStandardOutputFails) {
    TempDir bin;
    RunOptions options;
    options.environment = {fake_gnuplot(bin, kDrawsATinyPng)};
    write_file(dir_ / "mess.an8", "header { } object { \"o\" mesh { points { } faces { } } }\n");
    const std::vector<int> closed[] = {{STDOUT_FILENO}, {STDIN_FILENO, STDOUT_FILENO}};
    for (const auto& fds : closed) {
        SCOPED_TRACE(testing::PrintToString(fds));
        options.closed = fds;
        const RunResult result = run_program(kPreview, {}, dir_.path(), options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "preview: cannot print the PNG's path: Bad file descriptor\n");
        EXPECT_TRUE(is_png(read_file(dir_ / "mess.png")));
        EXPECT_EQ(entries(dir_.path()), (std::set<std::string>{"mess.an8", "mess.png"}));
        ::unlink((dir_ / "mess.png").c_str());
    }
}

// As a user without root's powers. The tests run as root in CI, so there the preview runs as
// nobody.
class PreviewAsNobody : public Preview {
protected:
    void SetUp() override {
        Preview::SetUp();
        if (IsSkipped()) {
            return;
        }
        options_.as_nobody = ::geteuid() == 0;
        for (const std::string& dir : {dir_.path(), bin_.path()}) {
            ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
        }
        options_.environment = {fake_gnuplot(bin_, kDrawsATinyPng), "TMPDIR=" + bin_.path()};
        write_file(dir_ / "mess.an8",
                   "header { } object { \"o\" mesh { points { } faces { } } }\n");
        ASSERT_EQ(::chmod((dir_ / "mess.an8").c_str(), 0644), 0);
        if (run({"mess.an8", "/dev/null"}).exit_status == kCannotStart) {
            GTEST_SKIP() << "cannot run the preview as an unprivileged user here";
        }
    }
    RunResult run(const std::vector<std::string>& args) {
        return run_program(kPreview, args, dir_.path(), options_);
    }

    TempDir bin_;
    RunOptions options_;
};

// A PNG it may not write is refused and kept, though its directory would let it be replaced; one
// it may write but not read is replaced; a directory it may not write gets nothing.
TEST_F(PreviewAsNobody, PngItMayNotWriteIsKept) {
    const struct {
        const char* name;
        int old_mode; // -1: no old PNG
        mode_t dir_mode;
        std::string err;
    } cases[] = {
        {"read-only PNG", 0444, 0777, "preview: cannot write mess.png: Permission denied\n"},
        {"write-only PNG", 0222, 0777, ""},
        {"read-only directory", -1, 0555, "preview: cannot write mess.png: Permission denied\n"},
        {"writable directory", -1, 0777, ""},
    };
    const std::string png = dir_ / "mess.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.old_mode >= 0) {
            write_file(png, "old");
            ASSERT_EQ(::chmod(png.c_str(), static_cast<mode_t>(c.old_mode)), 0);
        }
        ASSERT_EQ(::chmod(dir_.path().c_str(), c.dir_mode), 0);
        const RunResult result = run({});
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
        EXPECT_EQ(result.exit_status, c.err.empty() ? 0 : 1);
        EXPECT_EQ(result.err, c.err);
        if (!c.err.empty() && c.old_mode < 0) {
            EXPECT_FALSE(file_exists(png));
        } else {
            EXPECT_EQ(permissions_of(png),
                      c.old_mode >= 0 ? static_cast<mode_t>(c.old_mode) : 0644u);
            ASSERT_EQ(::chmod(png.c_str(), 0644), 0);
            EXPECT_EQ(read_file(png) == "old", !c.err.empty());
        }
        EXPECT_EQ(entries(dir_.path()).size(), file_exists(png) ? 2u : 1u);
        ::unlink(png.c_str());
    }
}

} // namespace
} // namespace quadspray::test
