#include "base/winpath.h"

#include <vector>

namespace base::winpath {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the volume name: "C:" or "\\server\share".
size_t volumeLength(std::string_view p) {
  if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return 2;
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
    // \\server\share
    size_t i = 2;
    while (i < p.size() && !isSep(p[i])) ++i;
    if (i == 2 || i >= p.size()) return 0;
    ++i;
    size_t share = i;
    while (i < p.size() && !isSep(p[i])) ++i;
    if (i == share) return 0;
    return i;
  }
  return 0;
}

}  // namespace

bool isAbs(std::string_view p) {
  // A network path counts only when it names both a server and a share: "\\server"
  // alone, or two bare separators, lead nowhere.
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) return volumeLength(p) > 0;
  return p.size() >= 3 && isLetter(p[0]) && p[1] == ':' && isSep(p[2]);
}

std::string volume(std::string_view p) {
  if (!isAbs(p)) return {};
  std::string out(p.substr(0, volumeLength(p)));
  for (char& c : out)
    if (c == '/') c = '\\';
  if (out[1] == ':' && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

std::string clean(std::string_view p) {
  size_t vol = volumeLength(p);
  std::string volume(p.substr(0, vol));
  for (char& c : volume)
    if (c == '/') c = '\\';
  std::string_view rest = p.substr(vol);
  bool rooted = !rest.empty() && isSep(rest[0]);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !isSep(rest[i])) ++i;
    std::string_view part = rest.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = volume;
  if (rooted) out += '\\';
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '\\';
    out += parts[k];
  }
  if (out.empty()) return ".";
  // A relative path whose first element holds a colon would read as a drive ("a:\x") or a
  // drive-relative path ("e:.") once cleaned; ".\\" in front keeps it relative, and keeps
  // cleaning the result a no-op.
  if (volume.empty() && !rooted && out.substr(0, out.find('\\')).find(':') != std::string::npos)
    out.insert(0, ".\\");
  return out;
}

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out.empty() ? std::string() : clean(out);
}

std::string parent(std::string_view p) {
  size_t end = p.find_last_not_of("\\/");
  if (end == std::string_view::npos) return p.empty() ? "." : std::string(p.substr(0, 1));
  size_t sep = p.find_last_of("\\/", end);
  if (sep == std::string_view::npos) return ".";
  size_t keep = p.find_last_not_of("\\/", sep);
  if (keep == std::string_view::npos) return std::string(p.substr(0, 1));  // "/x" → "/"
  if (keep == 1 && p[1] == ':') return std::string(p.substr(0, 3));      // "C:\x" → "C:\"
  return std::string(p.substr(0, keep + 1));
}

}  // namespace base::winpath
