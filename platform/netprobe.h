#pragma once
// Whether a TCP server answers at a host and port within a time limit.
#include <functional>
#include <string>

struct addrinfo;

namespace veldra::platform {

// True when a TCP connection to host:port is made within timeoutMs, the name lookup included
// (every address the name resolves to is tried in the time left). The connection is closed
// at once. A lookup still running at the limit is left to end on its own.
bool canConnect(const std::string &host, int port, int timeoutMs);

// The name lookup canConnect uses, with getaddrinfo's contract. Tests stand in a resolver
// that never answers; an empty function restores the system's.
using NameLookup = std::function<int(const char *host, const char *service, const addrinfo *hints,
                                     addrinfo **result)>;
void setNameLookup(NameLookup lookup);

}   // namespace veldra::platform
