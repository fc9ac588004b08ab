/*
 * Builds whole HTML documents as strings. Each page function assembles its content, passes the
 * values it is given through htmlEscape, and hands the result to frame, which adds the head, the
 * styles and the closing tags. The two forms post a decision, "approve" or "refuse", and
 * resultPage renders an outcome.
 */
#include "pages.h"

namespace standin {

namespace {

// Only title is escaped here; content goes in as markup, so callers must escape the values they
// put in it. The uppercase style changes just what the input shows: a code typed as "ab" is still
// posted as "ab".
std::string frame(const std::string& title, const std::string& content) {
  return "<!doctype html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + htmlEscape(title) + "</title>"
         "<style>body{font-family:sans-serif;max-width:32rem;margin:3rem auto;padding:0 1rem}"
         "input{font-size:1.4rem;letter-spacing:.2rem;width:12rem;text-transform:uppercase}"
         "button{font-size:1rem;margin:.5rem .5rem 0 0;padding:.4rem 1.2rem}"
         ".notice{color:#b00}</style></head><body>\n" +
         content + "</body></html>\n";
}

}  // namespace

// One pass over the input, so the ampersand of an inserted entity is not escaped a second time.
// Quotes are replaced too because the pages also put values inside quoted attributes.
std::string htmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string connectPage(const std::string& requestId, const std::string& notice) {
  std::string content =
      "<h1>授权 Codex 配置工具</h1>\n"
      "<p>请输入配置工具窗口中显示的 8 位验证码，确认由本账号授权。</p>\n";
  if (!notice.empty())
    content += "<p class=\"notice\" id=\"notice\">" + htmlEscape(notice) + "</p>\n";
  // The hidden field carries the request id back with the code. Both buttons share the name
  // decision, and a browser sends only the one pressed; Enter in the code field counts as the
  // first, approve.
  content +=
      "<form method=\"post\" action=\"/tool-connect\">\n"
      "<input type=\"hidden\" name=\"request\" value=\"" + htmlEscape(requestId) + "\">\n"
      "<label>验证码 <input id=\"user_code\" name=\"user_code\" autocomplete=\"off\" "
      "maxlength=\"16\" autofocus></label><br>\n"
      "<button id=\"approve\" name=\"decision\" value=\"approve\" type=\"submit\">授权</button>"
      "<button id=\"refuse\" name=\"decision\" value=\"refuse\" type=\"submit\">拒绝</button>\n"
      "</form>\n";
  return frame("授权 Codex 配置工具 · Kestrune", content);
}

std::string scanPage(const std::string& requestId, const std::string& clientId) {
  // Here the id travels in the form's path, not in a hidden field as in connectPage, so the route
  // that takes the post must read it from there.
  std::string content =
      "<h1>确认登录</h1>\n"
      "<p>电脑上的 Codex 配置工具（" + htmlEscape(clientId) + "）请求登录你的 Kestrune 账号。</p>\n"
      "<form method=\"post\" action=\"/auth/qr/tool/" + htmlEscape(requestId) + "\">\n"
      "<button id=\"approve\" name=\"decision\" value=\"approve\" type=\"submit\">确认登录</button>"
      "<button id=\"refuse\" name=\"decision\" value=\"refuse\" type=\"submit\">拒绝</button>\n"
      "</form>\n";
  return frame("确认登录 · Kestrune App", content);
}

std::string resultPage(const std::string& state, const std::string& message, bool offerReturn) {
  std::string content = "<h1 id=\"result\" data-state=\"" + htmlEscape(state) + "\">" +
                        htmlEscape(message) + "</h1>\n";
  if (offerReturn)
    content += "<p><a id=\"return\" href=\"kestrune-codex-setup://return\">返回 Codex 配置工具</a></p>\n";
  return frame("Kestrune", content);
}

std::string homePage(const std::string& siteOrigin) {
  return frame("Kestrune",
               "<h1>Kestrune</h1>\n<p>" + htmlEscape(siteOrigin) +
                   " · <a href=\"/docs/downloads/installers/codex-runtime/channel/stable.json\">"
                   "stable.json</a></p>\n");
}

}  // namespace standin
