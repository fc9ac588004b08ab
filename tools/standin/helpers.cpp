/*
 * Reads pieces of a request and builds the replies that answer it. The readers report bad input
 * through their result (false, an empty optional, a discarded JSON value), so a handler can test
 * it and answer with apiError. The reply builders go through jsonReply and textReply, which set
 * status, content type and body.
 */
#include "helpers.h"

#include <cstdio>
#include <ctime>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <regex>

namespace standin {

// The names come from fixed English tables, so the process locale cannot change them. 0 gives
// tm_wday 4 and tm_year 70, hence "Thu, 01 Jan 1970 00:00:00 GMT".
std::string httpDate(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string hostName(const std::string& header) {
  std::string h = header;
  // A bracketed IPv6 address holds colons of its own, so it is cut after the bracket, not at the
  // last colon; without a closing bracket the whole text is kept.
  if (!h.empty() && h.front() == '[') {
    auto close = h.find(']');
    return lower(close == std::string::npos ? h : h.substr(0, close + 1));
  }
  auto colon = h.rfind(':');
  if (colon != std::string::npos) h.resize(colon);
  return lower(h);
}

const char* statusText(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "Status";
  }
}

Reply envelope(const json& data) { return jsonReply(200, json{{"code", 0}, {"data", data}}); }

Reply apiError(int status, int code, const std::string& message) {
  return jsonReply(status, json{{"code", code}, {"message", message}});
}

Reply methodNotAllowed(const char* allow) {
  Reply r = textReply(405, "method not allowed\n");
  r.setHeader("Allow", allow);
  return r;
}

bool isGet(const httplib::Request& req) { return req.method == "GET" || req.method == "HEAD"; }

json parseBody(const httplib::Request& req) {
  return json::parse(req.body, nullptr, /*allow_exceptions=*/false);
}

bool stringMember(const json& obj, const char* key, std::string& out) {
  // The order matters: the const operator[] must not be used with a missing key. A discarded value
  // from parseBody is no object, so it fails here too. On failure out keeps its old value.
  if (!obj.is_object() || !obj.contains(key) || !obj[key].is_string()) return false;
  out = obj[key].get<std::string>();
  return true;
}

bool isBase64UrlId(const std::string& s) {
  static const std::regex pattern("^[A-Za-z0-9_-]{43}$");
  return std::regex_match(s, pattern);
}

// RFC 7636: 43 to 128 characters of the unreserved set.
bool isVerifier(const std::string& s) {
  static const std::regex pattern("^[A-Za-z0-9._~-]{43,128}$");
  return std::regex_match(s, pattern);
}

std::optional<int64_t> decimal(const std::string& s) {
  // Eighteen digits stay below 10^18, which fits int64_t, so stoll cannot overflow. Signs and
  // spaces fail the digit test; "007" gives 7.
  if (s.empty() || s.size() > 18 || !std::all_of(s.begin(), s.end(), ::isdigit)) return std::nullopt;
  return std::stoll(s);
}

std::string readFile(const std::string& path, uint64_t offset, uint64_t length) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string data(length, '\0');
  in.read(data.data(), static_cast<std::streamsize>(length));
  // gcount is what was really read: 0 when the file could not be opened, which gives an empty
  // string.
  data.resize(static_cast<size_t>(in.gcount()));
  return data;
}

}  // namespace standin
