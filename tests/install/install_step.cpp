// Runs single steps of a first run against the stand-in service, one per line of a table,
// in one process: the installation (channel, route probes, download, unpack, run check,
// final name), the installation of the built-in package alone, the API key check and the
// browser sign-in. Before each step it resets the service and sets the line's fault rule
// through the control listener; after it, it reads the request log for the bytes the
// installer paths delivered and lists what the step left in its data root.
//
//   install_step --port P --control C --data DIR --work DIR [--short]
//                [--attempt-limit MS] [--scenario JSON] < TABLE
//
// TABLE: one step a line, "id<TAB>phase<TAB>fault rule as JSON (a list for several), or
// -[<TAB>attempt limit in milliseconds]". An id "name@root" runs in the data root of that name, so that a later line is the
// next run on the same machine; otherwise each line has a data root of its own. Phases:
//   channel, package, probe  the installation (channel, then the recommended package or
//                            the built-in one); the rule says what it spoils
//   recommended              the channel's package alone (its failure is the result)
//   full                     the installation, then the save of everything a later start
//                            needs (runner copy, Codex configuration, profile, launcher)
//   save                     that save alone, for the runtime an earlier line installed in
//                            the same data root
//   builtin                  the built-in package alone, cancelled at the retry question
//   key                      the API key check
//   signin                   the browser sign-in, approved by the service
//
// Output: one line per step,
//   row<TAB>id<TAB>phase<TAB>outcome<TAB>message<TAB>bytes<TAB>probe bytes<TAB>resumed<TAB>size<TAB>files left
// outcome: "ok" (the package installed, the key passed, a token came), "fallback" (the
// built-in package installed after the recommended one failed) or "message" (the step
// ended with the message shown to the user). bytes: body bytes the hosts sent for
// installer paths, for the download itself and for the route probes' samples; resumed:
// the download requests that continued a file from a byte beyond zero; size: the
// package the step installed or aimed at. files left: everything below the data root but
// the installed runtimes and the kept packages, comma-separated ("-" for none).
//
// --short shortens the waits (route answer and silence, probe budgets, attempt limit,
// retry pause, the sign-in's polling second) so that a stalled route costs a second, not
// a minute. --attempt-limit sets the time of one download attempt. --scenario is merged
// into the service's scenario after each reset.
#include <fcntl.h>
#include <io.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/canceled.h"
#include "base/utf.h"
#include "base/winpath.h"
#include "edgeclient/config.h"
#include "edgeclient/gateway.h"
#include "edgeclient/http.h"
#include "launch/profile.h"
#include "platform/file.h"
#include "runtime/channel.h"
#include "runtime/download.h"
#include "runtime/install.h"
#include "setup/access.h"
#include "setup/app.h"
#include "setup/model_check.h"
#include "support/fake_terminal.h"
#include "toolauth/auth.h"
#include "ui/ui.h"

