// Small pieces every part of the stand-in service uses: request parsing, the gateway's
// error envelope and status texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>

#include "reply.h"

namespace standin {

// Where the tool-authorization API lives on the gateway.
constexpr const char* kToolsPrefix = "/api/v1/tools";
// Where installers (and the channel document among them) live on the site and download hosts.
constexpr const char* kInstallerPrefix = "/docs/downloads/installers/";

int64_t unixNow();
// An HTTP date (IMF-fixdate, as Last-Modified carries it) of a Unix time.
std::string httpDate(int64_t unixSeconds);
std::string lower(std::string s);

// The host of a Host header, without port, in lower case ("[::1]:443" gives "[::1]").
std::string hostName(const std::string& header);

const char* statusText(int status);

// The gateway's envelope: {"code":0,"data":…} for success, {"code":N,"message":…} else.
Reply envelope(const json& data);
Reply apiError(int status, int code, const std::string& message);
Reply methodNotAllowed(const char* allow);

bool isGet(const httplib::Request& req);
// The body as JSON; a discarded value when it is not JSON.
json parseBody(const httplib::Request& req);
bool stringMember(const json& obj, const char* key, std::string& out);

bool isBase64UrlId(const std::string& s);  // 43 base64url characters
bool isVerifier(const std::string& s);     // a PKCE code verifier

// A decimal number of at most 18 digits, or nothing.
std::optional<int64_t> decimal(const std::string& s);

// [offset, offset + length) of a file; shorter when the file is.
std::string readFile(const std::string& path, uint64_t offset, uint64_t length);

}  // namespace standin
