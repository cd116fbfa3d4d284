// The floor a run of quadspray cannot go under: the same write calls, one per line, with lines
// of similar lengths, but no formatting and no random draws. Usage: floor N
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kBytes[80] =
    "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n";

// Line lengths, newline included: the mean of the fixed lines, and of the point lines over the
// coordinate texts; face lines are as long as their indices make them.
constexpr std::size_t kFixedLine = 14;
constexpr std::size_t kPointLine = 17;
constexpr std::size_t kFaceLineFrame = 28; // tabs, "4 0 0 -1 ( (", separators, ") )", newline

std::size_t digits(long value) {
    std::size_t count = 1;
    for (; value >= 10; value /= 10) {
        ++count;
    }
    return count;
}

bool put_line(int fd, std::size_t size) {
    const char* line = kBytes + sizeof kBytes - 1 - size;
    return ::write(fd, line, size) == static_cast<ssize_t>(size);
}

bool put_lines(int fd, long count, std::size_t size) {
    for (long i = 0; i < count; ++i) {
        if (!put_line(fd, size)) {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const long faces = std::strtol(argv[1], nullptr, 10);
    const int fd = ::open("mess.an8", O_WRONLY | O_CREAT | O_TRUNC, 0664);
    if (fd < 0) {
        return 1;
    }
    bool ok = put_lines(fd, 16, kFixedLine) && put_lines(fd, 4 * faces, kPointLine) &&
              put_lines(fd, 2, kFixedLine);
    for (long a = 0; ok && a < 4 * faces; a += 4) {
        ok = put_line(fd,
                      kFaceLineFrame + digits(a) + digits(a + 1) + digits(a + 2) + digits(a + 3));
    }
    ok = ok && put_lines(fd, 3, kFixedLine);
    return ::close(fd) == 0 && ok ? 0 : 1;
}
