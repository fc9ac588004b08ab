// What the files of the HTTP layer share: an owner type for each kind of libcurl handle,
// the connection cache, and the small helpers more than one of them needs. Only the
// layer's own files (http.cpp, http_proxy.cpp, http_transfer.cpp) include this; the rest
// of the program sees http.h alone.
#pragma once

#include <curl/curl.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/handle.h"
#include "base/result.h"
#include "edgeclient/http.h"

namespace edgeclient::http {

namespace curl {

// --- handles -------------------------------------------------------------------------

struct EasyTraits {
  using type = CURL*;
  static type invalid() { return nullptr; }
  static void close(type h) { curl_easy_cleanup(h); }
};
struct MultiTraits {
  using type = CURLM*;
  static type invalid() { return nullptr; }
  static void close(type h) { curl_multi_cleanup(h); }
};
struct URLHandleTraits {
  using type = CURLU*;
  static type invalid() { return nullptr; }
  static void close(type h) { curl_url_cleanup(h); }
};
struct TextTraits {  // text curl hands out (curl_url_get and the like)
  using type = char*;
  static type invalid() { return nullptr; }
  static void close(type h) { curl_free(h); }
};
struct ListTraits {
  using type = curl_slist*;
  static type invalid() { return nullptr; }
  static void close(type h) {
    // Header lines may hold a key; nothing of them stays behind in freed memory.
    for (curl_slist* n = h; n != nullptr; n = n->next) sodium_memzero(n->data, std::strlen(n->data));
    curl_slist_free_all(h);
  }
};

using Easy = base::UniqueHandle<EasyTraits>;
using Multi = base::UniqueHandle<MultiTraits>;
using URLHandle = base::UniqueHandle<URLHandleTraits>;
using Text = base::UniqueHandle<TextTraits>;
using List = base::UniqueHandle<ListTraits>;

// Adds a copy of s to the list; false when there was no memory for it.
inline bool append(List& list, const std::string& s) {
  curl_slist* head = curl_slist_append(list.get(), s.c_str());
  if (head == nullptr) return false;
  if (!list) list.reset(head);  // the first line: from now on the list's head
  return true;
}

// --- helpers -------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

inline void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

inline std::string trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

inline base::Error sentError(const base::Error& cause, bool sent) {
  return base::Error::wrapCode("%w", cause, sent ? 1 : 0, kRequestSent);
}

inline base::Error curlError(CURLcode code, const char* detail) {
  std::string text = detail != nullptr && detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code);
  return base::Error::withCode(std::move(text), static_cast<int>(code), base::kCurlError);
}

}  // namespace curl

// --- connection cache ----------------------------------------------------------------
//
// A curl multi handle keeps the connections of the transfers it ran. One transfer drives
// one multi handle on its own thread; when it ends, the handle (and the connections it
// keeps) goes back here for the next request. Concurrent requests take different handles,
// so no curl state is ever used by two threads at once.
class ConnectionCache {
 public:
  // An idle handle, or a new one (invalid when curl has no memory for it).
  curl::Multi take();
  // Keeps m for the next request when keep is set and there is room; closes it otherwise.
  void give(curl::Multi m, bool keep);
  void closeIdle();

 private:
  std::mutex mu_;
  std::vector<curl::Multi> idle_;
};

}  // namespace edgeclient::http
