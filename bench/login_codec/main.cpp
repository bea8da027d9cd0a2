// Login gate codec and sessions.
//  1. 6-bit encode and decode throughput of 32 MiB of random bytes, beside
//     OpenSSL's Base64 (EVP_EncodeBlock / EVP_DecodeBlock) of the same bytes.
//  2. Envelope wrap + encode of 400-byte bodies, beside the plain encode.
//  3. Full sessions per second against kzu-gatesim (connect, handshake,
//     register one account) through the VAD adapter, beside a bare blocking
//     socket client sending the same packets to the same simulator.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lib/launcher_process/vad/login/utils/Envelope.h"
#include "lib/launcher_process/vad/login/utils/GateMessages.h"
#include "lib/launcher_process/vad/login/utils/PacketCodec.h"
#include "lib/launcher_process/vad/login/utils/PacketFraming.h"
#include "platform/Platform.h"
#include "game/adapters/VadInterface.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Seconds elapsed since t, on the steady clock so that changes to the wall clock cannot skew a
// figure.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr size_t kChunk = 3 * 1024;  // multiple of 3: both encoders see whole groups
constexpr size_t kTotal = 32 * 1024 * 1024;

// Each codec is timed alone on the same random bytes. Encoding walks the data chunk by chunk.
// Decoding repeats one pre-encoded chunk, with each decoder reading its own encoder's output. Each
// printed ratio is the peer's seconds over ours, so 2.00 means ours took half the time.
void codecThroughput() {
  // A fixed seed makes every run encode the same bytes.
  std::mt19937 rng(1);
  std::string data(kTotal, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  // An encoded chunk takes 4/3 of its size: 3072 bytes become 4096 characters, and the 8 spare
  // bytes leave room for the terminating NUL that EVP_EncodeBlock writes.
  std::vector<char> ours(kChunk * 4 / 3 + 8);
  std::vector<unsigned char> b64(kChunk * 4 / 3 + 8);
  std::vector<unsigned char> back(kChunk + 8);
  const double mib = kTotal / 1048576.0;

  auto t = Clock::now();
  // Every return value is added into sink, and sink is read at the end, so the compiler cannot
  // drop the timed loops as unused.
  size_t sink = 0;
  for (size_t at = 0; at < kTotal; at += kChunk)
    sink += EncodeBuf(reinterpret_cast<const unsigned char*>(data.data() + at), kChunk, ours.data());
  double encOurs = since(t);
  t = Clock::now();
  for (size_t at = 0; at < kTotal; at += kChunk)
    sink += EVP_EncodeBlock(b64.data(), reinterpret_cast<const unsigned char*>(data.data() + at), kChunk);
  double encPeer = since(t);

  // Decode inputs are built outside the timing. Each decoder gets its own encoder's output for the
  // first chunk, so neither decoder pays for the other's format.
  std::string encoded = EncodeBytes(std::string_view(data.data(), kChunk));
  std::vector<unsigned char> peerEncoded(kChunk * 4 / 3 + 8);
  int peerLen = EVP_EncodeBlock(peerEncoded.data(), reinterpret_cast<const unsigned char*>(data.data()), kChunk);
  // Integer division: 33554432 / 3072 gives 10922 decode rounds.
  const size_t rounds = kTotal / kChunk;
  t = Clock::now();
  for (size_t i = 0; i < rounds; ++i) sink += DecodeBuf(encoded.data(), static_cast<int>(encoded.size()), back.data());
  double decOurs = since(t);
  t = Clock::now();
  for (size_t i = 0; i < rounds; ++i) sink += EVP_DecodeBlock(back.data(), peerEncoded.data(), peerLen);
  double decPeer = since(t);

  std::printf("encode  ours %8.1f MiB/s   openssl base64 %8.1f MiB/s   ratio %.2f\n", mib / encOurs, mib / encPeer,
              encPeer / encOurs);
  std::printf("decode  ours %8.1f MiB/s   openssl base64 %8.1f MiB/s   ratio %.2f\n", mib / decOurs, mib / decPeer,
              decPeer / decOurs);

  // The two loops differ only in WrapBody, so plain / wrapped shows the envelope's cost. For
  // example, 0.50 means wrapping halves the rate.
  std::string body(400, 'x');
  const int wraps = 200000;
  t = Clock::now();
  for (int i = 0; i < wraps; ++i) sink += EncodeBytes(WrapBody(body)).size();
  double wrapped = since(t);
  t = Clock::now();
  for (int i = 0; i < wraps; ++i) sink += EncodeBytes(body).size();
  double plain = since(t);
  std::printf("400-byte body  enveloped %9.0f/s   plain encode %9.0f/s   ratio %.2f\n", wraps / wrapped, wraps / plain,
              plain / wrapped);
  // This reads sink so the loops stay observable; the newline appears only if every call returned
  // zero.
  if (sink == 0) std::printf("\n");
}

// kzu-gatesim as a child process on a random port.
struct Gate {
  // A pid of 0 means there is nothing to signal. A port of 0 means the port file never appeared,
  // which sessions() reports.
  int pid = 0, port = 0;
  fs::path dir;
  Gate() {
    // The directory name carries our pid, so two benches running at once do not share a port file.
    dir = fs::temp_directory_path() / ("kzu-bench-gate-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto started = kzu::platform::startProcess(fs::path(KZU_BUILD_DIR) / "tools/kzu-gatesim/kzu-gatesim",
                                               {"--port-file", (dir / "port").string(), "--log", "/dev/null"});
    pid = started.ok ? started.pid : 0;
    // Polls every 10 ms, up to 200 times (about 2 s), for the simulator to write its port.
    for (int i = 0; i < 200 && !fs::exists(dir / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (auto text = kzu::platform::readFile(dir / "port")) port = std::stoi(*text);
  }
  // The error_code overload of remove_all keeps a failed cleanup from throwing out of the
  // destructor.
  ~Gate() {
    if (pid > 0) ::kill(pid, SIGTERM);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Only the registration result matters here. OnRegisterResult records it under the mutex and wakes
// wait(); every other callback is ignored.
class Waiter : public GameInterface::ICallback {
 public:
  void OnConnectChanged(bool) override {}
  void OnStatusReturn(bool, bool, bool, bool) override {}
  void OnRegisterResult(bool ok, int, const std::string&) override {
    std::lock_guard<std::mutex> lock(m);
    done = true;
    success = ok;
    cv.notify_all();
  }
  void OnGetPasswordResult(bool, int, const std::string&, const std::string&) override {}
  void OnChangePasswordResult(bool, int, const std::string&) override {}
  void OnRandomCode(int, const std::string&) override {}
  // Returns true only if a result arrived within 5 s and reported success. A timeout yields false.
  bool wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return done; });
    return done && success;
  }
  std::mutex m;
  std::condition_variable cv;
  bool done = false, success = false;
};

// Runs one session through the adapter. It waits up to 500 × 200 µs = 100 ms for the connection,
// then registers. It fails if RegisterAccount refuses or no successful callback comes within 5 s.
bool adapterSession(int port, const std::string& name) {
  Waiter w;
  GameInterface::VadInterface vad;
  vad.SetCallback(&w);
  vad.Init();
  vad.Connect("127.0.0.1", port);
  for (int i = 0; i < 500 && !vad.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::microseconds(200));
  GameInterface::AccountInfo a;
  a.account = name;
  a.text1 = "pw123456";
  bool ok = vad.RegisterAccount(a) && w.wait();
  // Detaches w from the adapter before w leaves scope at the return.
  vad.SetCallback(nullptr);
  return ok;
}

// Reads until `count` gate packets ('!') arrived.
bool readPackets(int fd, int count) {
  // Each '!' in any received chunk ends one packet. For example, a read holding "#1…!#2…!" counts
  // two. A closed or failed socket returns false.
  char buf[4096];
  while (count > 0) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    for (ssize_t i = 0; i < n; ++i) count -= buf[i] == '!';
  }
  return true;
}

// Builds the same two packets by hand: the handshake, then the registration header followed by the
// encoded user and extra records. Each send waits for one reply packet before the next step.
bool bareSession(int port, const std::string& name) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  char number[5] = {};
  EncodeNumber(kHandshakeNumber, number);
  std::string hello = "#1" + *MakeMessage(kHandshakeNumber, 0, wire(GateIdent::Handshake), 1, 0, 0, number) + "!";
  // The user record is 174 bytes: the name length at 0, the name from 1, the password length at
  // 31, and the password at 32 to 39, with zeros elsewhere. The extra record is 101 zero bytes.
  std::string user(174, '\0'), extra(101, '\0');
  user[0] = static_cast<char>(name.size());
  user.replace(1, name.size(), name);
  user[31] = 8;
  user.replace(32, 8, "pw123456");
  std::string reg = "#2" + *MakeMessage(0, 0, wire(GateIdent::RegisterAccount), 0, 0, 0, nullptr) + EncodeBytes(user) +
                    EncodeBytes(extra) + "!";
  // Short-circuiting runs each step only if the one before it succeeded.
  ok = ok && ::send(fd, hello.data(), hello.size(), 0) > 0 && readPackets(fd, 1) &&
       ::send(fd, reg.data(), reg.size(), 0) > 0 && readPackets(fd, 1);
  ::close(fd);
  return ok;
}

