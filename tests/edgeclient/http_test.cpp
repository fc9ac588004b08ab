// The HTTP layer against the stand-in service over loopback: statuses and headers, bodies
// read in pieces, contexts that end pending calls, redirects, TLS trust, proxies, and the
// alternative addresses of a failed connection.
#include "edgeclient/http.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/canceled.h"
#include "edgeclient/standin.h"
#include "platform/env.h"

namespace {

using edgeclient::http::Client;
using edgeclient::http::Request;
using edgeclient::http::Response;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The tail after /docs/downloads is also the file's place under the service's data directory, so a
// change of version here has to be made in msixFile() too.
constexpr const char* kMsixPath = "/docs/downloads/installers/codex-runtime/windows-26.1013.3656.0/Codex-x64.msix";

class Http : public standin::StandinTest {
 protected:
  // The local copy of what kMsixPath serves; tests take the expected size and bytes from it
  // instead of fixed numbers.
  std::string msixFile() const {
    return S().data + "/installers/codex-runtime/windows-26.1013.3656.0/Codex-x64.msix";
  }
  // Returned by value, so a test can change the transport or the limit of its own copy. The 30 s
  // limit is the outer bound; tests of a shorter limit set their own well below it.
  Client client() const {
    Client c;
    c.transport = S().transport();
    c.timeout = 30s;
    return c;
  }
  Request get(const std::string& host, const std::string& path) const {
    Request r;
    r.url = S().url(host, path);
    return r;
  }
};

// A port on loopback where nothing listens (bound and closed again).
std::string closedPortEntry(const std::string& host) { return host + ":443:127.0.0.1:1"; }

// Range ends are inclusive, so 10-19 asks for ten bytes: the declared length is 10 and the body
// equals whole.substr(10, 10).
TEST_F(Http, RangeAnswerCarriesStatusHeadersAndDeclaredLength) {
  auto r = get(S().download, kMsixPath);
  r.headers.set("Range", "bytes=10-19");
  // Without compression the offsets and the length count the file's own bytes.
  r.headers.set("Accept-Encoding", "identity");
  auto resp = client().send(r);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 206);
  EXPECT_EQ(resp->contentLength, 10);
  std::string whole = standin::readFile(msixFile());
  // A file of 20 bytes or fewer could not show that the answer stopped at the range's end instead
  // of the file's.
  ASSERT_GT(whole.size(), 20u);
  EXPECT_EQ(resp->headers.get("content-range"), "bytes 10-19/" + std::to_string(whole.size()));
  // Header names are looked up without regard to case.
  EXPECT_EQ(resp->headers.get("CONTENT-RANGE"), resp->headers.get("Content-Range"));
  auto body = edgeclient::http::readAll(*resp->body, 1000);
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, whole.substr(10, 10));
}