namespace {

namespace http = edgeclient::http;
using namespace std::chrono_literals;
using base::winpath::join;

struct Options {
  int port = 0;
  int control = 0;
  std::string data;  // the stand-in's data directory (Windows path)
  std::string work;  // where each step gets its data root (Windows path)
  bool shortWaits = false;
  std::chrono::milliseconds attemptLimit{0};  // 0: the program's own
  std::string scenario;
};

std::string readWhole(const std::string& path) {
  auto f = platform::File::open(path);
  if (!f) return {};
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = f->read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

class Service {
 public:
  explicit Service(const Options& o) : o_(o), ca_(readWhole(join({o.data, "ca.pem"}))) {}

  http::Transport transport() const {
    http::Transport t;
    t.connectTo = {"::127.0.0.1:" + std::to_string(o_.port)};
    t.tls.caPEM = ca_;
    return t;
  }

  // One control call; the answer's body, or nothing when it failed.
  std::optional<std::string> call(const std::string& method, const std::string& path, const std::string& body = "") const {
    http::Client c;
    c.timeout = 60s;  // a slow line carries these too
    http::Request r;
    r.method = method;
    r.url = "http://127.0.0.1:" + std::to_string(o_.control) + path;
    if (method == "POST" || method == "PUT") {
      r.body = body.empty() ? "{}" : body;
      r.headers.set("Content-Type", "application/json");
    }
    auto resp = c.send(r);
    if (!resp || resp->status >= 300) return std::nullopt;
    auto text = http::readAll(*resp->body, 16 << 20);
    if (!text) return std::nullopt;
    return *text;
  }

  const std::string& ca() const { return ca_; }

 private:
  const Options& o_;
  std::string ca_;
};

std::string channelKeyText(const Options& o) { return readWhole(join({o.data, "channel.pub.hex"})); }

// Every path below root, relative, with "/" between names; the installed runtimes' own
// content and the kept packages are left out (they are what an installation keeps).
void walk(const std::string& root, const std::string& rel, std::vector<std::string>& out) {
  auto names = platform::listDirectory(rel.empty() ? root : join({root, rel}));
  if (!names) return;
  for (const std::string& name : *names) {
    std::string r = rel.empty() ? name : rel + "/" + name;
    std::string full = join({root, r});
    auto kind = platform::kindOf(full, platform::Follow::no);
    const bool dir = kind && *kind == platform::Kind::directory;
    // runtimes/<name> of an installed runtime: the name only.
    if (rel == "runtimes" && !name.starts_with(".")) {
      out.push_back(r + "/");
      continue;
    }
    if (dir) {
      walk(root, r, out);
      continue;
    }
    out.push_back(r);
  }
}

std::string filesLeft(const std::string& root, const std::vector<std::string>& kept) {
  std::vector<std::string> all;
  walk(root, "", all);
  std::string out;
  for (const std::string& f : all) {
    bool isKept = false;
    for (const std::string& k : kept) isKept = isKept || f == k || f.starts_with("runtimes/");
    if (f.starts_with("runtimes/") && !f.starts_with("runtimes/.")) continue;
    if (isKept) continue;
    if (!out.empty()) out += ",";
    out += f;
  }
  return out.empty() ? "-" : out;
}

// One line of output: tabs and line breaks inside a field become spaces.
std::string field(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s.empty() ? "-" : s;
}

struct Step {
  std::string id, phase, fault;
  std::chrono::milliseconds attemptLimit{0};  // 0: the run's
};

struct Result {
  std::string outcome, message;
  int64_t size = 0;
  std::string files = "-";
};

class Runner {
 public:
  explicit Runner(const Options& o) : o_(o), service_(o) {
    cfg_ = edgeclient::Config::standard();
    const http::Transport t = service_.transport();
    cfg_.defaultTransport = [t] { return t; };
    if (o.shortWaits) {
      cfg_.timing.answer = 1500ms;
      cfg_.timing.idle = 1500ms;
      cfg_.timing.perRoute = 60s;
      cfg_.timing.busyWait = 500ms;
      cfg_.timing.measuredBudget = 3000ms;
      cfg_.timing.quickBudget = 1500ms;
      cfg_.timing.directIdle = 2000ms;
    }
  }

  Result run(const Step& s) {
    if (s.phase == "key") return key();
    if (s.phase == "signin") return signin();
    return install(s);
  }

  // What the hosts sent for installer paths (the channel document left out): body bytes
  // of the download itself (whole answers and open ranges), of the route probes (closed
  // sample ranges), and how many download requests continued a file (open ranges).
  struct Served {
    int64_t download = -1, probes = -1, resumed = -1;
  };
  Served installerBytes() const {
    auto text = service_.call("GET", "/log");
    if (!text) return {};
    auto log = nlohmann::json::parse(*text, nullptr, false);
    if (!log.is_array()) return {};
    Served s{0, 0, 0};
    for (const auto& e : log) {
      const std::string path = e.value("path", "");
      if (!path.starts_with("/docs/downloads/installers/") || path == setup::kChannelPath) continue;
      if (!e.contains("sent") || !e["sent"].is_number_integer()) continue;
      const std::string range = e.contains("range") && e["range"].is_string() ? e["range"].get<std::string>() : "";
      const int64_t sent = e["sent"].get<int64_t>();
      if (range.empty()) {
        s.download += sent;
      } else if (range.ends_with("-")) {
        s.download += sent;
        ++s.resumed;
      } else {
        s.probes += sent;
      }
    }
    return s;
  }

  Service& service() { return service_; }

  // The service as it starts: no faults, no log, the run's scenario; sign-ins approved
  // at the first poll, polls as fast as they come.
  bool reset() {
    return service_.call("POST", "/reset").has_value() &&
           service_.call("POST", "/scenario", R"({"auth":{"enforce_interval":false,"auto_approve_after_polls":1}})")
               .has_value() &&
           (o_.scenario.empty() || service_.call("POST", "/scenario", o_.scenario).has_value());
  }

  // The package the channel recommends, asked once with no fault in the way.
  void learnChannel() { recommended_ = setup::fetchRuntimeChannel(service_.transport(), "https://www.kestrune.test",
                                                                  channelKeyText(o_), "windows-amd64"); }

 private:
  setup::InstallSteps steps(std::chrono::milliseconds attemptLimit) const {
    setup::InstallSteps st;
    const edgeclient::Config cfg = cfg_;
    st.download = [cfg](const base::Context& ctx, const std::string& dest, const ui::UI& w, const setup::Asset& pkg) {
      return setup::download(ctx, dest, w, pkg, cfg);
    };
    if (o_.shortWaits) {
      st.attemptLimit = 60s;
      st.retryPause = 50ms;
    }
    if (o_.attemptLimit.count() > 0) st.attemptLimit = o_.attemptLimit;
    if (attemptLimit.count() > 0) st.attemptLimit = attemptLimit;
    return st;
  }

  Result install(const Step& s) {
    const size_t at = s.id.find('@');
    const std::string rootName = at == std::string::npos ? s.id : s.id.substr(at + 1);
    const std::string root = join({o_.work, rootName});
    auto in = std::make_shared<testing_support::FakeTerminal>();
    auto out = std::make_shared<testing_support::FakeTerminal>();
    in->input = "0\n";  // the built-in package's retry question: cancel
    auto ui = ui::makeUI(in, out);
    setup::App app;
    app.Home = join({o_.work, rootName + "-home"});
    app.Root = root;
    app.CodexHome = join({root, "codex-home"});
    app.Workspace = join({app.Home, "workspace"});
    app.UI = ui.get();
    const http::Transport t = service_.transport();
    const std::string keyText = channelKeyText(o_);
    app.recommend = [t, keyText](std::string_view platform) {
      return setup::fetchRuntimeChannel(t, "https://www.kestrune.test", keyText, platform);
    };
    Result r;
    auto builtin = setup::assetFor("windows-amd64");
    base::Result<std::string> got = base::fail("no built-in package");
    if (s.phase == "builtin") {
      if (builtin) got = setup::installRuntimeAsset(app, true, *builtin, steps(s.attemptLimit));
    } else if (s.phase == "recommended") {
      if (recommended_) got = setup::installRuntimeAsset(app, false, *recommended_, steps(s.attemptLimit));
    } else if (s.phase == "save") {
      got = installedRuntime(root);
    } else {
      got = setup::installRuntime(app, steps(s.attemptLimit));
    }
    if (got && (s.phase == "full" || s.phase == "save")) {
      auto saved = setup::save(app, *got, "https://api.kestrune.test", "sk-kestrune-test-101", "gpt-5.5",
                               "workspace-write", "ask");
      if (!saved) got = base::fail(saved.error());
    }
    const std::string said = out->written;
    std::vector<std::string> kept;
    if (builtin) kept.push_back("downloads/" + builtin->Name);
    const auto& recommended = recommended_;
    if (recommended)
      kept.push_back("downloads/" + recommended->Version + "-" + recommended->SHA256.substr(0, 12) + "/" +
                     recommended->Name);
    if (got) {
      const bool usedBuiltin = builtin && got->find(builtin->Version + "-") != std::string::npos;
      r.outcome = usedBuiltin && s.phase != "builtin" ? "fallback" : "ok";
      r.message = *got;
      r.size = usedBuiltin ? builtin->Size : (recommended ? recommended->Size : 0);
    } else {
      r.outcome = "message";
      // What the user read: the failure of the download series said before the retry
      // question, else the error the wizard ends with.
      std::string line = got.error().text();
      size_t at = said.rfind("。尚未保存 API 配置。");
      if (at != std::string::npos) {
        size_t begin = said.rfind('\n', at);
        line = said.substr(begin == std::string::npos ? 0 : begin + 1, at - (begin == std::string::npos ? 0 : begin + 1));
        while (!line.empty() && line.front() == ' ') line.erase(0, 1);
      }
      r.message = line;
      r.size = s.phase == "builtin" && builtin ? builtin->Size : (recommended ? recommended->Size : 0);
    }
    r.files = filesLeft(root, kept);
    return r;
  }

  // The codex.exe of the first runtime installed below root.
  static base::Result<std::string> installedRuntime(const std::string& root) {
    const std::string runtimes = join({root, "runtimes"});
    auto names = platform::listDirectory(runtimes);
    if (!names) return base::fail(names.error());
    std::sort(names->begin(), names->end());
    for (const std::string& name : *names)
      if (!name.starts_with(".")) return join({runtimes, name, "bin", "codex.exe"});
    return base::fail("no runtime installed in " + root);
  }

  Result key() {
    http::Client c;
    c.transport = service_.transport();
    c.timeout = o_.shortWaits ? 4s : setup::kModelCheckTimeLimit;
    setup::Access a = setup::requestModels(c, "https://api.kestrune.test/v1/models", "sk-kestrune-test-101");
    a = setup::validCodexAccess(a);
    Result r;
    if (a.OK) {
      r.outcome = "ok";
      r.message = std::string(setup::kAccessPassed) + "（" + std::to_string(a.Models.size()) + " 个模型）";
    } else {
      r.outcome = "message";
      r.message = std::string(setup::accessMessage(a.Kind));
    }
    return r;
  }

  Result signin() {
    edgeclient::GatewayDialing d;
    d.host = "api.kestrune.test";
    auto g = edgeclient::gatewayTransportFor(
        service_.transport(), [](const base::Context&) { return std::vector<std::string>{}; }, d);
    Result r;
    if (!g) {
      r.outcome = "message";
      r.message = g.error().text();
      return r;
    }
    toolauth::Services s;
    s.gatewayOrigin = "https://api.kestrune.test";
    s.siteOrigin = "https://www.kestrune.test";
    s.gateway = std::make_shared<edgeclient::gatewayTransport>(*g);
    s.site = http::roundTripperOf(service_.transport());
    s.timeZone = [] { return std::string("Asia/Shanghai"); };
    toolauth::Client c = toolauth::newClient("codex-cli", s);
    c.WithLoginDevice("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
    if (o_.shortWaits) {
      c.pace.second = 20ms;
      c.http.timeout = 4s;
    }
    auto token = c.Authorize(base::Context::background(),
                             [](const base::Context&, const std::string&, const std::string&) -> base::Status { return {}; });
    if (token) {
      r.outcome = "ok";
      r.message = "已获得授权令牌";
    } else {
      r.outcome = "message";
      r.message = token.error().text();
    }
    return r;
  }

  const Options& o_;
  Service service_;
  edgeclient::Config cfg_;
  base::Result<setup::Asset> recommended_ = base::fail("channel not asked");
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return out;
    at = tab + 1;
  }
}

void writeOut(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
  // Lines end in "\n" alone, as the suites read them.
  _setmode(_fileno(stdout), _O_BINARY);
  Options o;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i)
    args.push_back(base::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wargv[i]))));
  for (size_t i = 0; i < args.size(); ++i) {
    auto next = [&]() -> std::string { return i + 1 < args.size() ? args[++i] : std::string(); };
    if (args[i] == "--port") o.port = std::atoi(next().c_str());
    else if (args[i] == "--control") o.control = std::atoi(next().c_str());
    else if (args[i] == "--data") o.data = next();
    else if (args[i] == "--work") o.work = next();
    else if (args[i] == "--short") o.shortWaits = true;
    else if (args[i] == "--attempt-limit") o.attemptLimit = std::chrono::milliseconds(std::atoll(next().c_str()));
    else if (args[i] == "--scenario") o.scenario = next();
    else {
      std::fprintf(stderr, "unknown argument\n");
      return 2;
    }
  }
  if (o.port <= 0 || o.control <= 0 || o.data.empty() || o.work.empty()) {
    std::fprintf(stderr, "usage: install_step --port P --control C --data DIR --work DIR [--short] < TABLE\n");
    return 2;
  }
  Runner runner(o);
  if (!runner.reset()) {
    std::fprintf(stderr, "the stand-in's control listener does not answer\n");
    return 1;
  }
  runner.learnChannel();
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.starts_with("#")) continue;
    auto cols = splitTabs(line);
    if (cols.size() < 3) {
      writeOut("error\tbad line: " + field(line) + "\n");
      continue;
    }
    Step s{cols[0], cols[1], cols[2]};
    if (cols.size() > 3) s.attemptLimit = std::chrono::milliseconds(std::atoll(cols[3].c_str()));
    Service& svc = runner.service();
    bool ready = runner.reset();
    // One rule, or several in order (a list goes in through the scenario's "faults").
    if (ready && s.fault.starts_with("["))
      ready = svc.call("POST", "/scenario", "{\"faults\":" + s.fault + "}").has_value();
    else if (ready && s.fault != "-")
      ready = svc.call("POST", "/faults", s.fault).has_value();
    if (!ready) {
      writeOut("error\t" + s.id + "\tthe fault rule was refused: " + field(s.fault) + "\n");
      continue;
    }
    Result r = runner.run(s);
    const auto served = runner.installerBytes();
    writeOut("row\t" + s.id + "\t" + s.phase + "\t" + r.outcome + "\t" + field(r.message) + "\t" +
             std::to_string(served.download) + "\t" + std::to_string(served.probes) + "\t" +
             std::to_string(served.resumed) + "\t" + std::to_string(r.size) + "\t" + field(r.files) + "\n");
  }
  return 0;
}
