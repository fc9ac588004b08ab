// The sign-in answers of the gateway and the site, read where the program reads them:
// every sign-in (browser, phone approval, App scan), the key list and the chosen key, and
// the model list, each run over a stand-in for the network that answers with the input.
//
// Input: answers separated by the byte 0x1E; the first byte of an answer picks its status
// (kStatuses, modulo), the rest is its body. Once the answers are used up, every further
// request fails as a refused connection. Every procedure starts from the first answer.
//
// Properties: no request leaves for another address than the service's own; what a
// sign-in shows or hands back has the forms the rest of the program relies on (request id,
// user code, access token, scan address, encodable as a QR code); a key list shows only
// terminal-safe text; an accepted model list holds only valid ids, each once.
#include <chrono>
#include <deque>
#include <memory>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "fuzz/fuzz_target.h"
#include "runtime/patterns.h"
#include "setup/model_check.h"
#include "support/site_values.h"
#include "toolauth/auth.h"
#include "toolauth/keys.h"
#include "toolauth/qr_code.h"

namespace {

namespace http = edgeclient::http;

constexpr char kSeparator = '\x1e';
constexpr int kStatuses[] = {200, 201, 401, 403, 409, 429, 410, 500, 302};
using testing_support::kGateway;
using testing_support::kSite;

struct ServiceAnswer {
  int status = 0;
  std::string body;
};

std::vector<ServiceAnswer> answersOf(std::string_view in) {
  std::vector<ServiceAnswer> out;
  size_t i = 0;
  while (i <= in.size()) {
    size_t j = in.find(kSeparator, i);
    if (j == std::string_view::npos) j = in.size();
    std::string_view piece = in.substr(i, j - i);
    ServiceAnswer a;
    a.status = piece.empty() ? 200 : kStatuses[static_cast<uint8_t>(piece[0]) % std::size(kStatuses)];
    if (!piece.empty()) a.body.assign(piece.substr(1));
    out.push_back(std::move(a));
    i = j + 1;
  }
  return out;
}

// A body handed out in small pieces, as a network would.
class SmallPieces final : public http::Reader {
 public:
  explicit SmallPieces(std::string body) : body_(std::move(body)) {}
  base::Result<size_t> read(char* buf, size_t n) override {
    const size_t take = std::min({n, body_.size() - at_, size_t{997}});
    std::copy_n(body_.data() + at_, take, buf);
    at_ += take;
    return take;
  }

 private:
  std::string body_;
  size_t at_ = 0;
};

class Service final : public http::RoundTripper {
 public:
  explicit Service(std::vector<ServiceAnswer> answers) : answers_(answers.begin(), answers.end()) {}
  base::Result<http::Response> roundTrip(const http::Request& req,
                                         std::optional<std::chrono::steady_clock::time_point>) const override {
    const bool own = req.url.starts_with(std::string(kGateway) + "/api/v1/tools/") ||
                     req.url == std::string(kSite) + "/auth/cli/phone" ||
                     req.url == std::string(kGateway) + "/v1/models";
    if (!own) fuzz::fail("auth", "a request left for another address");
    if (answers_.empty()) return base::fail("connection refused");
    ServiceAnswer a = std::move(answers_.front());
    answers_.pop_front();
    http::Response r;
    r.status = a.status;
    r.body = std::make_unique<SmallPieces>(std::move(a.body));
    return r;
  }

 private:
  mutable std::deque<ServiceAnswer> answers_;
};

const std::regex kConnectPage("https://www\\.kestrune\\.test/tool-connect\\?request=[A-Za-z0-9_-]{43}");
const std::regex kScanAddress("https://www\\.kestrune\\.test/auth/qr/tool/[A-Za-z0-9_-]{43}");
const std::regex kUserCode("[A-Z2-7]{8}");
const std::regex kTokenPattern("[A-Za-z0-9_-]{43}");

bool matches(const std::string& s, const std::regex& pattern) { return std::regex_match(s, pattern); }

toolauth::Client clientOver(const std::vector<ServiceAnswer>& answers) {
  toolauth::Services s;
  s.gatewayOrigin = kGateway;
  s.siteOrigin = kSite;
  s.gateway = std::make_shared<Service>(answers);
  s.site = s.gateway;
  s.timeZone = [] { return std::string("Asia/Shanghai"); };
  toolauth::Client c = toolauth::newClient("codex-cli", s);
  // A second that never passes during a run: every wait returns at once, and no
  // request's lifetime runs out while the input is read.
  c.pace.second = std::chrono::hours(1);
  c.pace.wait = [](const base::Context& ctx, toolauth::Millis) -> base::Status {
    if (ctx.done()) return base::fail(ctx.err().value_or(base::Context::canceledError()));
    return {};
  };
  c.random = [](std::span<uint8_t> out) -> base::Status {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    return {};
  };
  return c;
}

void checkToken(const base::Result<std::string>& token) {
  if (token && !matches(*token, kTokenPattern)) fuzz::fail("auth", "a sign-in handed back a token of another form");
}

// A menu label: service text a terminal shows as it is (no control character of either
// range, valid UTF-8), with at most the one line break between its two lines.
void checkShown(const std::string& s) {
  size_t breaks = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      ++breaks;
      continue;
    }
    if (c < 0x20 || c == 0x7f) fuzz::fail("auth", "a key list label holds a control character");
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0)
      fuzz::fail("auth", "a key list label holds a C1 control character");
  }
  if (breaks > 1) fuzz::fail("auth", "a key list label breaks into more lines");
  try {
    (void)base::json::Value(s).dump();
  } catch (const nlohmann::json::exception&) {
    fuzz::fail("auth", "a key list label is not UTF-8");
  }
}

}  // namespace