TEST_F(Http, WholeBodyArrivesIntactThroughSmallReads) {
  std::string whole = standin::readFile(msixFile());
  auto resp = client().send(get(S().site, kMsixPath));
  ASSERT_TRUE(resp) << resp.error().text();
  ASSERT_EQ(resp->status, 200);
  EXPECT_EQ(resp->contentLength, static_cast<int64_t>(whole.size()));
  std::string got;
  char buf[1000];
  for (;;) {
    // A failed read and the end of the body are told apart: failure is an empty Result, the end is
    // a successful read of 0 bytes.
    auto n = resp->body->read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    ASSERT_LE(*n, sizeof buf);
    got.append(buf, *n);
    // A reader that stops for a while holds the server back instead of losing data.
    if (got.size() > 3000000 && got.size() < 3001000) std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(got.size(), whole.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print both bodies.
  EXPECT_TRUE(got == whole);
}

TEST_F(Http, CancellingTheContextEndsAStalledReadWithTheCallersError) {
  // The server sends 65536 bytes and then goes silent for 60 s, so the read after those bytes
  // blocks until something other than the server ends it.
  S().fault(R"({"host":"download","kind":"stall","after":65536,"seconds":60})");
  auto ctx = base::Context::background().withCancel();
  auto r = get(S().download, kMsixPath);
  r.ctx = ctx;
  auto resp = client().send(r);
  ASSERT_TRUE(resp) << resp.error().text();
  // Written by the canceller thread and read by the test, hence atomic; it holds the raw tick
  // count, which is turned back into a time point at the end.
  std::atomic<Clock::rep> cancelledAt{0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    // Stored before cancel(), so that the measured span includes the whole wake-up and the reader
    // can't finish before the time is set.
    cancelledAt = Clock::now().time_since_epoch().count();
    ctx.cancel(base::errCanceled());
  });
  std::string got;
  base::Result<size_t> n;
  char buf[65536];
  do {
    // The result is declared outside the loop because the checks after it need the last read's
    // error. The loop ends on a failure or on 0 bytes.
    n = resp->body->read(buf, sizeof buf);
    if (n) got.append(buf, *n);
  } while (n && *n > 0);
  auto end = Clock::now();
  // Joined before the first ASSERT that follows: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process. The thread also uses ctx and
  // cancelledAt by reference.
  canceller.join();
  ASSERT_FALSE(n);
  EXPECT_TRUE(n.error().is(base::errCanceled())) << n.error().text();
  // What arrived before the stall is still handed to the reader; the cancellation costs none of
  // it.
  EXPECT_EQ(got.size(), 65536u);
  // Woken by the cancellation itself, not by a later look at the context.
  EXPECT_LT(end - Clock::time_point(Clock::duration(cancelledAt.load())), 500ms);
}

TEST_F(Http, ADeadlineEndsARequestStillWaitingForItsAnswer) {
  S().fault(R"({"host":"site","kind":"delay","seconds":30})");
  auto r = get(S().site, kMsixPath);
  // The 400 ms deadline is far below both the client's 30 s limit and the server's 30 s delay, so
  // it is the one that ends the call, and the error has to be the context's own.
  r.ctx = base::Context::background().withTimeout(400ms);
  auto start = Clock::now();
  auto resp = client().send(r);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().is(base::Context::deadlineError())) << resp.error().text();
  // The request left: it must not be sent again elsewhere.
  EXPECT_TRUE(edgeclient::http::requestMaybeSent(resp.error()));
  // Ended by the deadline, not by the server's thirty seconds.
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(Http, AConnectionRefusedSaysNothingWasSentAndCarriesTheCurlCode) {
  Client c = client();
  // The URL keeps its host name and port; only the address dialled for it changes, to a port that
  // refuses.
  c.transport.connectTo = {closedPortEntry(S().site)};
  auto resp = c.send(get(S().site, kMsixPath));
  ASSERT_FALSE(resp);
  // The counterpart of the deadline test: here the connection never came about, so the request can
  // be tried elsewhere without reaching a server twice.
  EXPECT_FALSE(edgeclient::http::requestMaybeSent(resp.error()));
  EXPECT_EQ(resp.error().codeOf(base::kCurlError), 7);  // CURLE_COULDNT_CONNECT
}

// The headers arrive in time, so send() succeeds, and the limit that began with the request runs
// out during readAll().
TEST_F(Http, OverallTimeLimitCoversReadingTheBody) {
  S().fault(R"({"host":"site","kind":"slow","rate":20000})");
  Client c = client();
  c.timeout = 700ms;
  auto resp = c.send(get(S().site, kMsixPath));
  ASSERT_TRUE(resp) << resp.error().text();
  // At 20000 bytes a second about 14000 bytes fit into 700 ms, so the cap of 100 MiB is not what
  // stops the read.
  auto body = edgeclient::http::readAll(*resp->body, 100 << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().codeOf(base::kCurlError), 28);  // CURLE_OPERATION_TIMEDOUT
}

TEST_F(Http, ResponseHeaderTimeLimitOfTheTransport) {
  S().fault(R"({"host":"site","kind":"delay","seconds":20})");
  Client c = client();
  // Shorter than the client's 30 s and the server's 20 s delay, so this limit fires first. It has
  // its own error text, which is compared word for word.
  c.transport.responseHeaderTimeout = 300ms;
  auto start = Clock::now();
  auto resp = c.send(get(S().site, kMsixPath));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(), "timeout awaiting response headers");
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(Http, RedirectsAreHandedBackUnlessFollowingIsAsked) {
  S().fault(R"({"host":"site","kind":"redirect","status":302,"times":1})");
  // The redirect mode is left at its default, which returns the 302 as an ordinary successful
  // response with its Location for the caller to judge.
  auto resp = client().send(get(S().site, kMsixPath));
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 302);
  EXPECT_TRUE(resp->headers.get("Location").has_value());
}

