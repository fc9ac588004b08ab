// kestrune-standin: the stand-in Kestrune service for tests and demonstrations.
//
//   kestrune-standin --data DIR [--listen HOST:PORT] [--control HOST:PORT]
//                    [--scenario FILE] [--ready-file FILE] [--quiet]
//
// DIR is the stand-in data directory made by the windows build (keys, certificate,
// packages). Port 0 picks a free port; the ports in use are printed and, with
// --ready-file, written there as JSON once both listeners accept connections.
#include <arpa/inet.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "service.h"
#include "scenario.h"

namespace {

using standin::json;

void usage() {
  std::fprintf(stderr,
               "usage: kestrune-standin --data DIR [--listen HOST:PORT] [--control HOST:PORT]\n"
               "                        [--scenario FILE] [--ready-file FILE] [--quiet]\n");
}

bool splitAddress(const std::string& text, std::string& host, int& port) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  try {
    size_t used = 0;
    port = std::stoi(text.substr(colon + 1), &used);
    return used == text.size() - colon - 1 && port >= 0 && port <= 65535 && !host.empty();
  } catch (...) {
    return false;
  }
}

// The control listener changes what the service says; it must not be reachable from
// anywhere but this machine.
bool isLoopback(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool readText(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "kestrune-standin: %s\n", message.c_str());
  std::exit(1);
}

