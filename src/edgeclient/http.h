// The HTTP layer every network operation of the program goes through, built on libcurl
// (only the layer's own http*.cpp files see curl). It has the shape of a pull-based client:
//
//   Transport  how to reach a server: proxy rule, TLS trust, HTTP versions, keep-alive,
//              connect time-out, alternative addresses; a value that copies share
//              connections through.
//   Client     a transport with an overall time limit and a redirect policy.
//   Request    method, URL, headers, optional body, bound to a base::Context.
//   Response   status and headers as soon as they arrive; the body is read in pieces
//              through a Reader that pulls from the network on demand, so nothing is held
//              in memory and callers can put timers between reads.
//
// A context that ends (cancelled, or its deadline passed) wakes a pending call at once;
// the call fails with the context's own error, so errCanceled travels up unchanged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "edgeclient/url.h"

namespace edgeclient::http {

using Millis = std::chrono::milliseconds;

// Whether any byte of a failed request may have left this machine. Errors of send()
// carry this kind with code 1 (something was written to the connection, so the request
// must not be sent again) or 0 (nothing was: retrying elsewhere is safe).
inline constexpr base::ErrorKind kRequestSent{"request-sent"};
// True unless the error says for certain that nothing was sent.
bool requestMaybeSent(const base::Error& e);

// Header fields in order; names compare without regard to case.
class Headers {
 public:
  void add(std::string name, std::string value);
  // Replaces every field of that name.
  void set(std::string name, std::string value);
  // Drops every field of that name; their values are zeroed before their memory goes,
  // as values such as Authorization carry credentials.
  void remove(std::string_view name);
  // Zeroes every value in place (for a copy of a request about to be freed).
  void wipeValues();
  // Continues the value of the last field (an obsolete folded header line).
  void appendToLast(std::string_view more);
  // The first value of that name.
  std::optional<std::string> get(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Decides, per request, which proxy to use: a proxy URL, or nothing for a direct
// connection. An error fails the request before anything is sent.
using ProxyRule = std::function<base::Result<std::optional<std::string>>(const URL&)>;

// The proxy variables as the standard rule reads them.
struct ProxyEnvironment {
  std::string httpsProxy;  // HTTPS_PROXY, else https_proxy
  std::string httpProxy;   // HTTP_PROXY, else http_proxy
  std::string noProxy;     // NO_PROXY, else no_proxy
  static ProxyEnvironment fromProcess();
};
// The standard rule: https requests use HTTPS_PROXY, http ones HTTP_PROXY; NO_PROXY lists
// exceptions ("*", host names matching themselves and their subdomains, ".suffix",
// addresses, CIDR ranges, each optionally with ":port"); localhost and loopback addresses
// are always direct. A proxy given without a scheme means http://.
base::Result<std::optional<std::string>> proxyFor(const ProxyEnvironment& env, const URL& url);
// The standard rule over the process's environment, read at each request.
base::Result<std::optional<std::string>> proxyFromEnvironment(const URL& url);

enum class Versions {
  kHTTP1,           // only HTTP/1.1 (ALPN offers "http/1.1")
  kHTTP2AndHTTP1,   // HTTP/2 where the server agrees (ALPN "h2", then "http/1.1")
};

// Certificate trust. Verification of the chain and of the host name is always on; there
// is deliberately no way to turn it off.
struct TLSConfig {
  // Trust exactly these anchors (PEM text) instead of the system store.
  std::string caPEM;
  // The same, from a PEM file (used when caPEM is empty).
  std::string caFile;
  // When set, the name certificates must be valid for; a request for another host fails.
  std::string serverName;
};

// Where to connect when a direct connection to one origin fails (the gateway's signed
// route feed). The retry keeps the URL's host name for SNI, Host and the certificate
// check; only the address dialled changes. Used for direct connections only, never
// through a proxy, and only while nothing of the request was sent.
struct AlternativeAddresses {
  std::string host;  // exact host name of the URLs this applies to
  int port = 443;
  int dialPort = 0;  // port dialled at the alternatives; 0: the same port
  Millis directTimeout{6000};  // connect limit of the first, direct attempt
  Millis eachTimeout{4000};    // connect limit of each alternative
  // Asked after the direct attempt failed; IP addresses in the order to try.
  std::function<std::vector<std::string>(const base::Context&)> addresses;
};

// Connections kept open for reuse between the requests of the transports that share it.
class ConnectionCache;

// What the connection of one request showed, for a report to support: filled in when the
// request's answer headers arrived or it failed, whichever came first. A phase that was
// not reached has no time.
struct ConnectionFacts {
  using Micros = std::chrono::microseconds;
  std::string address;      // the address connected to: the proxy's when one was used
  bool proxied = false;
  std::string alternative;  // the alternative address dialled; empty for the direct way
  std::optional<Micros> nameLookup, connect, tls;  // each phase on its own
  // The server's certificates, its own first, when the transport asked for them and the
  // TLS library gives them out.
  struct Certificate {
    std::string subject, issuer, start, expire;
  };
  std::vector<Certificate> certificates;
};

struct Transport {
  ProxyRule proxy;  // empty: always direct
  TLSConfig tls;
  Versions versions = Versions::kHTTP2AndHTTP1;
  bool keepAlive = true;  // false: a fresh connection per request, closed after it
  Millis connectTimeout{30000};  // TCP and TLS handshake
  Millis responseHeaderTimeout{0};  // 0: no limit of its own
  std::shared_ptr<const AlternativeAddresses> alternatives;
  // Dial overrides, curl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" (connect-to) and
  // "HOST:PORT:ADDRESS" (resolve) entries: the name stays in the URL, SNI and certificate
  // check. Tests point the service names at a local server this way.
  std::vector<std::string> connectTo;
  std::vector<std::string> resolve;
  std::shared_ptr<ConnectionCache> connections;  // copies share it
  // Collect the server's certificates into the request's facts (a fresh connection's).
  bool certificateInfo = false;

  Transport();
  // Closes the connections kept for reuse (those in use finish normally).
  void closeIdleConnections() const;
  // The same settings with a connection cache of its own.
  Transport withOwnConnections() const;
};

// Proxy from the standard environment variables, keep-alive, HTTP/2 where offered, and
// the build's extra trust anchors (settings::TrustedCAs) when it has any.
Transport defaultTransport();

// A readable body. read() returns the number of bytes placed in buf (at most n): 0 means
// the body ended; an error ends it too. Bytes that arrived before a failure are returned
// first; the failure comes with the next call.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual base::Result<size_t> read(char* buf, size_t n) = 0;
};

struct Response {
  int status = 0;
  Headers headers;
  int64_t contentLength = -1;  // declared length; -1 when the response declares none
  std::string url;             // the URL that answered (after followed redirects)
  int httpVersion = 0;         // 1 or 2
  std::unique_ptr<Reader> body;

