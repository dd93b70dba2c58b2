#pragma once
// A TCP socket listening on 127.0.0.1 and a free port that never accepts: connections are made
// (they wait in its backlog) and never hear a word.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct SilentListener {
    int fd = -1;
    int port = 0;   // 0 when no socket could be made
    SilentListener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), len) == 0 &&
            ::listen(fd, 8) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (fd >= 0)
            ::close(fd);
    }
    SilentListener(const SilentListener &) = delete;
    SilentListener &operator=(const SilentListener &) = delete;
};
