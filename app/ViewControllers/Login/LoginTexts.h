// Texts of the sign-in wizard and the password confirmation window.
#pragma once

namespace vx {

// Account page.
inline constexpr const char* kLoginAllNameFieldPlaceHolderString = "Pellar账号/内部账号";
inline constexpr const char* kLoginAllPasswordFieldPlaceHolderString = "密码";
inline constexpr const char* kEnterNameString = "请输入账号名...";
inline constexpr const char* kEnterPasswordString = "请输入密码...";
inline constexpr const char* kVerifyingString = "正在验证...";
inline constexpr const char* kFetchingUserInfoString = "正在获取身份信息...";
inline constexpr const char* kLoginSucceededString = "登陆成功！";
inline constexpr const char* kNetworkErrorString = "网络异常，请检查网络连接状态";
inline constexpr const char* kUserInfoFailedString =
    "获取身份信息失败，请联系产品相关人员，获取帮助";

// Button titles.
inline constexpr const char* kLoginButtonTitle = "登录";
inline constexpr const char* kContinueButtonTitle = "继续";
inline constexpr const char* kBackButtonTitle = "返回";
inline constexpr const char* kSkipButtonTitle = "跳过";
inline constexpr const char* kFinishButtonTitle = "完成";

// Returning-user page.
inline constexpr const char* kUsingPreviousSettingTitleString =
    "您曾经在本机使用过Brisova，是否希望保持上一次使用时的设置？\n\n"
    "设置内容包括本地同步路径和选择性同步设置";
inline constexpr const char* kUsingPreviousSettingString = "使用以往设置（建议选择）";
inline constexpr const char* kContinueWithFullSettingString = "重新开始完整设置";
inline constexpr int kContinueFullSetupButtonIndex = 1;

// Sync-folder page.
inline constexpr const char* kPermissionAlertTitle = "提示";
inline constexpr const char* kPermissionAlertText = "您对此目录的权限不足！";
inline constexpr const char* kOkButtonTitle = "确定";
inline constexpr const char* kNotEmptyAlertTitle = "注意";
inline constexpr const char* kNotEmptyAlertText =
    "您选择的本地目录非空，其下的文件会上传至云端！是否确定选择其作为您的Movari同步目录？";
inline constexpr const char* kChooseAgainButtonTitle = "重新选择";

// Selective-sync page.
inline constexpr int kSelectSyncRadioButtonIndex = 1;
// Local folders that an exclusion also covers because their names differ
// from the excluded folder's only in letter case.
inline constexpr const char* kCaseVariantAlertText =
    "本地同步目录中的以下目录与不同步的目录名称仅大小写不同，也将不会同步：\n%@";
inline constexpr const char* kCaseVariantContinueTitle = "继续";

// Password confirmation window.
inline constexpr const char* kConfirmSucceededString = "身份验证成功，请稍候";

}  // namespace vx
