// Drawing on the terminal: the QR code of the App scan login.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace toolauth {

// Rows of modules, true for a dark one, quiet zone included.
using ModuleMatrix = std::vector<std::vector<bool>>;

// Light modules around the symbol on every side, as scanners expect them.
inline constexpr int kQuietZone = 4;

// The QR code (ISO/IEC 18004) of content: error correction level L, the smallest
// version that holds it, the mask chosen by the standard's penalty rules, and the quiet
// zone as part of the matrix. Fails with "无法生成登录二维码" when content does not fit.
base::Result<ModuleMatrix> encodeQR(std::string_view content);

// The text that draws modules on a terminal: two module rows per line in half blocks,
// black on bright white, one column per module. A missing lower row at the end is light.
std::string scanFrame(const ModuleMatrix& modules);

}  // namespace toolauth