TEST_F(Http, FollowsFiveHttpsRedirectsButNotASixth) {
  struct Case {
    int redirects;
    bool ok;
  };
  for (Case c : {Case{5, true}, Case{6, false}}) {
    // Clears the rule of the round before, so that its remaining redirects don't add to this
    // one's.
    S().reset();
    // The rule names no host, so the download host redirects as well, to itself. With 5, the
    // request to the site and the next four are redirected and the sixth request gets the 200;
    // with 6, the sixth request is redirected too and the client gives up.
    S().fault(R"({"kind":"redirect","status":301,"location":"https://)" + S().download + kMsixPath +
              R"(","times":)" + std::to_string(c.redirects) + "}");
    Client cl = client();
    cl.redirects = edgeclient::http::Redirects::kHttpsUpToFive;
    auto resp = cl.send(get(S().site, kMsixPath));
    if (c.ok) {
      ASSERT_TRUE(resp) << c.redirects << ": " << resp.error().text();
      EXPECT_EQ(resp->status, 200);
      // The response reports the URL that finally answered, not the one that was asked.
      EXPECT_EQ(resp->url, S().url(S().download, kMsixPath));
    } else {
      ASSERT_FALSE(resp) << c.redirects;
      // Too many redirects and a redirect to plain HTTP end with the same text, so it doesn't tell
      // a caller which rule was broken.
      EXPECT_EQ(resp.error().text(), "unsafe redirect");
    }
  }
}

// The service's log shows what each host was handed: a bearer token and a cookie go on to
// the same host after a redirect, never to another one.
TEST_F(Http, CredentialsFollowARedirectOnlyToTheSameHost) {
  struct Case {
    const char* name;
    std::string to;
    bool kept;
  };
  for (const Case& c : {Case{"another host", S().download, false}, Case{"the same host", S().site, true}}) {
    // Also empties the request log, so the two entries counted below belong to this round.
    S().reset();
    // Redirects once only: when the target is the site itself, the second request must get the
    // real answer instead of another redirect.
    S().fault(R"({"host":"site","kind":"redirect","status":302,"location":"https://)" + c.to + kMsixPath +
              R"(","times":1})");
    Client cl = client();
    cl.redirects = edgeclient::http::Redirects::kHttpsUpToFive;
    Request r = get(S().site, kMsixPath);
    r.headers.set("Authorization", "Bearer sk-redirect-probe");
    r.headers.set("Cookie", "session=redirect-probe");
    auto resp = cl.send(r);
    ASSERT_TRUE(resp) << c.name << ": " << resp.error().text();
    auto seen = S().requestsFor(kMsixPath);
    // Fatal, because both entries are indexed below.
    ASSERT_EQ(seen.size(), 2u) << c.name;
    EXPECT_EQ(seen[0].value("host", ""), S().site) << c.name;
    EXPECT_EQ(standin::Server::header(seen[0], "Authorization"), "Bearer sk-redirect-probe") << c.name;
    // Checked along with the headers, so that a missing credential can't be explained by a request
    // that went to the wrong host.
    EXPECT_EQ(seen[1].value("host", ""), c.to) << c.name;
    EXPECT_EQ(standin::Server::header(seen[1], "Authorization"), c.kept ? "Bearer sk-redirect-probe" : "") << c.name;
    EXPECT_EQ(standin::Server::header(seen[1], "Cookie"), c.kept ? "session=redirect-probe" : "") << c.name;
  }
}

