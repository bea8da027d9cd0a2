// kzu-dlserver: a download server for tests and the demo, on loopback.
//
//   kzu-dlserver --root DIR [--port N] [--close-delimited]   (port 0 or none: a free one)
//
// Prints "port=N" on its first line once it listens. Files under DIR are served
// at /files/NAME with byte ranges. Other paths produce the faults a downloader
// must survive:
//   /nolength/NAME          body without Content-Length (chunked)
//   /noranges/NAME          never a range, no Accept-Ranges
//   /range200/NAME          announces ranges but answers every GET with 200
//   /nohead/CODE/NAME       HEAD answered with CODE (403, 405, 501...), GET as /files
//   /paced/BPS/NAME         as /files, each response paced evenly at BPS bytes per second
//   /drop/NAME?after=N      announces the full length, closes after N bytes
//   /droponce/NAME?after=N  like /drop for the first GET of NAME, then normal
//   /redirect/K/NAME        K relative 302 hops, then /files/NAME
//   /rel/a/x                302 to the relative location "/b"; /b says "at b"
//   /loop                   302 to itself, body "loop"
//   /see-other, /temp       303 and 307 to /echo (for POSTs)
//   /echo                   "METHOD\nUser-Agent\nContent-Type\nbody"
//   /notfound               404 with the body "no such file"
//   /big?n=N                N bytes of 'x'
//   /slow?ms=N              answers after N ms
//   /stats                  "requests=N bytes=M" (GETs with a body, bytes of bodies)
//
// With --close-delimited it speaks HTTP/1.0 instead: no body carries a length,
// each ends when the server closes the connection.
//   /files/NAME             the file, ranges ignored, no Accept-Ranges
//   /ranges/NAME            "Accept-Ranges: bytes"; "bytes=N-" gets a 206 (total "*")
//   ?cut=N                  every GET is reset (not closed) after N body bytes
//   ?cutonce=N              only the first GET of NAME is reset after N bytes
//   /stats                  "requests=N bytes=M starts=A,B,.." (first byte of each GET)
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "tools/kzu-dlserver/CloseDelimited.h"

namespace fs = std::filesystem;

