// The client of Kestrune's tool-authorization service: its construction, the proxy rule
// of its two transports, the login headers, the JSON envelope every gateway call goes
// through, the polling wait, and the start-and-exchange procedure with a proof key that
// every sign-in flow shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/json.h"
#include "base/result.h"
#include "edgeclient/http.h"
#include "toolauth/timezone.h"

namespace toolauth {

namespace http = edgeclient::http;
using Millis = std::chrono::milliseconds;

// Texts the user sees.
inline constexpr std::string_view kRequestBuildFailed = "无法创建网关授权请求";
inline constexpr std::string_view kGatewayUnreachable = "无法连接 Kestrune 网关，请检查网络";
inline constexpr std::string_view kAnswerUnreadable = "网关授权响应无法读取";
inline constexpr std::string_view kRequestFailedFormat = "网关授权请求失败（HTTP %d）";
inline constexpr std::string_view kNoPresenter = "无法显示浏览器授权入口";
inline constexpr std::string_view kInvalidPending = "网关返回的授权地址或有效期无效";
inline constexpr std::string_view kRefused = "已拒绝授权";
inline constexpr std::string_view kInvalidToken = "网关返回的授权令牌无效";

// "授权已过期或已使用，请重新发起": one value, returned for a 401 answer and for an
// authorization whose time ran out, so callers can recognise it with Error::is.
const base::Error& errExpired();

inline constexpr std::string_view kToolsPath = "/api/v1/tools";
inline constexpr std::string_view kSiteProxyVariable = "KESTRUNE_AUTH_SITE_PROXY";
inline constexpr std::string_view kGatewayProxyVariable = "KESTRUNE_AUTH_GATEWAY_PROXY";
inline constexpr std::string_view kTimeZoneHeader = "X-Kestrune-Time-Zone";
inline constexpr std::string_view kLoginDeviceHeader = "X-Kestrune-Login-Device";
// Every call, from connecting to the last byte of the answer.
inline constexpr Millis kCallTimeLimit{22000};
// The first value of an answer must end within this many bytes.
inline constexpr size_t kAnswerLimit = 2 * 1024 * 1024;

// Request ids, access tokens: 43 characters of unpadded base64url.
bool isIdentifier(std::string_view s);
// User codes: 8 characters of the base32 alphabet.
bool isUserCode(std::string_view s);

// The answer of a successful start.
struct pending {
  std::string RequestID;      // "request_id"
  std::string UserCode;       // "user_code"
  std::string AuthorizePath;  // "authorize_path"
  int64_t ExpiresIn = 0;      // "expires_in", seconds
  int64_t Interval = 0;       // "interval", seconds
};

// Shows the user where and how to approve; returns promptly.
using Presenter = std::function<base::Status(const base::Context& ctx, const std::string& url, const std::string& code)>;

// What the phone sign-in asks the user for. The password is wiped from memory when the
// value goes.
struct Credentials {
  std::string account;
  std::string password;
  Credentials() = default;
  Credentials(std::string a, std::string p);
  Credentials(Credentials&& o) noexcept;
  Credentials& operator=(Credentials&& o) noexcept;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  ~Credentials();
};
// Asks for the account name and the password.
using CredentialsSource = std::function<base::Result<Credentials>()>;
// Tells the user which request to confirm in the App: given the authorization's context
// (whose deadline is the request's end) and the user code.
using PhoneNotice = std::function<void(const base::Context& auth, const std::string& userCode)>;
// Hands the QR content to whatever shows it: (context, content). Fails only when that has
// gone (with the context's error).
using ShowQR = std::function<base::Status(const base::Context& ctx, const std::string& content)>;

// Waits d, or less when ctx ends first (then ctx's error).
base::Status wait(const base::Context& ctx, Millis d);

// The transport for one of the two service origins: the standard environment proxy
// rule, except that the variable named here supplies the proxy for requests to origin
// itself when the user has configured no HTTPS proxy and no proxy exceptions. A value
// that is not an http or https URL with a host and without user information is ignored.
http::Transport authorizationTransport(std::string_view variable, std::string_view origin);

// The transport of every gateway call: the gateway transport over the proxy-aware one
// for GatewayOrigin, or the proxy-aware one alone when the gateway transport cannot be
// built over it.
std::shared_ptr<const http::RoundTripper> GatewayTransport();

// What a client talks to. NewClient uses standard(); tests a local server.
struct Services {
  std::string gatewayOrigin;
  std::string siteOrigin;
  std::shared_ptr<const http::RoundTripper> gateway;
  std::shared_ptr<const http::RoundTripper> site;
  std::function<std::string()> timeZone;
  static Services standard();
};

// The polling pace of a sign-in: the length of one of the service's seconds and the
// wait itself. Tests shorten the second and watch the waits.
struct Pace {
  Millis second{1000};
  std::function<base::Status(const base::Context&, Millis)> wait = toolauth::wait;
};

// What request hands back: the answer's status (0 when none came) and the error.
struct Reply {
  int status = 0;
  std::optional<base::Error> err;
  bool ok() const { return !err.has_value(); }
};

// Decodes the "data" of an envelope into the caller's result.
using DataDecoder = std::function<base::Status(const base::json::Value& data)>;

// One client per sign-in attempt. It holds nothing that changes while in use: the
// access token goes from the authorization to the key calls as a value.
struct Client {
  std::string origin;      // GatewayOrigin
  http::Client http;       // gateway calls: 22 s each, no redirects
  std::string clientID;    // "client_id"
  bool openApp = false;    // ask the page for the way back into the wizard
  std::string phoneURL;    // SiteOrigin + "/auth/cli/phone"
  http::Client phoneHTTP;  // the phone-approval call: 22 s, no redirects
  std::string loginDevice;
  std::string timeZone;
  std::string siteOrigin;  // pages the user is sent to