// A POST answered 301, 302 or 303 goes on as a GET without a body, whether it had one or
// not; after 307 it stays a POST.
TEST_F(Http, ARedirectedPostGoesOnAsAGetUnlessThe307KeepsIt) {
  // `then` is the method expected at the redirect's target.
  struct Case {
    int status;
    bool body;
    const char* then;
  };
  for (const Case& c : {Case{303, true, "GET"}, Case{303, false, "GET"}, Case{302, false, "GET"},
                        Case{301, false, "GET"}, Case{307, true, "POST"}}) {
    const std::string name = std::to_string(c.status) + (c.body ? " with a body" : " without a body");
    S().reset();
    S().fault(R"({"host":"site","kind":"redirect","status":)" + std::to_string(c.status) +
              R"(,"location":"https://)" + S().download + kMsixPath + R"(","times":1})");
    Client cl = client();
    cl.redirects = edgeclient::http::Redirects::kHttpsUpToFive;
    Request r = get(S().site, kMsixPath);
    r.method = "POST";
    // Left unset, not empty, in the cases without a body.
    if (c.body) r.body = R"({"probe":true})";
    auto resp = cl.send(r);
    ASSERT_TRUE(resp) << name << ": " << resp.error().text();
    auto seen = S().requestsFor(kMsixPath);
    ASSERT_EQ(seen.size(), 2u) << name;
    EXPECT_EQ(seen[0].value("method", ""), "POST") << name;
    EXPECT_EQ(seen[1].value("host", ""), S().download) << name;
    EXPECT_EQ(seen[1].value("method", ""), c.then) << name;
    // r.body is dereferenced only where POST is expected, and the one such case, 307, has a body.
    // A new case that stays a POST without a body would need another expected value here.
    EXPECT_EQ(seen[1].value("body", ""), std::string(c.then) == "POST" ? *r.body : "") << name;
  }
}

TEST_F(Http, ARedirectToPlainHttpIsRefused) {
  // The very first redirect already leads to http, so the refusal comes from the scheme and not
  // from the limit of five.
  S().fault(R"({"kind":"redirect","status":302,"location":"http://)" + S().download + kMsixPath + R"("})");
  Client cl = client();
  cl.redirects = edgeclient::http::Redirects::kHttpsUpToFive;
  auto resp = cl.send(get(S().site, kMsixPath));
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().text(), "unsafe redirect");
}

TEST_F(Http, ACertificateFromAnotherAuthorityIsRefused) {
  std::string other = standin::readFile(standin::env("KCS_TEST_OTHER_CA"));
  ASSERT_FALSE(other.empty()) << "KCS_TEST_OTHER_CA names no CA file";
  Client c = client();
  // Replaces the authority the fixture's transport trusts; the server and its certificate stay the
  // same, so trust is the only thing that differs from a working request.
  c.transport.tls.caPEM = other;
  auto resp = c.send(get(S().site, kMsixPath));
  ASSERT_FALSE(resp);
  // A curl code must be present, but its value is left open.
  EXPECT_TRUE(resp.error().codeOf(base::kCurlError).has_value()) << resp.error().text();
}

TEST_F(Http, ACertificateForAnotherNameIsRefused) {
  // The stand-in's certificate does not name this host.
  auto resp = client().send(get("elsewhere.example.test", kMsixPath));
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().codeOf(base::kCurlError).has_value()) << resp.error().text();
  // The certificate is checked during the handshake, before any part of the request goes out.
  EXPECT_FALSE(edgeclient::http::requestMaybeSent(resp.error()));
}

TEST_F(Http, ATLSServerNameOtherThanTheHostIsRefusedBeforeConnecting) {
  Client c = client();
  // The URL names the site while TLS is told to expect the gateway; the mismatch must be refused
  // with nothing sent.
  c.transport.tls.serverName = S().gateway;
  auto resp = c.send(get(S().site, kMsixPath));
  ASSERT_FALSE(resp);
  EXPECT_FALSE(edgeclient::http::requestMaybeSent(resp.error()));
}

