// kzu-tarpit: a zone that never answers, for the demo world. It listens on a
// loopback address but never accepts; once its one-slot backlog is filled,
// the kernel drops further connection attempts, so a client's connect waits
// until its own time-out instead of being refused.
//
//   kzu-tarpit --listen IP --port-file FILE
//
// Runs until SIGTERM or SIGINT.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int connectNonBlocking(const sockaddr_in& address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd >= 0) connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ip = "127.8.0.1", portFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--listen") == 0) ip = argv[i + 1];
    else if (std::strcmp(argv[i], "--port-file") == 0) portFile = argv[i + 1];
  }
  if (portFile.empty()) {
    std::fprintf(stderr, "usage: kzu-tarpit --listen IP --port-file FILE\n");
    return 2;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) return 2;
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 0) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("kzu-tarpit");
    return 1;
  }
  // Fill the backlog ourselves; these sockets stay open for the whole run.
  int fillers[2] = {connectNonBlocking(address), connectNonBlocking(address)};

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigprocmask(SIG_BLOCK, &stopSignals, nullptr);

  const std::string temp = portFile + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "%u\n", unsigned(ntohs(address.sin_port)));
  if (std::fclose(f) != 0 || std::rename(temp.c_str(), portFile.c_str()) != 0) return 1;

  int received = 0;
  sigwait(&stopSignals, &received);
  for (int fd : fillers) close(fd);
  close(listener);
  return 0;
}
