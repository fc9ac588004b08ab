#include "toolauth/qr_code.h"

#include <qrcodegen/qrcodegen.hpp>

#include <cstdint>
#include <exception>

namespace toolauth {

base::Result<ModuleMatrix> encodeQR(std::string_view content) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    // makeSegments reads a C string; text with a zero byte in it goes in byte mode whole.
    std::vector<QrSegment> segs;
    if (content.find('\0') == std::string_view::npos) {
      segs = QrSegment::makeSegments(std::string(content).c_str());
    } else {
      segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(content.begin(), content.end())));
    }
    // boostEcl off: the library would otherwise raise the level whenever the chosen
    // version has room, and the code must stay at level L. Mask -1 lets the penalty
    // rules pick.
    QrCode qr = QrCode::encodeSegments(segs, QrCode::Ecc::LOW, QrCode::MIN_VERSION, QrCode::MAX_VERSION, -1,
                                       /*boostEcl=*/false);
    const int size = qr.getSize();
    const int total = size + 2 * kQuietZone;
    ModuleMatrix modules(static_cast<size_t>(total), std::vector<bool>(static_cast<size_t>(total), false));
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        modules[static_cast<size_t>(y + kQuietZone)][static_cast<size_t>(x + kQuietZone)] = qr.getModule(x, y);
    return modules;
  } catch (const std::exception&) {
    // data_too_long, or a length the segment encoder cannot express.
    return base::fail("无法生成登录二维码");
  }
}

std::string scanFrame(const ModuleMatrix& modules) {
  std::string out;
  for (size_t row = 0; row < modules.size(); row += 2) {
    const std::vector<bool>& upper = modules[row];
    const std::vector<bool>* lower = row + 1 < modules.size() ? &modules[row + 1] : nullptr;
    out += "\x1b[30;107m";
    for (size_t col = 0; col < upper.size(); ++col) {
      bool top = upper[col];
      bool bottom = lower != nullptr && col < lower->size() && (*lower)[col];
      if (top && bottom) {
        out += "\u2588";  // █
      } else if (top) {
        out += "\u2580";  // ▀
      } else if (bottom) {
        out += "\u2584";  // ▄
      } else {
        out += ' ';
      }
    }
    out += "\x1b[0m\n";
  }
  return out;
}

}  // namespace toolauth
