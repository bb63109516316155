// The About window: version line, copyright, the service-agreement preamble
// with a link to the full agreement, and the thanks list.
//
// One window per process: the owner creates it at the first request and
// calls showWindow() on every request, which brings the same window (and
// its text, set once) to the front. Main thread only. The agreement link
// opens through the desktop opener, which accepts only http/https.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QTextBrowser;

namespace vx {

class DesktopOpener;

inline constexpr const char* kCopyRightText = "Copyright © 2014-2026 Halvorn. All rights reserved.";
inline constexpr const char* kAboutString =
    "欢迎使用Brisova。在使用本软件之前，请您仔细阅读《Brisova服务协议》的全部内容。"
    "您安装、登录或使用本软件，即表示您已阅读并同意该协议的全部条款。\n\n"
    "Brisova会妥善保管您的文件，未经您的许可，不会向任何第三方提供您的文件内容。\n\n";
inline constexpr const char* kServiceAgreement = "点击阅读完整的《Brisova服务协议》\n\n\n\n\n\n\n";
inline constexpr const char* kSpecialThanksTo =
    "特别感谢：\n"
    "Qt\nSQLite\nlibcurl\nOpenSSL\nICU\nnlohmann/json\nspdlog\nlibzip\nlibsecret\nFFmpeg\n";
// The agreement page, on the service's support site.
inline constexpr const char* kServiceAgreementLinkPath = "/support/agreement.htm";

class BrisovaAboutWindowController : public QDialog {
  Q_OBJECT

 public:
  // `version` and `build` fill "Linux版  v%@ (%@)"; `agreementURL` is the full
  // address of the agreement page.
  BrisovaAboutWindowController(std::string version, std::string build, std::string agreementURL,
                               DesktopOpener& opener, QWidget* parent = nullptr);

  void showWindow();

  QLabel* brandTitleTextField() const { return brandTitle_; }
  QLabel* copyrightTextField() const { return copyright_; }
  QLabel* horizontalLineImageView() const { return line_; }
  QTextBrowser* mainTextView() const { return mainText_; }

 private:
  void windowDidLoad();

  std::string version_;
  std::string build_;
  std::string agreementURL_;
  DesktopOpener& opener_;
  QLabel* brandTitle_ = nullptr;
  QLabel* copyright_ = nullptr;
  QLabel* line_ = nullptr;
  QTextBrowser* mainText_ = nullptr;
};

}  // namespace vx
