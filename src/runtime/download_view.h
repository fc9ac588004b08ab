// How a download looks on the terminal: the package panel, the spinner while routes are
// measured, the progress bar and the status lines that later lines overwrite in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <optional>
#include <string_view>

#include "ui/ui.h"

namespace setup {

// The spinner frame for a count.
std::string downloadProbeFrame(int count);

// One status line. On a terminal it replaces whatever the current line held and a line end
// follows only when endLine is set; on any other output every call is a line of its own.
void downloadLine(const ui::UI& w, std::string_view text, std::string_view style, bool endLine);

// The progress line: bar, percent, speed, and on wide terminals the megabytes. The speed
// counts the bytes fetched in elapsed (all of done unless told otherwise: a resumed
// download already held the rest).
void downloadProgress(const ui::UI& w, int64_t done, int64_t total, std::chrono::nanoseconds elapsed,
                      std::optional<int64_t> fetched = std::nullopt);

// The package panel shown once before downloading.
void downloadPanel(const ui::UI& w, int64_t size);

}  // namespace setup
