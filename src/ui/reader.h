// A buffered reader over a terminal file, for line input when the input is not a console.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/terminal.h"

namespace ui {

class BufferedReader {
 public:
  BufferedReader() = default;
  BufferedReader(std::shared_ptr<platform::TermFile> file, size_t size)
      : file_(std::move(file)), buf_(size) {}

  // Reads up to and including the next "\n". At end of input returns whatever was
  // read (possibly empty) and sets eof.
  base::Result<std::string> readLine(bool& eof);

  bool valid() const { return file_ != nullptr; }
  // How many bytes one read from the file may bring.
  size_t bufferSize() const { return buf_.size(); }

 private:
  std::shared_ptr<platform::TermFile> file_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
};

}  // namespace ui