TEST_F(Http, ProxyIsOnlyWhatTheRuleSays) {
  // A proxy that does not answer: requests that use it fail to connect.
  const std::string deadProxy = "http://127.0.0.1:1";
  Client c = client();
  // A rule gets the URL and returns either an address or an error. It refers to deadProxy by
  // reference, so that string has to outlive the client's requests.
  c.transport.proxy = [&](const edgeclient::URL&) -> base::Result<std::optional<std::string>> {
    return std::optional<std::string>(deadProxy);
  };
  auto viaProxy = c.send(get(S().site, kMsixPath));
  ASSERT_FALSE(viaProxy);
  // The site itself is reachable, so a refused connection shows that the request really went to
  // the proxy.
  EXPECT_EQ(viaProxy.error().codeOf(base::kCurlError), 7);

  // curl never reads the proxy variables itself: without a rule the request goes direct.
  ASSERT_TRUE(platform::setEnv("HTTPS_PROXY", deadProxy));
  // The variables belong to the whole process and would reach later tests, which is why both are
  // unset further down. NO_PROXY is emptied so that an exemption inherited from outside can't hide
  // the proxy.
  ASSERT_TRUE(platform::setEnv("NO_PROXY", ""));
  Client direct = client();
  auto r = direct.send(get(S().site, kMsixPath));
  EXPECT_TRUE(r) << r.error().text();

  // The environment rule uses it, unless NO_PROXY exempts the host.
  Client fromEnv = client();
  fromEnv.transport.proxy = edgeclient::http::proxyFromEnvironment;
  auto viaEnv = fromEnv.send(get(S().site, kMsixPath));
  EXPECT_FALSE(viaEnv);
  // The leading dot exempts the hosts under that domain. The same client is used before and after,
  // so the rule has to look at the environment again for each request.
  ASSERT_TRUE(platform::setEnv("NO_PROXY", ".kestrune.test"));
  auto exempted = fromEnv.send(get(S().site, kMsixPath));
  EXPECT_TRUE(exempted) << exempted.error().text();
  ASSERT_TRUE(platform::unsetEnv("HTTPS_PROXY"));
  ASSERT_TRUE(platform::unsetEnv("NO_PROXY"));

  // A rule that fails stops the request before anything is sent.
  Client broken = client();
  broken.transport.proxy = [](const edgeclient::URL&) -> base::Result<std::optional<std::string>> {
    return base::fail("invalid proxy address");
  };
  auto refused = broken.send(get(S().site, kMsixPath));
  ASSERT_FALSE(refused);
  // The rule's own error reaches the caller unchanged.
  EXPECT_EQ(refused.error().text(), "invalid proxy address");
  EXPECT_FALSE(edgeclient::http::requestMaybeSent(refused.error()));
}

TEST_F(Http, AFailedConnectionTriesTheAlternativeAddressesKeepingTheName) {
  auto alt = std::make_shared<edgeclient::http::AlternativeAddresses>();
  alt->host = S().gateway;
  alt->dialPort = S().port;
  std::atomic<int> asked{0};
  alt->addresses = [&](const base::Context&) {
    ++asked;
    // The first does not answer; the second is the stand-in, whose certificate is valid
    // for the gateway name (not for this address).
    return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
  };
  Client c = client();
  // The direct attempt is refused at once, which is what makes the client ask for alternatives.
  c.transport.connectTo = {closedPortEntry(S().gateway)};
  c.transport.alternatives = alt;
  auto resp = c.send(get(S().gateway, "/v1/models"));
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 401);  // the gateway itself answered (no key given)
  // One lookup serves the whole request, though two addresses were tried.
  EXPECT_EQ(asked.load(), 1);

  // A reachable host never asks for alternatives.
  Client reachable = client();
  reachable.transport.alternatives = alt;
  auto direct = reachable.send(get(S().gateway, "/v1/models"));
  ASSERT_TRUE(direct) << direct.error().text();
  // The count runs on from the first request, so 1 means that this one added nothing.
  EXPECT_EQ(asked.load(), 1);

  // When none works, the direct attempt's error is reported.
  alt->addresses = [](const base::Context&) { return std::vector<std::string>{"127.0.0.2"}; };
  // The client holds the same object as alt, so it sees the list that was just replaced; now it
  // has only the address that does not answer.
  auto none = c.send(get(S().gateway, "/v1/models"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().codeOf(base::kCurlError), 7);
  // An address the user never asked for must not turn up in the error.
  EXPECT_EQ(none.error().text().find("127.0.0.2"), std::string::npos) << none.error().text();
}

