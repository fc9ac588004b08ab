/*
 * Keeps a bounded list of TLS connection records, filled in by OpenSSL callbacks, and returns it
 * as JSON. The ClientHello callback creates a record and ties it to the SSL object, the ALPN
 * callback adds the offered protocols, countRequest raises the count, and the free callback marks
 * it closed. The list and the SSL object each hold a shared_ptr to the record, so it lives until
 * both have let go. One mutex guards the records, the next id and the generation.
 */
#include "connections.h"

#include <cstring>

namespace standin {

namespace {

// Enough for any test run; the oldest records go first.
constexpr size_t kRecordLimit = 2000;

constexpr unsigned char kHttp11[] = "http/1.1";

}  // namespace

bool ConnectionLog::attach(SSL_CTX* ctx, std::string& err) {
  if (!ctx) {
    err = "no TLS context to attach the connection log to";
    return false;
  }
  // Each connection's record hangs off its SSL object; the free callback marks it closed
  // when the library frees the connection.
  exIndex_ = SSL_get_ex_new_index(0, this, nullptr, nullptr, &ConnectionLog::onFree);
  if (exIndex_ < 0) {
    err = "SSL_get_ex_new_index failed";
    return false;
  }
  // OpenSSL runs the ClientHello callback before ALPN selection, so the record exists when onAlpn
  // looks for it.
  SSL_CTX_set_client_hello_cb(ctx, &ConnectionLog::onClientHello, this);
  SSL_CTX_set_alpn_select_cb(ctx, &ConnectionLog::onAlpn, this);
  return true;
}

// Null for a null ssl, before attach has obtained an index, or when no record was tied to this SSL
// object. The pointer is valid only until onFree deletes the Handle.
ConnectionLog::Handle* ConnectionLog::handleOf(const SSL* ssl) const {
  if (!ssl || exIndex_ < 0) return nullptr;
  return static_cast<Handle*>(SSL_get_ex_data(ssl, exIndex_));
}

// The generation stamp tells countRequest that the record is already listed since the last clear.
// Trimming drops just the list's share; an open connection keeps its own.
void ConnectionLog::remember(const Handle& h) {
  h->generation = generation_;
  records_.push_back(h);
  while (records_.size() > kRecordLimit) records_.pop_front();
}

int ConnectionLog::onClientHello(SSL* ssl, int*, void* arg) {
  auto* self = static_cast<ConnectionLog*>(arg);
  // A HelloRetryRequest brings a second ClientHello on the same connection.
  if (self->handleOf(ssl)) return SSL_CLIENT_HELLO_SUCCESS;

  auto h = std::make_shared<Record>();
  // The server name extension: two length fields, a type byte, then the name.
  const unsigned char* ext = nullptr;
  size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &ext, &len) && len > 5 && ext[2] == 0) {
    // The name's length is big-endian: bytes 00 0b mean 11 characters starting at offset 5. A
    // length running past the extension leaves serverName empty, which list shows as null.
    const size_t nameLen = (static_cast<size_t>(ext[3]) << 8) | ext[4];
    if (5 + nameLen <= len) h->serverName.assign(reinterpret_cast<const char*>(ext + 5), nameLen);
  }
  {
    std::lock_guard lock(self->mu_);
    h->id = self->nextId_++;
    self->remember(h);
  }
  SSL_set_ex_data(ssl, self->exIndex_, new Handle(h));
  return SSL_CLIENT_HELLO_SUCCESS;
}

int ConnectionLog::onAlpn(SSL* ssl, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                          unsigned int inlen, void* arg) {
  auto* self = static_cast<ConnectionLog*>(arg);
  std::vector<std::string> offered;
  const unsigned char* chosen = nullptr;
  // The list is a run of length-prefixed names: 02 "h2" 08 "http/1.1" moves i from 0 to 3 to 12.
  // chosen points at the length byte, so both outputs can be taken from it.
  for (unsigned int i = 0; i < inlen;) {
    const unsigned int n = in[i];
    if (n == 0 || i + 1 + n > inlen) break;  // malformed: keep what came before
    offered.emplace_back(reinterpret_cast<const char*>(in + i + 1), n);
    if (n == sizeof(kHttp11) - 1 && std::memcmp(in + i + 1, kHttp11, n) == 0) chosen = in + i;
    i += 1 + n;
  }
  if (Handle* h = self->handleOf(ssl)) {
    std::lock_guard lock(self->mu_);
    (*h)->alpnOffered = true;
    (*h)->offered = std::move(offered);
    if (chosen) (*h)->selected = "http/1.1";
  }
  if (!chosen) return SSL_TLSEXT_ERR_NOACK;  // go on without ALPN, as a server without h2 would
  *out = chosen + 1;
  *outlen = chosen[0];
  return SSL_TLSEXT_ERR_OK;
}

void ConnectionLog::onFree(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void* argp) {
  auto* h = static_cast<Handle*>(ptr);
  // OpenSSL also calls this for an SSL object that never got a record.
  if (!h) return;
  {
    auto* self = static_cast<ConnectionLog*>(argp);
    std::lock_guard lock(self->mu_);
    (*h)->closed = true;
  }
  delete h;
}

int64_t ConnectionLog::countRequest(const SSL* ssl) {
  Handle* h = handleOf(ssl);
  if (!h) return 0;
  std::lock_guard lock(mu_);
  Record& r = **h;
  // A clear has taken this record off the list. It goes back with its id and offered protocols,
  // and the reset makes this request number 1.
  if (r.generation != generation_) {
    r.requests = 0;
    remember(*h);
  }
  ++r.requests;
  return r.id;
}

int64_t ConnectionLog::idOf(const SSL* ssl) const {
  Handle* h = handleOf(ssl);
  if (!h) return 0;
  std::lock_guard lock(mu_);
  return (*h)->id;
}

nlohmann::json ConnectionLog::list() const {
  std::lock_guard lock(mu_);
  nlohmann::json out = nlohmann::json::array();
  for (const Handle& h : records_) {
    nlohmann::json alpn = h->alpnOffered ? nlohmann::json(h->offered) : nlohmann::json(nullptr);
    out.push_back({{"id", h->id},
                   {"server_name", h->serverName.empty() ? nlohmann::json(nullptr) : nlohmann::json(h->serverName)},
                   {"alpn_offered", alpn},
                   {"alpn_selected", h->selected.empty() ? nlohmann::json(nullptr) : nlohmann::json(h->selected)},
                   {"requests", h->requests},
                   {"closed", h->closed}});
  }
  return out;
}

void ConnectionLog::clear() {
  std::lock_guard lock(mu_);
  records_.clear();
  // Open connections still hold their old records, and the changed generation is what shows they
  // are unlisted. nextId_ carries on, so ids are not reused.
  ++generation_;
}

}  // namespace standin
