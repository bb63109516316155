// The texts the preferences window and its sheets set themselves.
#pragma once

namespace vx {

inline constexpr const char* kLoginNameString = "登录账号：";
inline constexpr const char* kDisplayNameString = "用户名：";
inline constexpr const char* kComputerNameString = "计算机名：";
inline constexpr const char* kGeneralToolbarItemIdentifier = "General ToolbarItem Identifier";
inline constexpr const char* kAccountToolbarItemIdentifier = "Account ToolbarItem Identifier";
inline constexpr const char* kAdvanceToolbarItemIdentifier = "Advance ToolbarItem Identifier";
inline constexpr const char* kUnlinkConfirmTitleString = "您确定希望登出账号？";
inline constexpr const char* kUnlinkConfirmBodyString =
    "登出帐号会停止本机文件与云端的同步，本地已有的文件不会被删除。";
inline constexpr const char* kUnlinkString = "登出账号";
inline constexpr const char* kCancelString = "取消";
inline constexpr const char* kUpdateString = "更新";
inline constexpr const char* kSelectiveSyncConfirmTitleString = "更新选择性同步设置？";
inline constexpr const char* kSelectiveSyncConfirmBodyString =
    "请注意：如果您取消目录同步，其会从本地同步目录中被删除，云端文件并不会删除。";
inline constexpr const char* kSelectSheetContextString = "SelectiveSyncSheet";
inline constexpr const char* kSelectAlertContextString = "SelectiveSyncAlert";
inline constexpr const char* kUnlinkSheetContextString = "RelinkSheet";

// The sync-folder move.
inline constexpr const char* kMoveRootDirFailedTitle = "目录迁移失败";
inline constexpr const char* kOKString = "确定";
inline constexpr const char* kMoveRootDirLockedBody =
    "\n源目录写锁，请关闭正在使用中的文件后，再次尝试迁移";
// Filled with the root folder's name.
inline constexpr const char* kMoveRootDirExistsFormat = "\n目标目录下已存在“%@”目录，请重新选择";

// A recorded casting shortcut that the desktop would not give this program;
// %1 is the shortcut kept.
inline constexpr const char* kHotKeyRefusedTitle = "无法使用该快捷键";
inline constexpr const char* kHotKeyRefusedBody =
    "该快捷键可能已被其他程序占用，仍使用原来的快捷键 %1。";

}  // namespace vx
