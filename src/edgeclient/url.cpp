/*
 * Splits absolute URL text into its parts, and holds the escaping, path and query helpers that go
 * with it. parseURL cuts the scheme off the front, then the fragment and query off the back, and
 * divides what is left into authority and path. The path is kept both raw and decoded, so that
 * requestTarget repeats the text as it was written. The query stays raw and unchecked until
 * parseQuery is given it.
 */
#include "edgeclient/url.h"

#include <algorithm>

#include "base/strings.h"

namespace edgeclient {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only after isHex has accepted c: any other character falls through to the last line and
// gives a meaningless number.
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

base::Error urlError(std::string_view why) { return base::Error::make("invalid URL: " + std::string(why)); }

// Host names as this program meets them: DNS names and IPv4 addresses. Anything fancier
// (escapes, sub-delimiters) never names one of our hosts and is refused outright.
bool validHostChar(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

}  // namespace

std::string URL::requestTarget() const {
  std::string t = rawPath.empty() ? std::string("/") : rawPath;
  if (hasQuery) {
    t += '?';
    t += rawQuery;
  }
  return t;
}

std::string URL::origin() const { return scheme + "://" + host; }

base::Result<std::string> unescape(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: "%4" fails because i + 2 equals the size, 2.
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2]))
        return base::fail(urlError("invalid escape"));
      // "%2F" gives 2 * 16 + 15 = 47, a slash. Any byte can come out, including NUL and control
      // characters.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string escapePath(std::string_view decoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size());
  for (char ch : decoded) {
    // The shift below needs an unsigned value: byte 0xC3 indexes 12 and 3 and gives "%C3", while a
    // negative char would index outside kHex.
    auto c = static_cast<unsigned char>(ch);
    bool keep = isAlpha(ch) || isDigit(ch);
    switch (c) {
      case '-': case '_': case '.': case '~':
      // A slash stays a separator, so "a%2Fb" decoded and escaped again comes back as "a/b".
      case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
        keep = true;
        break;
      default:
        break;
    }
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Works on the text alone: "/a/./b//../c" becomes "/a/c", and a trailing slash is dropped.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // nothing
    } else if (seg == "..") {
      // A ".." cancels only a real name. Above the root it vanishes ("/../a" gives "/a"), while a
      // relative path keeps it ("../../a" stays as it is).
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

base::Result<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  // At i == q.size() one last empty piece is read; then i passes the size and the loop ends.
  while (i <= q.size()) {
    size_t j = q.find('&', i);
    if (j == std::string_view::npos) j = q.size();
    std::string_view piece = q.substr(i, j - i);
    i = j + 1;
    // Checked before decoding, so "%3B" is accepted and yields a semicolon.
    if (piece.find(';') != std::string_view::npos) return base::fail(urlError("semicolon in query"));
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view k = piece.substr(0, eq);
    // "a" and "a=" both give an empty value; only the first "=" splits, so "a=b=c" has the value
    // "b=c".
    std::string_view v = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    // Decoding after the split keeps "%26" inside its value: "a=1%262" gives "1&2". Pairs keep
    // their order and duplicates.
    auto key = TRY(unescape(k, true));
    auto value = TRY(unescape(v, true));
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

base::Result<URL> parseURL(std::string_view text) {
  // Looks at the raw text only; an escaped control character such as "%0A" still reaches the
  // decoded path.
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return base::fail(urlError("control character"));
  }
  URL u;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
    return base::fail(urlError("missing scheme"));
  for (size_t i = 0; i < colon; ++i) {
    char c = text[i];
    if (!(isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.')) return base::fail(urlError("missing scheme"));
  }
  u.scheme = base::lowerASCII(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    u.hasFragment = true;
    u.fragment.assign(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.hasQuery = true;
    u.rawQuery.assign(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with("//")) return base::fail(urlError("not an absolute URL"));
  rest = rest.substr(2);
  size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  // The last "@" ends the user part, so "a@b@h" names host "h". Only the presence of a user is
  // kept.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    u.hasUser = true;
    authority = authority.substr(at + 1);
  }
  u.host.assign(authority);
  std::string_view hostPart = authority;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return base::fail(urlError("missing ']' in host"));
    // Only the characters are checked here, not whether they form an address.
    std::string_view inner = authority.substr(1, close - 1);
    if (inner.empty()) return base::fail(urlError("empty IPv6 address"));
    for (char c : inner)
      if (!(isHex(c) || c == ':' || c == '.')) return base::fail(urlError("invalid IPv6 address"));
    u.hostname.assign(inner);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return base::fail(urlError("invalid port"));
      u.hasPort = true;
      u.port.assign(after.substr(1));
    }
  } else {
    // With "a:b:1" the host part is "a:b", which the character check then refuses.
    size_t pc = authority.rfind(':');
    if (pc != std::string_view::npos) {
      u.hasPort = true;
      u.port.assign(authority.substr(pc + 1));
      hostPart = authority.substr(0, pc);
    }
    if (hostPart.empty()) return base::fail(urlError("missing host"));
    for (char c : hostPart)
      if (!validHostChar(c)) return base::fail(urlError("invalid character in host"));
    u.hostname.assign(hostPart);
  }
  // An empty port passes ("h:" sets hasPort with no digits), and the number's range is not
  // checked.
  for (char c : u.port)
    if (!isDigit(c)) return base::fail(urlError("invalid port"));

  u.rawPath.assign(path);
  u.path = TRY(unescape(path, false));
  return u;
}

}  // namespace edgeclient
