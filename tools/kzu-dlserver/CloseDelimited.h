// The old-fashioned side of kzu-dlserver: an HTTP/1.0 server whose bodies carry
// no Content-Length and end when the server closes the connection.
#pragma once

#include <filesystem>

namespace kzu::dlserver {

// Listens on 127.0.0.1:port (0: a free one), prints "port=N" and serves until
// killed. Returns an exit status when it cannot listen.
int runCloseDelimited(const std::filesystem::path& root, int port);

}  // namespace kzu::dlserver