// Runs 200 sessions through each client against one simulator. Names differ per session and per
// client (bench0, bare0, …), so every registration uses a new account. The ratio is bare seconds
// over adapter seconds. The line is returned rather than printed because standard output is
// redirected while this runs.
std::string sessions() {
  Gate gate;
  if (gate.port == 0) return "sessions: kzu-gatesim did not start (build it first)\n";
  const int n = 200;
  int okAdapter = 0, okBare = 0;
  auto t = Clock::now();
  for (int i = 0; i < n; ++i) okAdapter += adapterSession(gate.port, "bench" + std::to_string(i));
  double adapter = since(t);
  t = Clock::now();
  for (int i = 0; i < n; ++i) okBare += bareSession(gate.port, "bare" + std::to_string(i));
  double bare = since(t);
  // snprintf truncates anything longer than 255 characters.
  char line[256];
  std::snprintf(line, sizeof line,
                "sessions (connect, handshake, register)  VadInterface %6.0f/s (%d ok)   bare socket %6.0f/s (%d ok)"
                "   ratio %.2f\n",
                n / adapter, okAdapter, n / bare, okBare, bare / adapter);
  return line;
}

}  // namespace

int main() {
  std::printf("== login_codec ==\n");
  codecThroughput();
  // The session log goes to standard output; keep it out of the figures.
  std::fflush(stdout);
  // Saves the real standard output descriptor so it can be restored after fd 1 is pointed at
  // /dev/null. Both switches are preceded by a flush, so buffered text lands on the right side.
  int saved = ::dup(1);
  FILE* devnull = std::fopen("/dev/null", "w");
  if (devnull) ::dup2(fileno(devnull), 1);
  std::string figures = sessions();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  if (devnull) std::fclose(devnull);
  std::printf("%s", figures.c_str());
  return 0;
}
