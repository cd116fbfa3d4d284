// tools/preview: a generated scene becomes a PNG of sensible size, an empty one the empty cube,
// and a file that is not a quadspray scene, or a PNG it cannot write, is refused with a reason
// and a failure status.

#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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

// The scene's name goes into the picture's title; no name may reach gnuplot as a command.
TEST_F(Preview, SceneNameCannotChangeWhatGnuplotDoes) {
    ASSERT_EQ(run_quadspray({"3"}, dir_.path()).exit_status, 0);
    const std::string name = "x'; system('touch escaped'); y\" ^_@{}.an8";
    write_file(dir_ / name, read_file(dir_ / "mess.an8"));
    const RunResult result = run_program(kPreview, {name, "named.png"}, dir_.path());
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(is_png(read_file(dir_ / "named.png")));
    EXPECT_FALSE(file_exists(dir_ / "escaped"));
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.content.empty()) {
            write_file(dir / "scene.an8", c.content);
        }
        const RunResult result = run_program(kPreview, {"scene.an8"}, dir.path());
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, c.reason);
        EXPECT_FALSE(file_exists(dir / "scene.png"));
    }
}

} // namespace
} // namespace quadspray::test
