// The one way requests reach the API and authorization gateway. It pins every request to
// the gateway's canonical HTTPS host, carries reads and writes differently (reads may
// reuse connections and speak HTTP/2; every write gets a fresh HTTP/1.1 connection of its
// own and is never sent twice), and when the gateway's name cannot be reached it dials
// the addresses of the signed route feed instead, still checking the certificate against
// the gateway's own name.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "edgeclient/http.h"

namespace edgeclient {

inline constexpr std::string_view kGatewayNotCanonical = "gateway connection must use the canonical HTTPS host";
inline constexpr std::string_view kGatewayTLSIdentity = "gateway transport requires the canonical TLS identity";
inline constexpr std::string_view kGatewayExternalDialer = "external TLS dialers are unsupported for gateway routing";

// Where alternative gateway addresses come from: IP addresses in the order to try.
using GatewayAddressSource = std::function<std::vector<std::string>(const base::Context&)>;

// How the gateway is dialled. The program uses fromSettings(); tests name a local
// server's host and shorten the waits.
struct GatewayDialing {
  std::string host;                         // the gateway host (no port; 443 implied)
  std::chrono::milliseconds direct{6000};   // the attempt at the host name itself
  std::chrono::milliseconds each{4000};     // each alternative address
  // Connection limit of a transport that names none (a proxy's connection, say).
  std::chrono::milliseconds fallbackConnect{15000};
  int dialPort = 0;  // port dialled at the alternatives; 0: 443
  static GatewayDialing fromSettings();
};

// The transport handed to gateway callers. Safe for concurrent use; it holds no state
// that changes after construction (the route cache has its own lock).
struct gatewayTransport final : http::RoundTripper {
  http::Transport read;   // GET and HEAD: keep-alive, HTTP/2 when the base offers it
  http::Transport write;  // everything else: a fresh HTTP/1.1 connection per request
  std::string host;       // the canonical gateway host

  // Refuses any request that is not for https://host (no port, no user information,
  // no other Host) before anything is sent, then sends it over read or write.
  base::Result<http::Response> RoundTrip(const http::Request& req) const { return roundTrip(req, std::nullopt); }
  base::Result<http::Response> roundTrip(
      const http::Request& req, std::optional<std::chrono::steady_clock::time_point> deadline) const override;
  void CloseIdleConnections() const;
  void closeIdleConnections() const override { CloseIdleConnections(); }
};

// Builds the pair over base. Fails when base's TLS settings name a server other than
// the gateway host, or when base already has a dialer of its own for failed
// connections.
base::Result<gatewayTransport> gatewayTransportFor(const http::Transport& base, GatewayAddressSource source,
                                                   const GatewayDialing& dialing = GatewayDialing::fromSettings());

// Installs the gateway dialing rule on one transport.
void setGatewayDialer(http::Transport& t, GatewayAddressSource source, const GatewayDialing& dialing);

// The gateway transport over base with the process's route cache as the source of
// alternative addresses. On an error the caller keeps using base.
base::Result<std::shared_ptr<const http::RoundTripper>> ProductionGatewayTransport(const http::Transport& base);

}  // namespace edgeclient
