// The stand-in Kestrune service: web site, gateway and download hosts behind one HTTPS
// listener, told apart by the Host header, with all state in memory. A second, plain
// HTTP listener on loopback lets tests change that state while it runs and read what
// happened (requests, connections).
//
// The class is implemented by area: service.cpp (dispatch, faults, the request log),
// service_downloads.cpp (installers, channel, route feed), service_authorization.cpp
// (authorization requests, phone approval, the approval pages), service_gateway.cpp (API
// keys and models) and service_control.cpp (the control listener).
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>

#include "connections.h"
#include "crypto.h"
#include "faults.h"
#include "reply.h"

namespace standin {

struct Options {
  std::string dataDir;
  std::string siteOrigin;     // "https://" + hosts.site
  std::string gatewayOrigin;  // "https://" + hosts.gateway
  Hosts hosts;
  std::string channelVersion;  // the package the channel recommends unless told otherwise
  std::string platform = "windows-amd64";
  std::string target = "x86_64-pc-windows-msvc";
  bool quiet = false;
};

class Service {
public:
  Service(Options options, Signer channelKey, Signer feedKey);

  // Every request of the HTTPS listener.
  void serve(const httplib::Request& req, httplib::Response& res);
  // Routes of the control listener.
  void installControl(httplib::Server& control);
  // The record of the HTTPS listener's TLS connections; attach it to the listener's context.
  ConnectionLog& connections() { return connections_; }

  // Applies a JSON merge patch (RFC 7386) to the scenario; "faults" members are added as
  // fault rules. On error nothing changes.
  bool patchScenario(const json& patch, std::string& err);
  void reset();
  void stop() { stopping_ = true; }

private:
  using SysClock = std::chrono::system_clock;
  using SteadyClock = std::chrono::steady_clock;

  struct Pending {
    std::string id, userCode, challenge, clientId;
    bool phoneMode = false;
    bool openApp = false;
    SysClock::time_point created, expires;
    SteadyClock::time_point lastPoll;
    int64_t waitingPolls = 0;  // exchanges answered "not yet"
    std::string state = "pending";  // pending, approved, refused, used
    bool phoneConfirmed = false;
    json loginHeaders = json::object();
  };
  struct Token {
    std::string requestId;
    SysClock::time_point expires;
  };

  // What the request log keeps of one request besides its answer.
  struct Seen {
    std::string host;
    json headers;        // every header, repeated ones joined with ", "
    json range;          // the Range header, or null
    json authorization;  // the Authorization header exactly as received (a list when repeated), or null
    int64_t connection;  // the TLS connection's id
    uint64_t resets = 0;  // how many resets there had been when it arrived
  };

  Reply route(Site site, const httplib::Request& req, const std::string& range, bool ignoreRange);
  // Adds the request to the log, unless a reset came while it was being answered (it
  // belongs to what the reset cleared away); the counter it returns is what the answer's body has
  // actually delivered so far (a fault may cut it short).
  std::shared_ptr<std::atomic<uint64_t>> record(const httplib::Request& req, const Seen& seen,
                                                std::optional<int> status, uint64_t length, const FaultRule* fault);

  // service_downloads.cpp
  // A published file, whole or one byte range of it; a range whose If-Range names another
  // version (ETag or Last-Modified) gets the whole file, as HTTP asks.
  Reply installer(const std::string& rel, const std::string& range, const std::string& ifRange, bool ignoreRange);
  Reply channel();
  Reply routeFeed();
  // Size and digest of a published file, remembered until the file changes.
  bool fileFacts(const std::string& path, uint64_t& size, std::string& sha256, int64_t* mtimeSec = nullptr);

  // service_authorization.cpp
  Reply authStart(const httplib::Request& req);
  Reply authExchange(const httplib::Request& req);
  Reply phone(const httplib::Request& req);
  Reply connectPage(const httplib::Request& req);
  Reply connectDecision(const httplib::Request& req);
  Reply scanPage(const std::string& id);
  Reply scanDecision(const httplib::Request& req, const std::string& id);
  // These expect mu_ to be held.
  Pending* findPending(const std::string& id);
  bool expired(const Pending& p) const;
  Reply decide(Pending* p, bool approve);
  json pendingJson(const Pending& p) const;

  // service_gateway.cpp
  Reply keyList(const httplib::Request& req);
  Reply keyUse(const httplib::Request& req, const std::string& id);
  Reply models(const httplib::Request& req);
  bool bearerValid(const httplib::Request& req);  // expects mu_ to be held

  Options opt_;
  Signer channelKey_;
  Signer feedKey_;
  std::atomic<bool> stopping_{false};
  ConnectionLog connections_;

  std::mutex mu_;
  json scenario_;
  std::map<std::string, Pending> pending_;
  std::vector<std::string> pendingOrder_;  // request ids, oldest first
  std::map<std::string, Token> tokens_;
  std::vector<FaultRule> faults_;
  int64_t nextFaultId_ = 1;
  int64_t phoneFailures_ = 0;
  struct LogEntry {
    json entry;
    std::shared_ptr<std::atomic<uint64_t>> sent;  // body bytes delivered
  };
  std::deque<LogEntry> log_;
  int64_t nextLogSeq_ = 1;
  uint64_t resets_ = 0;

  std::mutex factsMu_;
  struct Facts {
    int64_t mtimeNs = 0;
    uint64_t size = 0;
    std::string sha256;
  };
  std::map<std::string, Facts> facts_;
};

}  // namespace standin
