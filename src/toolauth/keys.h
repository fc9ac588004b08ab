// The account's API keys: the key rows of the gateway's list, the two key calls in the
// shape of the enveloped call that carries them, and the paged chooser that lets the user
// pick one, as a menu or as a numbered list.
//
// The chooser never talks to the network itself: it asks a page source for each page and
// a key source for the chosen key's secret, so that it can run over the authorization
// client or over anything else that answers in the same shape.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/terminal.h"
#include "ui/reader.h"

namespace toolauth {

// Texts the user sees.
inline constexpr std::string_view kListArgumentsInvalid = "列表授权或页码无效";
inline constexpr std::string_view kPagingInvalid = "网关返回的密钥分页无效";
inline constexpr std::string_view kKeyArgumentsInvalid = "所选 API Key 或列表授权无效";
inline constexpr std::string_view kNoKeyReturned = "网关未返回 API Key";
inline constexpr std::string_view kNoKeys = "账号下没有 API Key，请在网关创建后重试";
inline constexpr std::string_view kNoUsableKeys = "当前账号没有可用的 API Key";
inline constexpr std::string_view kChoiceUnreadable = "无法读取密钥选择，授权已取消";
inline constexpr std::string_view kChoiceCanceled = "已取消授权";
inline constexpr std::string_view kPickSelectable = "请选择当前页上标记为可选的 API Key。";

// The gateway always lists this many keys a page.
inline constexpr int64_t kKeyPageSize = 20;
// A typed answer must fit this many bytes, line break included.
inline constexpr size_t kChoiceLineLimit = 128;

// One row of the key list. Member names match without regard to case.
struct Key {
  std::string ID;        // "id": usable only as the decimal form of a positive integer
  std::string Name;      // "name"
  std::string Preview;   // "preview"
  std::string Group;     // "group"
  std::string Platform;  // "platform": the upstream platform; the wizard wants "openai"
  std::string Status;    // "status": carried, neither shown nor used
  bool Selectable = false;  // "selectable": whether the service lets the tool use it
};

// One page of the list: its keys and the number of pages (at least 1).
struct KeyPage {
  std::vector<Key> items;
  int64_t pages = 0;
};

// Whether k may be chosen: the service allows it, and it belongs to platform (any
// platform when the filter is empty).
bool selectable(const Key& k, std::string_view platform);

// Service text made safe to show: everything that is not printable goes (control and
// format characters, escape sequences' introducers, line breaks, tabs, every space but
// the ASCII one), and bytes that are not UTF-8 become U+FFFD.
std::string terminalText(std::string_view s);

// --- the two gateway calls ---------------------------------------------------------------

// Decodes the "data" of an enveloped answer into the caller's result.
using DataDecoder = std::function<base::Status(const base::json::Value& data)>;
// One enveloped gateway call with the access token as bearer token and no body: the
// authorization client's request, bound to a context and a token. Its error is
// returned as it is.
using GatewayCall = std::function<base::Status(std::string_view method, std::string_view path, const DataDecoder& decode)>;

// "data" of the list call: "items" (key rows), "page" and "pages".
struct ListAnswer {
  std::vector<Key> items;
  int64_t page = 0;
  int64_t pages = 0;
};
base::Status decodeListAnswer(const base::json::Value& data, ListAnswer& out);
// "data" of the use call: "key".
base::Status decodeUseAnswer(const base::json::Value& data, std::string& key);

// "/keys?page=N&page_size=20".
std::string keyListPath(int64_t page);
// "/keys/" + id + "/use".
std::string keyUsePath(std::string_view id);

// Whether id is the canonical decimal text of an integer from 1 to 2^63-1: digits only,
// no sign, no leading zero, so that it names exactly one key and reads back the same.
bool canonicalKeyID(std::string_view id);

// One page of the account's keys. tokenValid: whether the access token has the form of
// an identifier (the caller knows that pattern).
base::Result<KeyPage> listKeys(const GatewayCall& call, bool tokenValid, int64_t page);
// The secret of the key with this id.
base::Result<std::string> useKey(const GatewayCall& call, bool tokenValid, std::string_view id);

// --- choosing a key ------------------------------------------------------------------------

// Shows labels and returns the value of the chosen one (values has the same length); a
// menu that the user leaves returns errCanceled.
using Chooser = std::function<base::Result<std::string>(std::string_view title, const std::vector<std::string>& labels,
                                                        const std::vector<std::string>& values, std::string_view def)>;
// A page of keys, by page number from 1 (listKeys bound to a client and a token).
using PageSource = std::function<base::Result<KeyPage>(int64_t page)>;
// The secret of a key, by id (useKey bound to a client and a token).
using KeySource = std::function<base::Result<std::string>(const std::string& id)>;

// Lets the user pick one of the keys selectable for platform and returns its secret.
// With a chooser each page is a menu; without one the page is written to out as a
// numbered list and the answer read from in. Every page is fetched anew each time it is
// shown. Errors of the sources and of the chooser are returned unchanged.
base::Result<std::string> selectApprovedKey(ui::BufferedReader& in, platform::TermFile* out, std::string_view platform,
                                            const Chooser& chooser, const PageSource& list, const KeySource& use);

}  // namespace toolauth
