#pragma once

#include <string>

namespace quadspray::test {

// What quadspray says on standard error, each a whole line, spelt here once for every test.
inline const std::string kUsage = "Usage: quadspray <nuber of faces>\n";
inline const std::string kOutOfRange = "Face count out of range\n";
inline const std::string kCannotCreate = "Unable to create mess.an8\n";
inline const std::string kCannotWrite = "Unable to write mess.an8\n";

// Exit statuses.
constexpr int kSuccess = 0;
constexpr int kFileError = 1;
constexpr int kUsageError = 2;

} // namespace quadspray::test