  Pace pace;
  // The secure random source of the proof key.
  std::function<base::Status(std::span<uint8_t>)> random;

  Client& WithLoginDevice(std::string device);
  Client& WithAppReturn();

  // Sets the time-zone and login-device headers that have a value.
  void setLoginHeaders(http::Request& req) const;

  // One enveloped gateway call: method on origin + "/api/v1/tools" + path, with a
  // bearer token when one is given and a JSON body when one is given; the envelope's
  // "data" goes to decode when the answer is 200 with "code" 0.
  Reply request(const base::Context& ctx, std::string_view method, std::string_view path, std::string_view token,
                const base::json::Value* body, const DataDecoder& decode) const;

  // Starts an authorization with a fresh proof key, shows it through present, and polls
  // the exchange until the token arrives, the user refuses, or the request expires.
  base::Result<std::string> approve(const base::Context& ctx, const Presenter& present, bool phone) const;
  // approve without phone mode.
  base::Result<std::string> Authorize(const base::Context& ctx, const Presenter& present) const;
  // The phone sign-in: asks for the credentials, starts in phone mode, hands them to the
  // site with the request, tells the user (notify, when given) and waits for the App.
  base::Result<std::string> AuthorizePhone(const base::Context& ctx, const CredentialsSource& credentials,
                                           const PhoneNotice& notify) const;
  // The App scan sign-in: starts, shows the scan address through show, and waits for the
  // confirmation in the App.
  base::Result<std::string> AuthorizeScan(const base::Context& ctx, const ShowQR& show) const;
};

Client NewClient(std::string clientID);
Client newClient(std::string clientID, const Services& services);

// Texts of the phone and scan sign-ins.
inline constexpr std::string_view kNoCredentials = "无法读取账号和密码";
inline constexpr std::string_view kEmptyCredentials = "账号或密码不能为空";
inline constexpr std::string_view kPhoneRequestInvalid = "手机授权请求编号无效";
inline constexpr std::string_view kPhoneNotPrepared = "无法准备手机授权";
inline constexpr std::string_view kSiteUnreachable = "无法连接主站，请检查网络";
inline constexpr std::string_view kPhoneAnswerUnreadable = "手机授权响应无法读取";
inline constexpr std::string_view kWrongCredentials = "账号或密码错误";
inline constexpr std::string_view kPhoneBlocked = "账号暂不能发起手机确认";
inline constexpr std::string_view kTooFrequent = "请求过于频繁，请稍后重试";
inline constexpr std::string_view kPhoneFailedFormat = "手机授权请求失败（HTTP %d）";
inline constexpr std::string_view kNoScanDisplay = "无法显示扫码登录";
inline constexpr std::string_view kScanRequestInvalid = "扫码请求无效";
// The phone-approval answer is read from at most this many bytes.
inline constexpr size_t kPhoneAnswerLimit = 4096;

// The line that tells the user which request to confirm in the App.
std::string phoneNotice(std::string_view userCode);

// The page a browser sign-in sends the user to.
std::string connectPageURL(std::string_view siteOrigin, std::string_view requestID);

}  // namespace toolauth
