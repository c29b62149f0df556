#pragma once
// An HTTPS server on a free loopback port for tests, over OpenSSL. Every
// run makes its own CA and server certificate (SAN IP:127.0.0.1 and
// DNS:localhost); CaFile() names the CA in PEM for platform::SetCaFile.
// Connections are kept alive and served each on a thread of its own.
// Answers are scripted per path (the path without its query); every
// request is recorded.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct LoopbackRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, and so on

  // The first value of a header (name without regard to case), or "".
  std::string Header(const std::string& name) const;
};

struct LoopbackReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Waited before the answer is sent.
  std::chrono::milliseconds delay{0};
  // Never answers (until the server stops).
  bool stall = false;
  // Bytes of 'x' sent after `body`, made as they are sent.
  size_t filler = 0;
};

inline LoopbackReply Reply(int status, std::string body = {},
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
  LoopbackReply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

class LoopbackHttpsServer {
 public:
  using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;

  LoopbackHttpsServer();
  ~LoopbackHttpsServer();
  LoopbackHttpsServer(const LoopbackHttpsServer&) = delete;
  LoopbackHttpsServer& operator=(const LoopbackHttpsServer&) = delete;

  int Port() const { return port_; }
  // "https://127.0.0.1:<port>" followed by `path`.
  std::string Url(const std::string& path) const;
  const std::string& CaFile() const { return caFile_; }

  // The answers of a path in turn; the last one repeats.
  void Script(const std::string& path, std::vector<LoopbackReply> replies);
  void Handle(const std::string& path, Handler handler);
  // Paths without a script answer 404 with an empty body.

  std::vector<LoopbackRequest> Requests() const;
  std::vector<LoopbackRequest> RequestsFor(const std::string& path) const;
  // TCP connections accepted, and those whose handshake completed.
  int Connections() const;
  int Handshakes() const;

 private:
  struct Tls;
  struct Route {
    std::vector<LoopbackReply> replies;
    size_t next = 0;
    Handler handler;
  };
  void Accept();
  void Serve(int socket, int number);
  LoopbackReply Answer(const LoopbackRequest& request);
  bool Wait(std::chrono::milliseconds delay, bool forever);

  std::unique_ptr<Tls> tls_;
  std::string caFile_;
  int listener_ = -1;
  int port_ = 0;
  mutable std::mutex lock_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::map<std::string, Route> routes_;
  std::vector<LoopbackRequest> requests_;
  std::vector<int> open_;
  std::vector<std::thread> workers_;
  int connections_ = 0;
  int handshakes_ = 0;
  std::thread acceptor_;
};
