#include "platform/fileaccess.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veldra::platform {

int readFailure(const std::string &path) {
    // Non-blocking, so that a FIFO without a writer does not hold the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno;
    char byte;
    int err = 0;
    if (::pread(fd, &byte, 1, 0) < 0 && errno != EAGAIN && errno != ESPIPE)
        err = errno;
    ::close(fd);
    return err;
}

bool pathExists(const std::string &path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}   // namespace veldra::platform