// What a request's connection showed, for a report: where it went, each phase's time,
// the server's certificates, and the alternative address that carried it.
TEST_F(Http, ConnectionFactsSayWhereARequestWentAndWhatItsConnectionShowed) {
  auto withFacts = [&](const std::string& host, const std::string& path) {
    Request r = get(host, path);
    // Facts are recorded only into an object the request brings along. It is shared, so the test
    // can read it after send() has filled it.
    r.facts = std::make_shared<edgeclient::http::ConnectionFacts>();
    return r;
  };
  Client c = client();
  // Certificates are collected on request; without this the list is not to be counted on.
  c.transport.certificateInfo = true;
  Request direct = withFacts(S().gateway, "/v1/models");
  auto resp = c.send(direct);
  ASSERT_TRUE(resp) << resp.error().text();
  const auto& f = *direct.facts;
  EXPECT_EQ(f.address, "127.0.0.1");
  EXPECT_FALSE(f.proxied);
  EXPECT_EQ(f.alternative, "");
  // A phase's time is present only if the phase took place; compare the refused connection below,
  // where tls is missing.
  EXPECT_TRUE(f.nameLookup && f.connect && f.tls);
  ASSERT_FALSE(f.certificates.empty());
  EXPECT_NE(f.certificates[0].issuer.find("Kestrune Stand-in Root CA"), std::string::npos) << f.certificates[0].issuer;
  EXPECT_FALSE(f.certificates[0].start.empty());
  EXPECT_FALSE(f.certificates[0].expire.empty());

  // Refused: no connection and no handshake, and the failure says which kind it is.
  Client refused = client();
  refused.transport.connectTo = {closedPortEntry(S().gateway)};
  Request failed = withFacts(S().gateway, "/v1/models");
  auto none = refused.send(failed);
  ASSERT_FALSE(none);
  EXPECT_EQ(edgeclient::http::failureOf(none.error()), edgeclient::http::Failure::kConnect);
  EXPECT_FALSE(failed.facts->tls);
  EXPECT_TRUE(failed.facts->certificates.empty());

  // Carried by an alternative address: the report can name it.
  auto alt = std::make_shared<edgeclient::http::AlternativeAddresses>();
  alt->host = S().gateway;
  alt->dialPort = S().port;
  alt->addresses = [](const base::Context&) { return std::vector<std::string>{"127.0.0.1"}; };
  // The same client, still with its closed port: the direct attempt fails again and the
  // alternative has to carry the request.
  refused.transport.alternatives = alt;
  // New facts, so nothing recorded by the failed attempt can pass for a result of this one.
  Request viaAlternative = withFacts(S().gateway, "/v1/models");
  auto carried = refused.send(viaAlternative);
  ASSERT_TRUE(carried) << carried.error().text();
  EXPECT_EQ(viaAlternative.facts->alternative, "127.0.0.1");
  EXPECT_TRUE(viaAlternative.facts->tls);
}

