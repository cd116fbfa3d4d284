/*
 * Merges the caller's entries with this process's environment: the entries go in first, then each
 * inherited variable they do not name.
 */
#include "tests/support/environment.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

extern char** environ;

namespace quadspray::test {

std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
    std::vector<std::string> merged = entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name(*entry, std::strcspn(*entry, "="));
        const bool replaced =
            std::any_of(entries.begin(), entries.end(), [&](const std::string& extra) {
                // The = must follow directly: for PATH, "PATH=/bin" matches but "PATHS=/bin" does
                // not.
                return extra.rfind(name, 0) == 0 && extra.size() > name.size() &&
                       extra[name.size()] == '=';
            });
        if (!replaced) {
            merged.emplace_back(*entry);
        }
    }
    return merged;
}

} // namespace quadspray::test
