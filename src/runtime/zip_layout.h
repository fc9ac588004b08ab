// Where the entries of a ZIP archive lie in the file.
//
// A ZIP archive can name many entries whose data are the same bytes (an "overlapping"
// ZIP bomb): a few megabytes then unpack to any number of full-size files. libarchive
// reads such entries one after another without noticing. This reads the layout the way
// libarchive's seeking reader finds it (the last end-of-directory record in the final
// 16 KiB, the directory, each local header) and refuses any two entries that share a byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/file.h"

namespace setup {

struct ZipExtent {
  std::string name;          // as the directory gives it, raw bytes
  int64_t header = 0;        // the local header
  int64_t data = 0;          // the first byte of the stored data
  int64_t compressed = 0;    // stored bytes
  int64_t uncompressed = 0;  // size once unpacked, as the directory declares it
};

// The entries in file order. Fails with "Windows CLI package entries overlap" when two
// entries share bytes (or one reaches into the directory), and with "Windows CLI package
// directory is damaged" when the records cannot be read.
base::Result<std::vector<ZipExtent>> zipLayout(platform::File& file);

}  // namespace setup