// The bare server names the client's port in every answer.
class BareServer : public Http {
 protected:
  // Puts the file that peer() asks for under the bare server's root before a test runs.
  void SetUp() override {
    Http::SetUp();
    root_ = standin::env("KCS_TEST_BARE_ROOT");
    ASSERT_FALSE(root_.empty());
    std::filesystem::create_directories(std::filesystem::path(root_) / "docs");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the first request.
    std::ofstream(std::filesystem::path(root_) / "docs/hello.txt", std::ios::binary) << "hello";
  }
  // Sends the edge host's port 443 to the local port named by an environment variable. The URL
  // keeps the host name, so TLS still checks the certificate against it.
  Client at(const char* portVariable) const {
    Client c = client();
    c.transport.connectTo = {S().edge + ":443:127.0.0.1:" + standin::env(portVariable)};
    return c;
  }
  // Makes one request and returns the client port the server saw. Equal results from two calls
  // mean the same connection; an empty result means the request failed.
  static std::string peer(const Client& c) {
    Request r;
    r.url = "https://" + Server().edge + "/docs/hello.txt";
    auto resp = c.send(r);
    EXPECT_TRUE(resp) << resp.error().text();
    if (!resp) return {};
    // The body is read to its end because a connection can be reused only after the answer on it
    // is finished.
    auto body = edgeclient::http::readAll(*resp->body, 100);
    EXPECT_EQ(body.value_or(""), "hello");
    return resp->headers.get("X-Peer-Port").value_or("");
  }
  static standin::Server Server() { return standin::Server::get(); }
  std::string root_;
};

TEST_F(BareServer, KeepAliveReusesOneConnectionAndOffOpensOneEach) {
  Client keep = at("KCS_TEST_BARE_PORT");
  std::string first = peer(keep);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(peer(keep), first);
  EXPECT_EQ(peer(keep), first);

  Client fresh = at("KCS_TEST_BARE_PORT");
  fresh.transport.keepAlive = false;
  // The declarators run in order: the first request is complete before the second starts, so a
  // reused connection would have been possible.
  std::string a = peer(fresh), b = peer(fresh);
  EXPECT_NE(a, b);
  // Nor may the second client take over the connection the first one left idle.
  EXPECT_NE(a, first);

  // Closing the idle connections makes the next request dial anew.
  keep.transport.closeIdleConnections();
  EXPECT_NE(peer(keep), first);
}

TEST_F(BareServer, HTTP2IsOfferedOnlyWhenAllowed) {
#ifdef _WIN32
  // ntdll exports this function only under Wine, so finding it identifies Wine at run time.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
    GTEST_SKIP() << "curl's Schannel code never offers ALPN under Wine";
#endif
  // This server takes "h2" when offered and then cannot speak it.
  Client h1 = at("KCS_TEST_ALPN_PORT");
  // Limited to HTTP/1 the client must not offer "h2"; the server then answers normally and peer()
  // gets its port.
  h1.transport.versions = edgeclient::http::Versions::kHTTP1;
  EXPECT_FALSE(peer(h1).empty());

  Client h2 = at("KCS_TEST_ALPN_PORT");
  // Written out instead of calling peer(), which expects success: here the request is meant to
  // fail.
  Request r;
  r.url = "https://" + S().edge + "/docs/hello.txt";
  auto resp = h2.send(r);
  // A failed send() passes as well. The one wrong outcome is a readable "hello", which would mean
  // that the server was never offered HTTP/2.
  if (resp) {
    auto body = edgeclient::http::readAll(*resp->body, 100);
    EXPECT_FALSE(body && *body == "hello") << "HTTP/2 was not offered";
  }
}

TEST_F(Http, APostIsSentWithItsBody) {
  Request r;
  r.method = "POST";
  r.url = S().url(S().gateway, "/api/v1/tools/auth/start");
  r.headers.set("Content-Type", "application/json");
  // The scope is wrong on purpose: the error that names the scope shows that the server received
  // the body and read it.
  r.body = R"({"client_id":"codex-cli","scope":"nope"})";
  auto resp = client().send(r);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 400);
  auto body = edgeclient::http::readAll(*resp->body, 10000);
  ASSERT_TRUE(body);
  EXPECT_NE(body->find("scope must be configure"), std::string::npos) << *body;
}

}  // namespace
