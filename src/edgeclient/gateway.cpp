#include "edgeclient/gateway.h"

#include "base/settings.h"
#include "edgeclient/gateway_routes.h"
#include "edgeclient/url.h"

namespace edgeclient {
namespace {

constexpr int kGatewayPort = 443;

std::string hostOf(std::string_view origin) {
  auto u = parseURL(origin);
  return u ? u->host : std::string();
}

bool isRead(const std::string& method) { return method == "GET" || method == "HEAD"; }

}  // namespace

GatewayDialing GatewayDialing::fromSettings() {
  GatewayDialing d;
  d.host = hostOf(settings::GatewayOrigin);
  return d;
}

void setGatewayDialer(http::Transport& t, GatewayAddressSource source, const GatewayDialing& dialing) {
  // Connections to anything but the gateway host itself (a proxy) keep the transport's
  // own limit, or a fixed one when it has none.
  if (t.connectTimeout.count() <= 0) t.connectTimeout = dialing.fallbackConnect;
  auto alt = std::make_shared<http::AlternativeAddresses>();
  alt->host = dialing.host;
  alt->port = kGatewayPort;
  alt->dialPort = dialing.dialPort;
  alt->directTimeout = dialing.direct;
  alt->eachTimeout = dialing.each;
  alt->addresses = std::move(source);
  t.alternatives = std::move(alt);
}

base::Result<gatewayTransport> gatewayTransportFor(const http::Transport& base, GatewayAddressSource source,
                                                   const GatewayDialing& dialing) {
  // Certificate checks cannot be switched off in this HTTP layer at all; what remains to
  // refuse is a transport that checks certificates for some other name.
  if (!base.tls.serverName.empty() && base.tls.serverName != dialing.host)
    return base::fail(std::string(kGatewayTLSIdentity));
  if (base.alternatives) return base::fail(std::string(kGatewayExternalDialer));

  gatewayTransport g;
  g.host = dialing.host;
  g.read = base;
  // Writes never share a connection, not even the pool of the reads: a write's
  // connection is opened for it and closed after it.
  g.write = g.read.withOwnConnections();
  g.write.keepAlive = false;
  g.write.versions = http::Versions::kHTTP1;
  setGatewayDialer(g.read, source, dialing);
  setGatewayDialer(g.write, std::move(source), dialing);
  return g;
}

base::Result<http::Response> gatewayTransport::roundTrip(
    const http::Request& req, std::optional<std::chrono::steady_clock::time_point> deadline) const {
  auto u = parseURL(req.url);
  auto hostHeader = req.headers.get("Host");
  if (!u || u->scheme != "https" || u->hasUser || u->hasPort || u->host != host ||
      (hostHeader && !hostHeader->empty() && *hostHeader != host))
    return base::fail(std::string(kGatewayNotCanonical));
  if (isRead(req.method)) return http::roundTrip(read, req, deadline);
  // A write leaves at most once: the HTTP layer tries another address only while
  // nothing of the request was sent, and on a fresh connection curl has no stale one
  // to send it again on.
  return http::roundTrip(write, req, deadline);
}

void gatewayTransport::CloseIdleConnections() const {
  read.closeIdleConnections();
  write.closeIdleConnections();
}

base::Result<std::shared_ptr<const http::RoundTripper>> ProductionGatewayTransport(const http::Transport& base) {
  auto g = TRY(gatewayTransportFor(base, [](const base::Context& ctx) { return processRouteCache().addresses(ctx); }));
  return std::shared_ptr<const http::RoundTripper>(std::make_shared<gatewayTransport>(std::move(g)));
}

}  // namespace edgeclient
