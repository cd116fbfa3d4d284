/*
 * Walks both texts once to the first differing byte, backs up to the start of its line, and quotes
 * that line from each. All before that start is shared, so one offset and one line number serve
 * both texts.
 */
#include "tests/support/same_text.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

namespace quadspray::test {

namespace {

// The line that starts at `begin`, quoted and cut short.
std::string shown(std::string_view text, std::size_t begin) {
    // Reached when one text ends where the other goes on: for "a\n" against "a\nb\n", begin is 2,
    // the shorter one's size.
    if (begin >= text.size()) {
        return "(end of text)";
    }
    constexpr std::size_t kShown = 200;
    // Without a further newline, find gives npos, and the huge count left makes substr stop at the
    // text's end.
    const std::string_view line = text.substr(begin, text.find('\n', begin) - begin);
    std::string quoted = testing::PrintToString(std::string(line.substr(0, kShown)));
    if (line.size() > kShown) {
        quoted += "...";
    }
    return quoted;
}

} // namespace

testing::AssertionResult same_text(std::string_view actual, std::string_view expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    // Given both ends, mismatch stops at the shorter text's end instead of reading past it.
    const auto differ =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first;
    // The differing line starts after the last newline the two texts share.
    const std::size_t common = static_cast<std::size_t>(differ - actual.begin());
    // The search starts before the differing byte, which may itself be a newline in actual only;
    // at 0, common - 1 would wrap and search the whole text.
    const std::size_t last_newline =
        common == 0 ? std::string_view::npos : actual.rfind('\n', common - 1);
    const std::size_t begin = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const std::size_t line_number =
        1 + static_cast<std::size_t>(std::count(actual.begin(), actual.begin() + begin, '\n'));
    return testing::AssertionFailure() << "the texts differ from line " << line_number << " on\n"
                                       << "  actual:   " << shown(actual, begin) << "\n"
                                       << "  expected: " << shown(expected, begin) << "\n"
                                       << "  sizes: " << actual.size() << " bytes actual, "
                                       << expected.size() << " bytes expected";
}

} // namespace quadspray::test
