// Fixed values of the sign-in tests: the site and the gateway, a tool-connect address and
// what it returns.
#pragma once

namespace testing_support {

inline constexpr const char* kSite = "https://www.kestrune.test";
inline constexpr const char* kGateway = "https://api.kestrune.test";
// The address the user opens to let the tool in, and the one a phone scans.
inline constexpr const char* kURL =
    "https://www.kestrune.test/tool-connect?request=yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc";
inline constexpr const char* kContent =
    "https://www.kestrune.test/auth/qr/tool/yMnKy8zNzs_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5uc";
// The tool token the site hands over once the user agreed.
inline constexpr const char* kToken = "tok_Q0dLT1NXW19jZ2tvc3d7f4OHi4-Tl5ucyMnKy8zNzs";

}  // namespace testing_support
