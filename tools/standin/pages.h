// The site's small HTML pages: entering the one-time code in the browser, and approving a
// login the way the Kestrune App does after scanning the QR code. Plain forms without
// script, so that a person and a headless browser can use them alike.
#pragma once

#include <string>

namespace standin {

std::string htmlEscape(const std::string& text);

// The browser page for a waiting request: code field, approve and refuse buttons.
// `notice` (may be empty) is shown above the form, e.g. after a wrong code.
std::string connectPage(const std::string& requestId, const std::string& notice);

// What the App shows after scanning: the request and two buttons.
std::string scanPage(const std::string& requestId, const std::string& clientId);

// Outcome of a page action. `state` is a machine-readable word ("approved", "refused",
// "expired", "decided", "unknown") carried in data-state for scripts and headless browsers.
std::string resultPage(const std::string& state, const std::string& message, bool offerReturn);

std::string homePage(const std::string& siteOrigin);

}  // namespace standin
