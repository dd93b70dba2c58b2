#pragma once
// Whether a TCP server answers at a host and port within a time limit.
#include <string>

namespace veldra::platform {

// True when a TCP connection to host:port is made within timeoutMs (every address the name
// resolves to is tried within that time). The connection is closed at once.
bool canConnect(const std::string &host, int port, int timeoutMs);

}   // namespace veldra::platform
