// kzu-fetch: fetches one file from an encrypted file server, as the box does
// for tcp:// server lists, and writes it to standard output.
//
//   kzu-fetch [--timeout SECONDS] [--deadline SECONDS] [tcp://]HOST:PORT[/PATH]
//
// The key is file_request_key of kzu.ini in the main folder ($KZU_HOME).
// Exit status: 0 success, 1 not found, 2 time-out, 3 error, 64 bad usage.
#include <cstdio>
#include <future>
#include <string>

#include "net/FileClient.h"

namespace {

int usage(const std::string& message) {
  std::fprintf(stderr, "kzu-fetch: %s\n", message.c_str());
  std::fprintf(stderr, "usage: kzu-fetch [--timeout SECONDS] [--deadline SECONDS] [tcp://]HOST:PORT[/PATH]\n");
  return 64;
}

bool parseSeconds(const char* text, int& out) {
  try {
    size_t used = 0;
    int value = std::stoi(text, &used);
    if (text[used] != '\0' || value <= 0) return false;
    out = value;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int timeoutSeconds = 10;
  int deadlineSeconds = 30;
  std::string conn;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--timeout" || arg == "--deadline") {
      if (i + 1 >= argc || !parseSeconds(argv[++i], arg == "--timeout" ? timeoutSeconds : deadlineSeconds)) {
        return usage(arg + " needs a whole number of seconds above 0");
      }
    } else if (conn.empty() && !arg.starts_with("--")) {
      conn = arg;
    } else {
      return usage("unexpected argument " + arg);
    }
  }
  if (conn.empty()) return usage("no address given");
  if (conn.starts_with("tcp://")) conn = conn.substr(6);

  kzu::net::FileClient::Options options;
  options.responseDeadline = std::chrono::seconds(deadlineSeconds);
  std::promise<std::pair<kzu::net::FileClient::Status, std::string>> done;
  auto result = done.get_future();
  kzu::net::FileClient::request(
      conn,
      [&done](kzu::net::FileClient::Status status, const std::string& text) {
        done.set_value({status, text});
      },
      timeoutSeconds, options);
  auto [status, text] = result.get();
  switch (status) {
    case kzu::net::FileClient::Success:
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
      return 0;
    case kzu::net::FileClient::NotFound: std::fprintf(stderr, "kzu-fetch: file not found\n"); return 1;
    case kzu::net::FileClient::Timeout: std::fprintf(stderr, "kzu-fetch: request timeout\n"); return 2;
    case kzu::net::FileClient::Error: std::fprintf(stderr, "kzu-fetch: error: %s\n", text.c_str()); return 3;
  }
  return 3;
}
