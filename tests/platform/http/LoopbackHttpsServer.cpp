/*
 * Runs a small HTTPS server inside the test process, with a certificate chain built in memory. The
 * constructor makes the keys, certificates and listening socket, writes the CA to disk and starts
 * the accept thread; Accept then starts one Serve thread per connection. Serve parses requests in
 * a loop, gets each reply from Answer, sits out its delay in Wait and writes it back. One mutex
 * guards the routes, records, counters, open sockets and stop flag, but is not held during a
 * handler call or TLS traffic. The destructor sets the flag, wakes waiting workers and shuts the
 * sockets down, so that the threads can be joined.
 */
#include "platform/http/LoopbackHttpsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts are needed since std::tolower is undefined for negative char values.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Builds one extension from OpenSSL's text notation. Values such as "hash" and "keyid:always" are
// worked out from the certificates in the context, so the public key must be set before this is
// called.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("certificate extension");
  X509_add_ext(certificate, extension, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(extension);
}

// A null issuer makes a self-signed CA, and issuerKey must then be the private half of its own
// key. With an issuer it makes a server certificate. The caller owns the result.
X509* MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey, long serial) {
  X509* certificate = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that has extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 2 * 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Loopback test"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                             0);
  X509* signer = issuer ? issuer : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(signer));
  AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
    AddExtension(certificate, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Copies the issuer's subject key identifier and fails if there is none, which is why the CA
    // gets one above as well.
    AddExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
  } else {
    AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last, because the signature covers the fields and extensions set before it.
  if (!X509_sign(certificate, issuerKey, EVP_sha256())) throw std::runtime_error("certificate signature");
  return certificate;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 410: return "Gone";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

std::string LoopbackRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (SameName(key, name)) return value;
  return {};
}

// Owns the OpenSSL objects. Their free functions accept null, so this also cleans up when the
// server's constructor throws before all of them are set.
struct LoopbackHttpsServer::Tls {
  ~Tls() {
    SSL_CTX_free(context);
    X509_free(caCertificate);
    X509_free(serverCertificate);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(serverKey);
  }
  EVP_PKEY* caKey = nullptr;
  EVP_PKEY* serverKey = nullptr;
  X509* caCertificate = nullptr;
  X509* serverCertificate = nullptr;
  SSL_CTX* context = nullptr;
};

LoopbackHttpsServer::LoopbackHttpsServer() : tls_(std::make_unique<Tls>()) {
  // Shared by all servers in the process. Their CAs bear the same name, so the serials must tell
  // the certificates apart: the first server uses 1 and 2, the next 3 and 4.
  static std::atomic<long> serial{1};
  // A client that hangs up must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  tls_->caKey = EVP_EC_gen("P-256");
  tls_->serverKey = EVP_EC_gen("P-256");
  if (!tls_->caKey || !tls_->serverKey) throw std::runtime_error("key generation");
  tls_->caCertificate = MakeCertificate(tls_->caKey, "Loopback test CA", nullptr, tls_->caKey, serial++);
  tls_->serverCertificate =
      MakeCertificate(tls_->serverKey, "localhost", tls_->caCertificate, tls_->caKey, serial++);
  tls_->context = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_min_proto_version(tls_->context, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate(tls_->context, tls_->serverCertificate) != 1 ||
      SSL_CTX_use_PrivateKey(tls_->context, tls_->serverKey) != 1)
    throw std::runtime_error("server certificate");

  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one; getsockname reads it back after bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0)
    throw std::runtime_error("listen");
  socklen_t length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);

  const char* home = std::getenv("LOADER_HOME");
  caFile_ = std::string(home && *home ? home : "/tmp") + "/loopback-ca-" + std::to_string(port_) + ".pem";
  FILE* file = std::fopen(caFile_.c_str(), "w");
  if (!file || PEM_write_X509(file, tls_->caCertificate) != 1) throw std::runtime_error("CA file");
  std::fclose(file);
  // Started last, as the thread uses what was set up above. Clients that connect before it runs
  // wait in the listen backlog.
  acceptor_ = std::thread([this] { Accept(); });
}

LoopbackHttpsServer::~LoopbackHttpsServer() {
  {
    // Accept checks the flag under the same lock. A new socket is therefore either in open_
    // already and shut down here, or Accept sees the flag and closes it.
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
    for (int socket : open_) shutdown(socket, SHUT_RDWR);
  }
  stopped_.notify_all();
  shutdown(listener_, SHUT_RDWR);
  close(listener_);
  // Joined before the workers, as only this thread adds to workers_. The lock must be free by now,
  // because each worker takes it on its way out.
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  std::remove(caFile_.c_str());
}

std::string LoopbackHttpsServer::Url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpsServer::Script(const std::string& path, std::vector<LoopbackReply> replies) {
  std::lock_guard<std::mutex> guard(lock_);
  routes_[path] = Route{std::move(replies), 0, nullptr};
}

void LoopbackHttpsServer::Handle(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> guard(lock_);
  routes_[path] = Route{{}, 0, std::move(handler)};
}

std::vector<LoopbackRequest> LoopbackHttpsServer::Requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::vector<LoopbackRequest> LoopbackHttpsServer::RequestsFor(const std::string& path) const {
  std::vector<LoopbackRequest> found;
  for (auto& request : Requests())
    if (request.path == path) found.push_back(request);
  return found;
}

int LoopbackHttpsServer::Connections() const {
  std::lock_guard<std::mutex> guard(lock_);
  return connections_;
}

int LoopbackHttpsServer::Handshakes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return handshakes_;
}

