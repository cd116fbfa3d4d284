#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quadspray::test {

// The whole of a file; fails the test when it cannot be read.
std::string read_file(const std::string& path);

// Puts exactly `bytes` in the file, made or emptied first; fails the test when it cannot.
void write_file(const std::string& path, const std::string& bytes);

// Whether there is anything at `path`, a dangling link included.
bool file_exists(const std::string& path);

// The whole st_mode of `path` itself, a link not followed: type and permission bits alike, so
// that a test can tell a file from a link or a directory. Fails the test when there is none.
mode_t mode_of(const std::string& path);

// The permission bits (07777) of what `path` names, a link followed.
mode_t permissions_of(const std::string& path);

// The lines of a text, without their newlines; a last line without one counts too.
std::vector<std::string> lines_of(const std::string& text);

} // namespace quadspray::test
