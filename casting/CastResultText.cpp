#include "casting/CastResultText.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdio>
#include <map>

#include "foundation/base/Log.h"

namespace vx {

std::string resultCodeMsg(const nlohmann::json& code) {
  static const std::map<int64_t, const char*> texts = {
      {20013, "无效的接口或访问参数"},
      {40000, "演示不存在"},
      {40001, "演示已关闭或已超时不活动"},
      {40002, "演示会话不存在"},
      {40003, "屏幕号不存在"},
      {40004, "创建演示失败"},
      {40005, "产生演示号失败"},
      {40006, "产生屏幕号失败"},
      {40007, "屏幕号已经连接当前演示"},
      {40008, "屏幕号已经连接另一个演示"},
      {40009, "屏幕号已经失效"},
      {40010, "屏幕号已经连接另一个演示"},
      {60, "成功"},
  };
  if (code.is_number_integer()) {
    auto it = texts.find(code.get<int64_t>());
    if (it != texts.end()) return it->second;
  }
  VXLogInfo("网络不可用，请检测网络，返回码：%@",
            code.is_null() ? std::string("(null)") : code.dump());
  return kCastNetworkText;
}

std::string generateStreamID(int64_t userID, double secondsSince1970) {
  // The seconds with six decimals and a dot whatever the process's locale
  // (the application sets the user's): the identifier is the same text on
  // every system.
  char seconds[64];
  const auto done = std::to_chars(seconds, seconds + sizeof seconds, secondsSince1970,
                                  std::chars_format::fixed, 6);
  const std::string raw =
      std::to_string(userID) + std::string(seconds, done.ec == std::errc() ? done.ptr : seconds);
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()),
                                static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  VXLogInfo("StreamID:%@", out);
  return out;
}

}  // namespace vx
