/*
 * Cuts a file's bytes into lines, keeping what was read past a newline for the next call.
 */
#include "ui/reader.h"

namespace ui {

base::Result<std::string> BufferedReader::readLine(bool& eof) {
  eof = false;
  std::string out;
  if (!file_) {
    eof = true;
    return out;
  }
  for (;;) {
    while (pos_ < len_) {
      char c = buf_[pos_++];
      out += c;
      if (c == '\n') return out;
    }
    // The buffer is used up here, so refilling it overwrites no unread bytes.
    auto n = file_->read(buf_.data(), buf_.size());
    if (!n) return base::fail(n.error());
    if (*n == 0) {
      eof = true;
      return out;
    }
    pos_ = 0;
    len_ = *n;
  }
}

}  // namespace ui
