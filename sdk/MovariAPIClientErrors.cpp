// Result-code texts shown to the user.
#include <map>

#include "foundation/base/StringFormat.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

// Turns a result code into the Chinese sentence shown to the user. The look-up goes through one
// fixed table, and a code that is missing there is put into this fallback, so the caller gets a
// text either way. The fallback must keep exactly one %d, because the code is the only argument
// passed with it.
inline constexpr const char* kMovariAPIUnhandledErrorString = "发生异常，错误码：%d";

const std::map<QVResult, const char*>& errorTexts() {
  // Built once, on the first call, even when several threads ask at the same time. If a code were
  // listed twice, the first entry would win without any warning.
  static const std::map<QVResult, const char*> texts = {
      {-102, "刷新token失败，为了您的账号安全，请重新登录"},
      {-101, "获取身份信息失败，请联系产品服务支持人员"},
      {-100, "登录失败，请检查用户名和密码是否正确"},
      {-90, "网络异常，请检查网络连接状态"},
      {-73, "为了您的账号安全，请重新登录"},
      {-25, "本地磁盘为只读，无法写入文件"},
      {9000, "无法连接到服务器，请稍后再试"},
      {10000, "系统未知错误"},
      {10001, "系统错误"},
      {10002, "系统接口不存在"},
      {20000, "未知错误"},
      {20002, "请求需要比访问令牌所提供的权限更高的权限"},
      {20003, "客户端没有权限使用该请求的响应类型"},
      {20004, "没有操作权限"},
      {20005, "超过数量上限"},
      {20006, "未注册用户"},
      {20007, "访问令牌缺失"},
      {20008, "访问令牌无效"},
      {20009, "访问令牌过期"},
      {20010, "不支持的验证类型"},
      {20011, "无效的AppKey"},
      {20012, "缺少参数"},
      {20013, "参数错误"},
      {20014, "用户名或密码错误"},
      {20015, "错误的请求地址"},
      {20016, "不支持的scope"},
      {20017, "错误的授权码"},
      {20018, "刷新令牌过期"},
      {20019, "请求的响应类型不为授权服务器所支持"},
      {20110, "6-12位的英文字母或数字"},
      {20111, "未找到对应的资源"},
      {20114, "内容已存在"},
      {20115, "非法父目录"},
      {20116, "非法ID"},
      {20117, "空目录"},
      {20119, "用户不存在"},
      {20120, "容量不足"},
      {20127, "文件（夹）已存在"},
      {30002, "暂不支持投递空文件夹"},
  };
  return texts;
}

}  // namespace

std::string MovariAPIClient::getErrorDescription(QVResult code) {
  const auto& texts = errorTexts();
  auto it = texts.find(code);
  if (it != texts.end()) return it->second;
  // 20118, for example, has no entry and gives "发生异常，错误码：20118".
  return stringWithFormat(kMovariAPIUnhandledErrorString, code);
}

}  // namespace vx