KCS_FUZZ_TARGET(auth) {
  const auto answers = answersOf(fuzz::text(data, size));
  const auto ctx = base::Context::background();

  {  // browser sign-in
    auto c = clientOver(answers);
    auto token = c.Authorize(ctx, [](const base::Context&, const std::string& url, const std::string& code) -> base::Status {
      if (!matches(url, kConnectPage))
        fuzz::fail("auth", "the browser was to open another page");
      if (!matches(code, kUserCode)) fuzz::fail("auth", "a user code of another form was shown");
      return {};
    });
    checkToken(token);
  }
  {  // account, password and phone approval
    auto c = clientOver(answers);
    auto token = c.AuthorizePhone(
        ctx, [] { return base::Result<toolauth::Credentials>(toolauth::Credentials("demo@kestrune.test", "kestrune-demo")); },
        [](const base::Context&, const std::string& code) {
          if (!matches(code, kUserCode)) fuzz::fail("auth", "the phone notice names a code of another form");
        });
    checkToken(token);
  }
  {  // App scan
    auto c = clientOver(answers);
    auto token = c.AuthorizeScan(ctx, [](const base::Context&, const std::string& content) -> base::Status {
      if (!matches(content, kScanAddress))
        fuzz::fail("auth", "the QR code was to carry another address");
      if (!toolauth::encodeQR(content)) fuzz::fail("auth", "the scan address cannot be drawn as a QR code");
      return {};
    });
    checkToken(token);
  }
  {  // the key list, a page at a time, and the chosen key
    auto c = clientOver(answers);
    const std::string token(43, 'A');
    toolauth::GatewayCall call = [&](std::string_view method, std::string_view path,
                                     const toolauth::DataDecoder& decode) -> base::Status {
      auto r = c.request(ctx, method, path, token, nullptr, decode);
      if (!r.ok()) return base::fail(*r.err);
      return {};
    };
    ui::BufferedReader none;
    auto key = toolauth::selectApprovedKey(
        none, nullptr, "openai",
        [](std::string_view, const std::vector<std::string>& labels, const std::vector<std::string>& values,
           std::string_view) -> base::Result<std::string> {
          for (const std::string& l : labels) checkShown(l);
          if (values.size() != labels.size()) fuzz::fail("auth", "a key menu's labels and values differ in number");
          return values.front();
        },
        [&](int64_t page) {
          auto p = toolauth::listKeys(call, true, page);
          if (p && p->pages < 1) fuzz::fail("auth", "a key page without pages was accepted");
          return p;
        },
        [&](const std::string& id) {
          // A row whose id is not canonical is offered as the service lists it; using it fails.
          auto key = toolauth::useKey(call, true, id);
          if (key && !toolauth::canonicalKeyID(id)) fuzz::fail("auth", "a key of another id form was used");
          return key;
        });
    if (key && key->empty()) fuzz::fail("auth", "an empty key was handed back");
  }
  {  // the model list
    http::Client client;
    client.roundTripper = std::make_shared<Service>(answers);
    const setup::Access a = setup::requestModels(client, std::string(kGateway) + "/v1/models", "sk-kestrune-test-101");
    if (a.OK) {
      if (a.Models.empty()) fuzz::fail("auth", "an accepted model list without models");
      std::set<std::string> seen;
      for (const std::string& m : a.Models)
        if (!setup::matchModel(m) || !seen.insert(m).second) fuzz::fail("auth", "an accepted model list holds a bad or repeated id");
    } else if (!a.Models.empty()) {
      fuzz::fail("auth", "a refused model list hands models on");
    }
  }
  return 0;
}