// Loads a signing key and checks it against the public half the settings were built with,
// so that a data directory whose halves do not pair is refused at once.
standin::Signer loadKey(const std::string& dir, const std::string& name, const std::string& pubFile,
                        bool hex) {
  standin::Signer signer;
  std::string err;
  if (!signer.load(dir + "/" + name, err)) die(err);
  std::string published;
  if (!readText(dir + "/" + pubFile, published)) die("cannot read " + dir + "/" + pubFile);
  const std::string mine = hex ? standin::hexEncode(signer.publicKey()) : standin::base64Url(signer.publicKey());
  if (trim(published) != mine) die(pubFile + " does not belong to " + name);
  return signer;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, listen = "127.0.0.1:8443", control = "127.0.0.1:8444", scenarioFile, readyFile;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--data") data = next();
    else if (a == "--listen") listen = next();
    else if (a == "--control") control = next();
    else if (a == "--scenario") scenarioFile = next();
    else if (a == "--ready-file") readyFile = next();
    else if (a == "--quiet") quiet = true;
    else if (a == "-h" || a == "--help") {
      usage();
      return 0;
    } else {
      usage();
      return 2;
    }
  }
  if (data.empty()) {
    usage();
    return 2;
  }
  std::string listenHost, controlHost;
  int listenPort = 0, controlPort = 0;
  if (!splitAddress(listen, listenHost, listenPort)) die("bad --listen address " + listen);
  if (!splitAddress(control, controlHost, controlPort)) die("bad --control address " + control);
  if (!isLoopback(controlHost)) die("the control listener must be on a loopback address");
  if (!standin::initCrypto()) die("libsodium cannot start");

  std::string configText;
  if (!readText(data + "/standin.json", configText)) die("no standin.json in " + data + " (build the windows preset)");
  json config = json::parse(configText, nullptr, false);
  if (!config.is_object()) die(data + "/standin.json is not a JSON object");

  standin::Options opt;
  opt.dataDir = data;
  opt.quiet = quiet;
  try {
    opt.siteOrigin = config.at("site_origin").get<std::string>();
    opt.gatewayOrigin = config.at("gateway_origin").get<std::string>();
    opt.hosts.download = config.at("download_host").get<std::string>();
    opt.hosts.direct = config.at("direct_download_host").get<std::string>();
    opt.hosts.edge = config.at("edge_test_download_host").get<std::string>();
    opt.channelVersion = config.at("channel_version").get<std::string>();
  } catch (const json::exception& e) {
    die(std::string("standin.json: ") + e.what());
  }
  auto hostOf = [](const std::string& origin) {
    const std::string scheme = "https://";
    if (!origin.starts_with(scheme)) die("origin " + origin + " is not https");
    return origin.substr(scheme.size());
  };
  opt.hosts.site = hostOf(opt.siteOrigin);
  opt.hosts.gateway = hostOf(opt.gatewayOrigin);

  standin::Signer channelKey = loadKey(data, "channel.key.pem", "channel.pub.hex", true);
  standin::Signer feedKey = loadKey(data, "feed.key.pem", "feed.pub.b64url", false);
  standin::Service service(opt, channelKey, feedKey);

  if (!scenarioFile.empty()) {
    std::string text, err;
    if (!readText(scenarioFile, text)) die("cannot read " + scenarioFile);
    json patch = json::parse(text, nullptr, false);
    if (patch.is_discarded()) die(scenarioFile + " is not JSON");
    if (!service.patchScenario(patch, err)) die(scenarioFile + ": " + err);
  }

  // Signals are taken by sigwait below, not by a handler that would run on any thread.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  httplib::SSLServer https((data + "/server.pem").c_str(), (data + "/server.key.pem").c_str());
  if (!https.is_valid()) die("cannot load " + data + "/server.pem and server.key.pem");
  // A stalled or slow answer holds its worker for a long time; keep enough of them.
  https.new_task_queue = [] { return new httplib::ThreadPool(64); };
  https.set_write_timeout(120, 0);
  https.set_read_timeout(30, 0);
  https.set_payload_max_length(1 << 20);
  // A client may keep one connection for a whole run; the library's default closes it
  // after five requests, which would hide whether the client reuses connections at all.
  https.set_keep_alive_max_count(1000);
  {
    std::string err;
    if (!service.connections().attach(https.ssl_context(), err)) die(err);
  }
  auto handler = [&service](const httplib::Request& req, httplib::Response& res) { service.serve(req, res); };
  https.Get(".*", handler);
  https.Post(".*", httplib::Server::Handler(handler));
  https.Put(".*", httplib::Server::Handler(handler));
  https.Patch(".*", httplib::Server::Handler(handler));
  https.Delete(".*", httplib::Server::Handler(handler));
  https.Options(".*", handler);

  httplib::Server ctl;
  // Tests send scenarios of about a megabyte (long model lists); on a busy machine such a
  // body may take longer than the library's five seconds to arrive.
  ctl.set_payload_max_length(8 << 20);
  ctl.set_read_timeout(30, 0);
  service.installControl(ctl);

  const int httpsPort = listenPort == 0 ? https.bind_to_any_port(listenHost) : (https.bind_to_port(listenHost, listenPort) ? listenPort : -1);
  if (httpsPort < 0) die("cannot listen on " + listen);
  const int ctlPort = controlPort == 0 ? ctl.bind_to_any_port(controlHost) : (ctl.bind_to_port(controlHost, controlPort) ? controlPort : -1);
  if (ctlPort < 0) die("cannot listen on " + control);

  std::thread httpsThread([&] { https.listen_after_bind(); });
  std::thread ctlThread([&] { ctl.listen_after_bind(); });
  // Both sockets already listen (bind_to_port does that), so connections made from now
  // on wait in the backlog until the accept loops run.

  json ready = {{"https_port", httpsPort}, {"control_port", ctlPort}, {"pid", getpid()}};
  std::fprintf(stderr, "kestrune-standin: https on %s:%d, control on http://%s:%d\n", listenHost.c_str(), httpsPort,
               controlHost.c_str(), ctlPort);
  if (!readyFile.empty()) {
    const std::string tmp = readyFile + ".tmp";
    {
      std::ofstream out(tmp);
      out << standin::dumpJson(ready) << "\n";
    }
    if (std::rename(tmp.c_str(), readyFile.c_str()) != 0) die("cannot write " + readyFile);
  }

  int sig = 0;
  sigwait(&stopSignals, &sig);
  service.stop();
  https.stop();
  ctl.stop();
  httpsThread.join();
  ctlThread.join();
  std::fprintf(stderr, "kestrune-standin: stopped\n");
  return 0;
}
