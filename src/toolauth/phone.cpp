// The two sign-ins that end in the Kestrune App: account and password handed to the site
// and confirmed on the phone, and the QR code scanned with the App. Both run the same
// start-and-exchange procedure as the browser sign-in; only the presenter differs.
#include <sodium.h>

#include "edgeclient/url.h"
#include "toolauth/auth.h"

namespace toolauth {
namespace {

namespace json = base::json;


void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// The request id of the page a sign-in would send the user to; empty when the address is
// not such a page or the id is not one.
std::string requestIDOf(const std::string& siteOrigin, const std::string& pageURL) {
  const std::string prefix = siteOrigin + "/tool-connect?request=";
  std::string id = pageURL.starts_with(prefix) ? pageURL.substr(prefix.size()) : pageURL;
  return isIdentifier(id) ? id : std::string();
}

std::string phoneFailed(int status) {
  std::string text(kPhoneFailedFormat);
  text.replace(text.find("%d"), 2, std::to_string(status));
  return text;
}

// The 201 answer: an object whose "expires_in" is at least one second. Only checked.
bool validPhoneAnswer(const std::string& text) {
  auto v = json::parseFirst(text, kPhoneAnswerLimit);
  if (!v || !v->is_object()) return false;
  int64_t expires = 0;
  if (!json::read(*v, "expires_in", expires)) return false;
  return expires >= 1;
}

}  // namespace

// The password is copied and the source wiped, never moved: a moved-from short string
// keeps its characters in its own storage.
Credentials::Credentials(std::string a, std::string p) : account(std::move(a)), password(p) { wipe(p); }

Credentials::Credentials(Credentials&& o) noexcept : account(std::move(o.account)), password(o.password) {
  wipe(o.password);
}

Credentials& Credentials::operator=(Credentials&& o) noexcept {
  if (this != &o) {
    wipe(password);
    account = std::move(o.account);
    password = o.password;
    wipe(o.password);
  }
  return *this;
}

Credentials::~Credentials() { wipe(password); }

std::string phoneNotice(std::string_view userCode) {
  return "请打开 Kestrune App「首页 → 待确认登录」，选择请求编号 " + std::string(userCode) + " 并确认。\n";
}

base::Result<std::string> Client::AuthorizePhone(const base::Context& ctx, const CredentialsSource& credentials,
                                                 const PhoneNotice& notify) const {
  if (!credentials) return base::fail(base::Error::make(kNoCredentials));
  auto given = credentials();
  if (!given) return base::fail(given.error());
  Credentials creds = std::move(*given);
  if (creds.account.empty() || creds.password.empty()) return base::fail(base::Error::make(kEmptyCredentials));

  Presenter present = [&](const base::Context& auth, const std::string& url, const std::string& code) -> base::Status {
    const std::string id = requestIDOf(siteOrigin, url);
    if (id.empty()) return base::fail(base::Error::make(kPhoneRequestInvalid));

    http::Request req;
    {
      json::Value body = json::Value::object();
      body["id"] = id;
      body["user_code"] = code;
      body["account"] = creds.account;
      body["password"] = creds.password;
      wipe(creds.password);
      // Written into room made beforehand (every character escaped at worst): a text
      // that grew would leave the password behind in each buffer it outgrew.
      std::string encoded;
      size_t room = 2;
      for (const auto& [name, value] : body.items()) room += 6 * (name.size() + value.get_ref<const std::string&>().size()) + 8;
      encoded.reserve(room);
      bool ok = true;
      try {
        nlohmann::detail::serializer<json::Value> out(nlohmann::detail::output_adapter<char>(encoded), ' ');
        out.dump(body, false, false, 0);
      } catch (const nlohmann::json::exception&) {
        ok = false;
      }
      // The password now lives only in the encoded body, which goes once, to the site.
      wipe(body["password"].get_ref<std::string&>());
      if (!ok) return base::fail(base::Error::make(kPhoneNotPrepared));
      req.body = std::move(encoded);
    }
    struct WipeBody {
      http::Request& r;
      ~WipeBody() {
        if (r.body) wipe(*r.body);
      }
    } wipeBody{req};

    req.method = "POST";
    req.url = phoneURL;
    req.ctx = auth;
    if (!edgeclient::parseURL(req.url)) return base::fail(base::Error::make(kPhoneNotPrepared));
    req.headers.set("Content-Type", "application/json");
    setLoginHeaders(req);

    auto resp = phoneHTTP.send(req);
    if (!resp) {
      // The user's own cancellation is not a network failure.
      if (ctx.done()) return base::fail(ctx.err().value_or(base::Context::canceledError()));
      return base::fail(base::Error::make(kSiteUnreachable));
    }
    const int status = resp->status;
    switch (status) {
      case 201: {
        auto text = http::readAll(*resp->body, kPhoneAnswerLimit);
        resp->close();
        if (!text || !validPhoneAnswer(*text)) return base::fail(base::Error::make(kPhoneAnswerUnreadable));
        if (notify) notify(auth, code);
        return {};
      }
      case 401:
        return base::fail(base::Error::make(kWrongCredentials));
      case 403:
        return base::fail(base::Error::make(kPhoneBlocked));
      case 409:
      case 410:
        return base::fail(errExpired());
      case 429:
        return base::fail(base::Error::make(kTooFrequent));
      default:
        return base::fail(phoneFailed(status));
    }
  };
  return approve(ctx, present, true);
}

base::Result<std::string> Client::AuthorizeScan(const base::Context& ctx, const ShowQR& show) const {
  if (!show) return base::fail(base::Error::make(kNoScanDisplay));
  Presenter present = [&](const base::Context& auth, const std::string& url, const std::string&) -> base::Status {
    const std::string id = requestIDOf(siteOrigin, url);
    if (id.empty()) return base::fail(base::Error::make(kScanRequestInvalid));
    return show(auth, siteOrigin + "/auth/qr/tool/" + id);
  };
  return approve(ctx, present, false);
}

}  // namespace toolauth
