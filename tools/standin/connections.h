// What the stand-in records of each TLS connection of its HTTPS listener: an id, the
// server name and ALPN protocols the client offered, the protocol chosen, and how many
// requests the connection carried. Tests read it to prove which requests shared a
// connection and what HTTP versions the client was willing to speak.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace standin {

class ConnectionLog {
public:
  ConnectionLog() = default;
  ConnectionLog(const ConnectionLog&) = delete;
  ConnectionLog& operator=(const ConnectionLog&) = delete;

  // Hooks the log into the listener's TLS context: a ClientHello callback numbers each
  // connection, and the ALPN callback records the offered list and selects "http/1.1"
  // (the only protocol served) when it is offered. Call once, before the listener runs.
  bool attach(SSL_CTX* ctx, std::string& err);

  // Counts one request on the connection of `ssl`; returns the connection's id (0 when
  // the connection is unknown, as for a plain-text one).
  int64_t countRequest(const SSL* ssl);

  nlohmann::json list() const;
  // Forgets every record. A connection still open that carries another request appears
  // again, with what it offered and a count that starts from that request.
  void clear();

  // The id of a connection, for callers that have its SSL object.
  int64_t idOf(const SSL* ssl) const;

private:
  struct Record {
    int64_t id = 0;
    std::string serverName;
    bool alpnOffered = false;
    std::vector<std::string> offered;
    std::string selected;
    int64_t requests = 0;
    bool closed = false;
    uint64_t generation = 0;  // the clear() it was recorded after
  };
  using Handle = std::shared_ptr<Record>;

  static int onClientHello(SSL* ssl, int* alert, void* arg);
  static int onAlpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                    unsigned int inlen, void* arg);
  static void onFree(void* parent, void* ptr, CRYPTO_EX_DATA* ad, int idx, long argl, void* argp);

  Handle* handleOf(const SSL* ssl) const;
  void remember(const Handle& h);  // expects mu_ held

  int exIndex_ = -1;
  mutable std::mutex mu_;
  std::deque<Handle> records_;  // oldest first
  int64_t nextId_ = 1;
  uint64_t generation_ = 0;
};

}  // namespace standin
