// Small files that several copies of the tool may create at the same time: status
// without following links, reading a bounded head, exclusive creation under a fresh
// name, and a rename that never replaces what is already there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace platform {

// At most limit bytes from the start of the file at path. The file is opened without
// following a link and without letting anyone write it meanwhile: while another process
// holds it open for writing, this fails with a sharing violation.
base::Result<std::string> readFileHead(std::string_view path, size_t limit);

// A file this process has just created and alone holds open for writing.
class ExclusiveFile {
 public:
  virtual ~ExclusiveFile() = default;
  virtual const std::string& path() const = 0;
  virtual base::Status write(std::string_view data) = 0;
  // Closes the file; a failure may mean that data written before was lost. Closing
  // again does nothing.
  virtual base::Status close() = 0;
};

// Creates a file in dir named prefix + a random suffix that did not exist before (an
// existing name is never opened), readable and writable by the owner only where the
// system has modes, and open to nobody else until it is closed.
base::Result<std::unique_ptr<ExclusiveFile>> createUniqueFile(std::string_view dir, std::string_view prefix);

// How long a rename or replace keeps trying while another process holds a file: scanners
// and indexers open new files for a moment all day long.
inline constexpr std::chrono::milliseconds kBusyRetryLimit{10000};
struct BusyRetry {
  base::Context ctx = base::Context::background();  // ends the waiting early
  std::chrono::milliseconds limit = kBusyRetryLimit;
};

// Runs op, and again after a short pause while it fails because another process holds
// the file (a sharing or lock violation, or access denied while the file is being
// scanned), until retry.limit has passed; then op's last error. Ends with the context's
// error when the context ends first.
base::Status retryWhileBusy(const BusyRetry& retry, const std::function<base::Status()>& op);

// Renames from to to within one volume; fails when anything already has the name to,
// which is left as it was. Waits while a file is busy (retryWhileBusy).
base::Status moveNoReplace(std::string_view from, std::string_view to, const BusyRetry& retry = {});

// Removes the file at path (not a directory).
base::Status removeFile(std::string_view path);

// A missing file, a name already taken and a file another process holds are told apart
// by the error kinds base::kNotFound, base::kNameTaken and base::kBusy.

}  // namespace platform
