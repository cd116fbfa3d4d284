/*
 * Tries each PATH directory in order and returns the first candidate this process may execute;
 * with PATH unset there are none to try.
 */
#include "tests/support/find_program.hpp"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace quadspray::test {

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

} // namespace quadspray::test