  // Ends the transfer; reading is no longer possible. Also done by the destructor.
  void close() { body.reset(); }
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  base::Context ctx = base::Context::background();
  // When set, receives what the connection showed (copies of the request share it).
  std::shared_ptr<ConnectionFacts> facts;
};

// Carries one request to its server and hands back the answer, following no redirect:
// a Transport does that, and so do layers that choose between transports for each
// request (the gateway's). A Client sends through one when it is given one.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // deadline: the calling client's overall time limit, when it has one.
  virtual base::Result<Response> roundTrip(const Request& req,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) const = 0;
  // Closes the connections kept for reuse.
  virtual void closeIdleConnections() const {}
};

// One request over t, alternative addresses included, exactly as a Client sends it.
base::Result<Response> roundTrip(const Transport& t, const Request& req,
                                 std::optional<std::chrono::steady_clock::time_point> deadline);
// A transport in the shape of a RoundTripper.
std::shared_ptr<const RoundTripper> roundTripperOf(Transport t);

enum class Redirects {
  kNever,              // a 3xx answer is handed back as the response
  kHttpsUpToFive,      // followed at most five times, and only to https URLs
};

struct Client {
  Transport transport;
  // When set, requests go through it instead of transport.
  std::shared_ptr<const RoundTripper> roundTripper;
  Millis timeout{0};  // whole exchange: connecting, request, reading the body; 0: none
  Redirects redirects = Redirects::kNever;

  // Sends the request and returns once the response's headers have arrived. Transport
  // failures carry kRequestSent and, below it, the curl code (base::kCurlError).
  base::Result<Response> send(const Request& req) const;
};

// Reads until the body ends or limit bytes arrived; the error of a failed read is
// returned (the bytes read so far are lost with it).
base::Result<std::string> readAll(Reader& r, size_t limit);

// What kind of failure ended a request, in the terms a report to the user needs.
enum class Failure {
  kNone,         // not a transport failure
  kResolve,      // the name could not be resolved
  kConnect,      // no TCP connection
  kTimeout,      // a time limit passed
  kTLS,          // the TLS handshake failed
  kCertificate,  // the server's certificate was not trusted or not for that name
  kProxy,        // the proxy could not be reached or refused the tunnel
  kOther,        // anything else on the way
};
Failure failureOf(const base::Error& e);
// Its code in the HTTP library, for a report (0 when there is none).
int failureCode(const base::Error& e);

}  // namespace edgeclient::http
