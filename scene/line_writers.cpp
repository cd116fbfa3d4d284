/*
 * Builds one fixed line in the file's buffer, which end_line() then sends.
 */
#include "scene/line_writers.hpp"

#include <cstring>

namespace quadspray {

namespace {

constexpr char kTabs[kMaxDepth + 1] = "\t\t\t";

} // namespace

bool write_fixed_line(OutputFile& file, const FixedLine& line) noexcept {
    char* to = file.line();
    // Unchecked here: a depth above kMaxDepth would copy past the TABs.
    std::memcpy(to, kTabs, line.depth);
    to += line.depth;
    std::memcpy(to, line.text.data(), line.text.size());
    return file.end_line(to + line.text.size());
}

} // namespace quadspray
