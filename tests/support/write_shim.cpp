// Preloaded into quadspray by the tests. It sees every write(2) the program makes to a file
// (descriptors above standard error), logs each call's size, and can inject the faults a real
// file system produces rarely: short writes and EINTR. The program must still write every byte.
//
//   WRITE_SHIM_LOG=path    append "size result" for each call
//   WRITE_SHIM_FAULT=short each call takes at most 5 bytes
//   WRITE_SHIM_FAULT=eintr every other call fails with EINTR before writing anything

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

WriteFn real_write() {
    static const WriteFn fn = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    return fn;
}

int log_fd() {
    static const int fd = [] {
        const char* path = std::getenv("WRITE_SHIM_LOG");
        return path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

const char* fault() {
    const char* value = std::getenv("WRITE_SHIM_FAULT");
    return value == nullptr ? "" : value;
}

void log_call(size_t size, ssize_t result) {
    if (log_fd() < 0) {
        return;
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%zu %zd\n", size, result);
    if (real_write()(log_fd(), line, static_cast<size_t>(length)) < 0) {
        std::abort();
    }
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (fd <= STDERR_FILENO || fd == log_fd()) {
        return real_write()(fd, data, size);
    }
    static unsigned calls = 0;
    ++calls;
    ssize_t result;
    if (std::strcmp(fault(), "eintr") == 0 && calls % 2 == 1) {
        errno = EINTR;
        result = -1;
    } else if (std::strcmp(fault(), "short") == 0 && size > 5) {
        result = real_write()(fd, data, 5);
    } else {
        result = real_write()(fd, data, size);
    }
    const int saved = errno;
    log_call(size, result);
    errno = saved;
    return result;
}
