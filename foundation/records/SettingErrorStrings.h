// Texts of the few result codes the settings unit names itself.
#pragma once

#include <cstdint>
#include <string>

namespace vx {

inline constexpr const char* kComputerNameMismatchString = "计算机信息不符";
inline constexpr const char* kAPILoginRequiredString = "验证身份失败";
inline constexpr const char* kAPIRefreshTokenFailedString = "刷新token失败";
inline constexpr const char* kUnhandleErrorString = "未处理错误，错误码：%d";

// The text for -29, -73 and -102; kUnhandleErrorString with the code otherwise.
std::string getErrorString(int32_t code);

}  // namespace vx
