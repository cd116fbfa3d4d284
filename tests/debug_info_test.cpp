// The program's debug information names each of its sources by a path that exists, so that gdb
// and gcov find them from any directory. Only a build that asks for it maps the sources' path
// to one from their top (QUADSPRAY_MAP_SOURCE_PATH, which the package's build sets).

#include "tests/support/find_program.hpp"
#include "tests/support/run_binary.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace quadspray::test {
namespace {

struct CompileUnit {
    std::string name;      // DW_AT_name: the source, as the compiler was given it or mapped
    std::string directory; // DW_AT_comp_dir: where it was compiled, for a relative name
};

// An attribute's value in readelf's listing, "DW_AT_x : [(form): ]value".
std::string value_of(const std::string& line) {
    std::string value = line.substr(line.find(": ") + 2);
    if (!value.empty() && value[0] == '(') {
        value = value.substr(value.find("): ") + 3);
    }
    return value;
}

// The compile units of readelf's --debug-dump=info listing at depth 1.
std::vector<CompileUnit> compile_units(const std::string& listing) {
    std::vector<CompileUnit> units;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(DW_TAG_compile_unit)") != std::string::npos) {
            units.emplace_back();
        } else if (units.empty()) {
            continue;
        } else if (line.find(" DW_AT_name ") != std::string::npos) {
            units.back().name = value_of(line);
        } else if (line.find(" DW_AT_comp_dir ") != std::string::npos) {
            units.back().directory = value_of(line);
        }
    }
    return units;
}

// Whether this build compiled the unit: it did so in its build tree, whose path a mapping makes
// relative. The others come with the compiler's libraries, built elsewhere (the sanitizers'
// start-up code), or were made by link-time optimisation, which no preset asks for but a
// builder may (CMAKE_INTERPROCEDURAL_OPTIMIZATION): "<artificial>", of no source.
bool of_this_build(const CompileUnit& unit) {
    namespace fs = std::filesystem;
    if (unit.name == "<artificial>") {
        return false;
    }
    if (fs::path(unit.directory).is_relative()) {
        return true;
    }
    std::error_code ignored;
    const std::string tree = fs::weakly_canonical(PROJECT_BINARY_DIR, ignored).native() + "/";
    const std::string where = fs::weakly_canonical(unit.directory, ignored).native() + "/";
    return where.compare(0, tree.size(), tree) == 0;
}

TEST(DebugInformation, NamesEachSourceByAPathThatExists) {
#if QUADSPRAY_MAPS_SOURCE_PATH
    GTEST_SKIP() << "this build maps the sources' path (QUADSPRAY_MAP_SOURCE_PATH=ON), as the "
                    "package's does; a build without it names its sources where they are";
#endif
    const std::string readelf = find_program("readelf");
    if (readelf.empty()) {
        GTEST_SKIP() << "readelf is not installed (Debian package binutils)";
    }
    const RunResult listed = run_program(
        readelf,
        {"--wide", "--debug-dump=info", "--dwarf-depth=1", PROJECT_BINARY_DIR "/quadspray"}, "/");
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    std::vector<CompileUnit> units;
    for (const CompileUnit& unit : compile_units(listed.out)) {
        if (of_this_build(unit)) {
            units.push_back(unit);
        }
    }
    if (units.empty()) {
        GTEST_SKIP() << "the program was built without debug information; the test and sanitize "
                        "presets build it with some (CMAKE_BUILD_TYPE RelWithDebInfo or Debug)";
    }
    for (const CompileUnit& unit : units) {
        // A relative name is found from where it was compiled, and gdb finds that only from
        // the same directory when that is relative too.
        const std::filesystem::path source = std::filesystem::path(unit.directory) / unit.name;
        EXPECT_TRUE(source.is_absolute() && std::filesystem::exists(source))
            << "a compile unit names its source " << unit.name << ", compiled in "
            << unit.directory;
    }
}

} // namespace
} // namespace quadspray::test
