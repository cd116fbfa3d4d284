// tools/preview: a generated scene becomes a PNG of sensible size, an empty one the empty cube,
// any name is only a path, and a file that is not a quadspray scene, or a PNG it cannot write,
// is refused with a reason and a failure status, leaving nothing behind.

#include "tests/support/run_binary.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <string>
#include <sys/stat.h>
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

// Nothing in the environment changes what the preview runs: not bash's start-up variables,
// not gnuplot's start-up file, not a scratch directory whose name looks like an option.
TEST_F(Preview, EnvironmentCannotChangeWhatItRuns) {
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    const std::string injected = dir_ / "injected";
    const std::string home = dir_ / "home";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    write_file(home + "/.gnuplot", "system(\"touch " + injected + "\")\n");
    write_file(dir_ / "startup.sh", "touch " + injected + "\n");
    ASSERT_EQ(::mkdir((dir_ / "-x").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
    const std::vector<std::string> environments[] = {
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
        {"a control character in what it found", good_start + "points{ ( 1 \x1b[31m 3 ) } } }",
         "preview: scene.an8 is not a quadspray scene: a point coordinate is not an integer: "
         "?[31m\n"},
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

} // namespace
} // namespace quadspray::test
