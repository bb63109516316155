// User texts of the casting service's result codes, the stream identifier
// and the texts of the casting controller.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace vx {

inline constexpr const char* kCastNotifyTitle = "Brisova";
inline constexpr const char* kCastShareOffered = "屏幕共享已发起，等待用户连接";
inline constexpr const char* kCastLive = "正在进行云演示";
inline constexpr const char* kCastClosed = "云演示已关闭";
inline constexpr const char* kCastNetworkText = "网络不可用，请检测网络";
inline constexpr const char* kCastSwitchMessage = "提示";
inline constexpr const char* kCastSwitchInformative =
    "当前已有屏幕分享，点击确定将关闭老的分享，重新发起新的分享";
inline constexpr const char* kConfirmString = "确定";
inline constexpr const char* kCancelString = "取消";
// Our own texts: the capture could not start, and the question before a
// desktop share that a link asked for.
inline constexpr const char* kCastCaptureFailed = "无法采集屏幕，云演示未能开始";
inline constexpr const char* kCastShareQuestion = "是否将您的桌面共享给以下用户？";
inline constexpr const char* kCastShareUsers = "用户ID：%@";
inline constexpr const char* kCastShareAccept = "共享";

// The text of a casting result code (a number, or anything else for a
// missing code); unknown codes give the network text and are logged.
std::string resultCodeMsg(const nlohmann::json& code);

// Base64 of "<user id><seconds since 1970 with six decimals>".
std::string generateStreamID(int64_t userID, double secondsSince1970);

}  // namespace vx