void LoopbackHttpsServer::Accept() {
  for (;;) {
    int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (stop_) {
      close(socket);
      return;
    }
    int one = 1;
    // Head and body go out in separate writes; without this, Nagle's algorithm could hold back the
    // second until the client acknowledges the first.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    open_.push_back(socket);
    int number = ++connections_;
    workers_.emplace_back([this, socket, number] { Serve(socket, number); });
  }
}

// Returns true only when the whole delay has passed; false means the server is stopping and the
// reply must not be sent. The predicate also catches a stop that came before the wait began.
bool LoopbackHttpsServer::Wait(std::chrono::milliseconds delay, bool forever) {
  std::unique_lock<std::mutex> guard(lock_);
  if (forever) {
    stopped_.wait(guard, [this] { return stop_; });
    return false;
  }
  return !stopped_.wait_for(guard, delay, [this] { return stop_; });
}

LoopbackReply LoopbackHttpsServer::Answer(const LoopbackRequest& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Recorded before the lookup, so requests that end in a 404 or a stall are listed too.
    requests_.push_back(request);
    auto found = routes_.find(request.path);
    if (found == routes_.end()) return Reply(404, "");
    Route& route = found->second;
    if (!route.handler) {
      if (route.replies.empty()) return Reply(404, "");
      // With two replies, next runs 0, 1, 2 and the index 0, 1, 1. The empty list was ruled out
      // above, as size() - 1 would wrap around.
      LoopbackReply reply = route.replies[std::min(route.next, route.replies.size() - 1)];
      ++route.next;
      return reply;
    }
    // Copied so that it runs without the lock and may itself call Requests() or Script(). Several
    // connections can run it at once, so it must guard its own shared state.
    handler = route.handler;
  }
  return handler(request);
}

void LoopbackHttpsServer::Serve(int socket, int number) {
  SSL* ssl = SSL_new(tls_->context);
  SSL_set_fd(ssl, socket);
  bool ok = SSL_accept(ssl) == 1;
  if (ok) {
    std::lock_guard<std::mutex> guard(lock_);
    ++handshakes_;
  }
  // Bytes read but not yet used. A read may end inside a head or bring the start of the next
  // request, so the rest is kept for the next turn.
  std::string pending;
  char buffer[16384];
  auto fill = [&]() {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
  };
  while (ok) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) goto done;
    LoopbackRequest request;
    request.connection = number;
    {
      std::string head = pending.substr(0, end);
      pending.erase(0, end + 4);
      size_t lineEnd = head.find("\r\n");
      std::string line = head.substr(0, lineEnd);
      size_t space1 = line.find(' ');
      size_t space2 = line.find(' ', space1 + 1);
      request.method = line.substr(0, space1);
      // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
      // from 4, "/a?b=1", and the path is "/a". Without a '?', find gives npos and the path is the
      // whole target.
      request.target = line.substr(space1 + 1, space2 - space1 - 1);
      request.path = request.target.substr(0, request.target.find('?'));
      size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (at < head.size()) {
        size_t next = head.find("\r\n", at);
        if (next == std::string::npos) next = head.size();
        std::string field = head.substr(at, next - at);
        size_t colon = field.find(':');
        if (colon != std::string::npos) {
          size_t value = field.find_first_not_of(' ', colon + 1);
          request.headers.emplace_back(field.substr(0, colon),
                                       value == std::string::npos ? "" : field.substr(value));
        }
        at = next + 2;
      }
    }
    // A missing header gives "", which strtoul turns into 0: no body is awaited.
    size_t length = std::strtoul(request.Header("Content-Length").c_str(), nullptr, 10);
    while (pending.size() < length)
      if (!fill()) goto done;
    request.body = pending.substr(0, length);
    pending.erase(0, length);

    LoopbackReply reply = Answer(request);
    if (reply.stall || reply.delay.count() > 0) {
      if (!Wait(reply.delay, reply.stall)) break;
    }
    // An answer to HEAD still states the length but sends no body; 204 and 304 do neither.
    bool bodyless = reply.status == 204 || reply.status == 304 || request.method == "HEAD";
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.status != 204 && reply.status != 304)
      head += "Content-Length: " + std::to_string(reply.body.size() + reply.filler) + "\r\n";
    head += "\r\n";
    if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) break;
    size_t sent = 0;
    while (!bodyless && sent < reply.body.size()) {
      int chunk = static_cast<int>(std::min<size_t>(reply.body.size() - sent, 1 << 20));
      int n = SSL_write(ssl, reply.body.data() + sent, chunk);
      if (n <= 0) goto done;
      sent += static_cast<size_t>(n);
    }
    static const std::string filler(1 << 20, 'x');
    // Sent from one shared 1 MiB block, so a huge reply needs no memory of its own: 2.5 MiB goes
    // out as 1, 1 and 0.5 MiB.
    for (sent = 0; !bodyless && sent < reply.filler;) {
      int chunk = static_cast<int>(std::min<size_t>(reply.filler - sent, filler.size()));
      int n = SSL_write(ssl, filler.data(), chunk);
      if (n <= 0) goto done;
      sent += static_cast<size_t>(n);
    }
    if (SameName(request.Header("Connection"), "close")) break;
  }
done:
  SSL_shutdown(ssl);
  SSL_free(ssl);
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Unlisted and closed under one lock. Otherwise the destructor could shut down a descriptor
    // number that the system has already given to another file.
    open_.erase(std::remove(open_.begin(), open_.end(), socket), open_.end());
    close(socket);
  }
}
