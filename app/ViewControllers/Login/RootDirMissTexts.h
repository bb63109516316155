// Texts that say the sync folder is gone: the missing-folder panel of the
// signed-in application, and the returning-user page of the sign-in wizard
// when the folder kept from an earlier sign-in is not there.
#pragma once

namespace vx {

inline constexpr const char* kRootDirMissTitleString =
    "由于同步目录被移走或删除，您的Brisova暂时无法工作";
inline constexpr const char* kRootDirMissBodyString =
    "如果您可以找回您的同步目录： "
    "\n\n您可以先点击下方“退出”按钮，然后将其移回原来位置：%@，最后重启Movari即可恢复正常。"
    "\n\n\n如果您已无法找回您的同步目录： "
    "\n\n您也可以点击下方”重新登录“按钮，重新从云端恢复您Movari内的内容。";

}  // namespace vx
