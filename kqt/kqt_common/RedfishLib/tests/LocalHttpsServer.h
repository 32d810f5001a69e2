// A small HTTPS server on the loopback address for the transport's tests: a
// CA and a server certificate made in memory, one connection at a time on a
// thread of its own, each answered by the test's handler.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// A CA and a server certificate that it signs for one IP address, valid from
// `serverValidFrom` seconds from now (a certificate not yet valid when positive).
class TestCertificates {
 public:
  explicit TestCertificates(const std::string& serverAddress, long serverValidFrom = -3600)
      : caKey_(EVP_EC_gen("P-256")), serverKey_(EVP_EC_gen("P-256")) {
    caCert_ = make(caKey_, "test-ca", nullptr, caKey_, "critical,CA:TRUE", "", -3600);
    serverCert_ = make(serverKey_, "controller", caCert_, caKey_, "CA:FALSE", "IP:" + serverAddress,
                       serverValidFrom);
  }
  ~TestCertificates() {
    X509_free(serverCert_);
    X509_free(caCert_);
    EVP_PKEY_free(serverKey_);
    EVP_PKEY_free(caKey_);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  void writeCa(const std::string& path) const {
    FILE* out = std::fopen(path.c_str(), "w");
    PEM_write_X509(out, caCert_);
    std::fclose(out);
  }
  X509* serverCert() const { return serverCert_; }
  EVP_PKEY* serverKey() const { return serverKey_; }

 private:
  static void extend(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }

  static X509* make(EVP_PKEY* key, const char* name, X509* issuer, EVP_PKEY* issuerKey,
                    const std::string& constraints, const std::string& altName, long validFrom) {
    static long serial = 1;
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    X509_gmtime_adj(X509_getm_notBefore(cert), validFrom);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert;
    X509_set_issuer_name(cert, X509_get_subject_name(signer));
    extend(cert, signer, NID_basic_constraints, constraints);
    extend(cert, signer, NID_subject_key_identifier, "hash");
    extend(cert, signer, NID_authority_key_identifier, "keyid:always");
    if (issuer == nullptr) extend(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    if (!altName.empty()) extend(cert, signer, NID_subject_alt_name, altName);
    X509_sign(cert, issuerKey, EVP_sha256());
    return cert;
  }

  EVP_PKEY* caKey_;
  EVP_PKEY* serverKey_;
  X509* caCert_ = nullptr;
  X509* serverCert_ = nullptr;
};

class LocalHttpsServer {
 public:
  // Answers one request: the connection, the request head and body as read.
  using Handler = std::function<void(SSL*, const std::string& request)>;

  // Listens on `listenAddress` (a loopback address), on `port` (0: one the system picks).
  LocalHttpsServer(const TestCertificates& certificates, Handler handler,
                   const char* listenAddress = "127.0.0.1", int port = 0)
      : handler_(std::move(handler)) {
    std::signal(SIGPIPE, SIG_IGN);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, certificates.serverCert());
    SSL_CTX_use_PrivateKey(ctx_, certificates.serverKey());
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, listenAddress, &address.sin_addr);
    address.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
    listen(listener_, 8);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpsServer() {
    stopping_ = true;
    thread_.join();
    close(listener_);
    SSL_CTX_free(ctx_);
  }
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_; }
  // The next `count` connections are closed as soon as they are taken, before any byte of TLS:
  // nothing of a request can have left the client.
  void refuseConnections(int count) { refusals_ = count; }
  // Whether a request's body is read before the handler answers; without, the handler gets the
  // head alone, and a handler that does not answer closes the connection before any body byte
  // was read.
  void readBodies(bool read) { readBodies_ = read; }
  // Set when the test ends: a handler that keeps a transfer going stops.
  bool stopping() const { return stopping_; }

  // Writes all of `text`; false once the client is gone.
  static bool send(SSL* ssl, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const int n = SSL_write(ssl, text.data() + done, static_cast<int>(text.size() - done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  // A complete reply with the status, the extra header lines and the body.
  static void reply(SSL* ssl, int status, const std::string& body,
                    const std::string& headers = "") {
    send(ssl, "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n" + headers + "Connection: close\r\n\r\n");
    send(ssl, body);
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (poll(&waiting, 1, 50) <= 0) continue;
      const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++connections_;
      if (refusals_ > 0) {
        --refusals_;
        close(client);
        continue;
      }
      timeval tv{5, 0};
      setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, client);
      std::string request;
      if (SSL_accept(ssl) == 1 && readRequest(ssl, request, readBodies_)) handler_(ssl, request);
      SSL_shutdown(ssl);
      SSL_free(ssl);
      close(client);
    }
  }

  static bool readRequest(SSL* ssl, std::string& request, bool withBody) {
    char buffer[4096];
    std::size_t headEnd;
    while ((headEnd = request.find("\r\n\r\n")) == std::string::npos) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    if (!withBody) return true;
    const std::size_t at = request.find("Content-Length: ");
    const std::size_t length = at < headEnd ? std::stoul(request.substr(at + 16)) : 0;
    while (request.size() < headEnd + 4 + length) {
      const int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return false;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  Handler handler_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> refusals_{0};
  std::atomic<bool> readBodies_{true};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