namespace {

struct Stats {
  std::atomic<long long> requests{0};
  std::atomic<long long> bytes{0};
};

bool safeName(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name.find('\\') == std::string::npos && name != "." &&
         name != "..";
}

// Streams [offset, offset+length) of a file in 64 KiB blocks; stops after
// `dropAfter` bytes of this response when it is >= 0 (returning false makes
// httplib close the connection mid-body).
// With `bytesPerSecond` > 0 the body is paced evenly in small blocks, so that
// little is ever on its way when the client goes (unlike nginx's limit_rate,
// which sends a second's worth at once).
httplib::ContentProvider fileProvider(fs::path path, long long dropAfter, Stats* stats, long long bytesPerSecond = 0) {
  const auto started = std::chrono::steady_clock::now();
  return [path, dropAfter, stats, bytesPerSecond, started, sent = 0LL](size_t offset, size_t length,
                                                                       httplib::DataSink& sink) mutable {
    size_t block = 65536;
    if (bytesPerSecond > 0) {
      block = static_cast<size_t>(std::clamp<long long>(bytesPerSecond / 64, 1024, 65536));
      std::this_thread::sleep_until(started + std::chrono::microseconds(sent * 1000000 / bytesPerSecond));
    }
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string buf(std::min<size_t>(length, block), '\0');
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    size_t got = static_cast<size_t>(in.gcount());
    if (got == 0) return false;
    if (dropAfter >= 0) {
      if (sent >= dropAfter) return false;
      got = static_cast<size_t>(std::min<long long>(static_cast<long long>(got), dropAfter - sent));
    }
    sent += static_cast<long long>(got);
    stats->bytes += static_cast<long long>(got);
    return sink.write(buf.data(), got);
  };
}

// httplib cuts the body to the request's ranges after the handler ran; a server
// that "does not do ranges" must forget them first.
void ignoreRanges(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  int port = 0;
  bool closeDelimited = false;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--close-delimited") closeDelimited = true;
    else if (key == "--root" && i + 1 < argc) root = argv[++i];
    else if (key == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
  }
  if (root.empty() || !fs::is_directory(root) || port < 0 || port > 65535) {
    std::cerr << "usage: kzu-dlserver --root DIR [--port N] [--close-delimited]\n";
    return 2;
  }
  if (closeDelimited) return kzu::dlserver::runCloseDelimited(root, port);
  Stats stats;
  std::mutex dropMutex;
  std::set<std::string> droppedOnce;
  httplib::Server server;

  auto fileOf = [&](const httplib::Request& req, httplib::Response& res) -> std::optional<fs::path> {
    const std::string name = req.matches[req.matches.size() - 1];  // the last group names the file
    fs::path p = root / name;
    if (!safeName(name) || !fs::is_regular_file(p)) {
      res.status = 404;
      res.set_content("no such file", "text/plain");
      return std::nullopt;
    }
    return p;
  };
  auto serve = [&](const httplib::Request& req, httplib::Response& res, bool ranges, long long dropAfter,
                   long long bytesPerSecond = 0) {
    auto p = fileOf(req, res);
    if (!p) return;
    if (req.method == "GET") ++stats.requests;
    // httplib announces byte ranges on its own unless the handler says otherwise.
    res.set_header("Accept-Ranges", ranges ? "bytes" : "none");
    const auto size = fs::file_size(*p);
    // An empty provider would go out without Content-Length.
    if (size == 0) res.set_content("", "application/octet-stream");
    else
      res.set_content_provider(size, "application/octet-stream", fileProvider(*p, dropAfter, &stats, bytesPerSecond));
  };

  server.Get(R"(/files/([^/]+))", [&](const auto& req, auto& res) { serve(req, res, true, -1); });
  server.Get(R"(/paced/(\d+)/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, true, -1, std::atoll(req.matches[1].str().c_str()));
  });
  // Signed storage links refuse HEAD with 403, plain servers with 405 or 501.
  server.Get(R"(/nohead/(\d{3})/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "HEAD") {
      res.status = std::atoi(req.matches[1].str().c_str());
      res.set_content("no HEAD here", "text/plain");
      return;
    }
    serve(req, res, true, -1);
  });
  server.Get(R"(/noranges/([^/]+))", [&](const auto& req, auto& res) {
    ignoreRanges(req);
    serve(req, res, false, -1);
  });
  server.Get(R"(/range200/([^/]+))", [&](const auto& req, auto& res) {
    ignoreRanges(req);
    serve(req, res, true, -1);
  });
  server.Get(R"(/nolength/([^/]+))", [&](const auto& req, auto& res) {
    auto p = fileOf(req, res);
    if (!p) return;
    if (req.method == "GET") ++stats.requests;
    ignoreRanges(req);
    res.set_header("Accept-Ranges", "none");
    const auto size = fs::file_size(*p);
    auto provider = fileProvider(*p, -1, &stats);
    res.set_chunked_content_provider("application/octet-stream",
                                     [provider, size, done = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                       if (done >= size) {
                                         sink.done();
                                         return true;
                                       }
                                       const size_t n = std::min<size_t>(65536, size - done);
                                       if (!provider(done, n, sink)) return false;
                                       done += n;
                                       return true;
                                     });
  });
  auto dropper = [&](bool once) {
    return [&, once](const httplib::Request& req, httplib::Response& res) {
      const long long after = req.has_param("after") ? std::atoll(req.get_param_value("after").c_str()) : 0;
      bool drop = req.method == "GET";
      if (once && drop) {
        std::lock_guard lock(dropMutex);
        drop = droppedOnce.insert(req.matches[1]).second;
      }
      serve(req, res, true, drop ? after : -1);
    };
  };
  server.Get(R"(/drop/([^/]+))", dropper(false));
  server.Get(R"(/droponce/([^/]+))", dropper(true));
  server.Get(R"(/redirect/(\d+)/([^/]+))", [&](const auto& req, auto& res) {
    const int hops = std::atoi(std::string(req.matches[1]).c_str());
    const std::string name = req.matches[2];
    res.status = 302;
    res.set_header("Location", hops <= 1 ? "../../files/" + name : "../" + std::to_string(hops - 1) + "/" + name);
    res.set_content("moved", "text/plain");
  });
  server.Get("/rel/a/x", [](const auto&, auto& res) {
    res.status = 302;
    res.set_header("Location", "/b");
  });
  server.Get("/b", [](const auto&, auto& res) { res.set_content("at b", "text/plain"); });
  server.Get("/loop", [](const auto&, auto& res) {
    res.status = 302;
    res.set_header("Location", "/loop");
    res.set_content("loop", "text/plain");
  });
  for (const auto& [path, status] : std::map<std::string, int>{{"/see-other", 303}, {"/temp", 307}}) {
    const int code = status;
    auto handler = [code](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_header("Location", "/echo");
    };
    server.Post(path, handler);
    server.Get(path, handler);
  }
  auto echo = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + "\n" + req.get_header_value("User-Agent") + "\n" +
                        req.get_header_value("Content-Type") + "\n" + req.body,
                    "text/plain");
  };
  server.Get("/echo", echo);
  server.Post("/echo", echo);
  server.Get("/notfound", [](const auto&, auto& res) {
    res.status = 404;
    res.set_content("no such file", "text/plain");
  });
  server.Get("/big", [](const auto& req, auto& res) {
    const long long n = std::atoll(req.get_param_value("n").c_str());
    res.set_content(std::string(static_cast<size_t>(std::max(0LL, n)), 'x'), "text/plain");
  });
  server.Get("/slow", [](const auto& req, auto& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(req.get_param_value("ms").c_str())));
    res.set_content("slow", "text/plain");
  });
  server.Get("/stats", [&](const auto&, auto& res) {
    res.set_content(
        "requests=" + std::to_string(stats.requests.load()) + " bytes=" + std::to_string(stats.bytes.load()),
        "text/plain");
  });

  const int bound =
      port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0) {
    std::cerr << "kzu-dlserver: cannot listen\n";
    return 1;
  }
  std::printf("port=%d\n", bound);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}
