// One HTTP answer of the stand-in and the way its bytes travel. Every answer, healthy or
// faulty, is written by send(), so a fault can shape any of them the same way.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace standin {

using json = nlohmann::json;

struct Reply {
  int status = 200;
  std::string contentType;  // empty: no Content-Type header
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Type/-Length
  std::string body;
  // When set, the body is this file's bytes [fileOffset, fileOffset + fileLength).
  std::string filePath;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;

  bool fromFile() const { return !filePath.empty(); }
  uint64_t length() const { return fromFile() ? fileLength : body.size(); }
  void setHeader(const std::string& name, const std::string& value);
};

// How the body leaves the server. The announced Content-Length is always the reply's
// length; these settings make the actual transfer differ from it.
struct Delivery {
  std::optional<uint64_t> stallAfter;  // go silent after this many body bytes
  double stallSeconds = 300;           // for this long (or until the server stops)
  std::optional<uint64_t> closeAfter;  // drop the connection after this many body bytes
  uint64_t rate = 0;                   // bytes per second; 0 = as fast as possible
  uint64_t extra = 0;                  // bytes sent beyond the announced length

  bool plain() const { return !stallAfter && !closeAfter && rate == 0 && extra == 0; }
};

// JSON text that never throws on invalid UTF-8 coming from a client.
std::string dumpJson(const json& value, int indent = -1);

Reply jsonReply(int status, const json& value);
Reply textReply(int status, std::string text);
Reply htmlReply(int status, std::string html);

// sent, when given, counts the body bytes as they leave.
void send(httplib::Response& res, const Reply& reply, const Delivery& delivery,
          const std::atomic<bool>& stopping, std::shared_ptr<std::atomic<uint64_t>> sent = nullptr);

}  // namespace standin
