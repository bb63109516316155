// Fixed user-facing texts and names of the status item, its menus, the
// notifications, the network drives and the support uploads.
#pragma once

namespace vx {

// ---- Tray icon names (each has a "_clicked" twin shown while highlighted).
inline constexpr const char* kTrayConnecting = "tray_connecting";
inline constexpr const char* kTraySyncDone = "tray_syncdone";
inline constexpr const char* kTrayWarning = "tray_warning";
inline constexpr const char* kTrayPause = "tray_pause";
inline constexpr const char* kTrayError = "tray_error";
inline constexpr const char* kTrayClickedSuffix = "_clicked";

// ---- Tooltips.
inline constexpr const char* kAllFilesSynced = "所有文件都已同步";
inline constexpr const char* kSyncPausingTooltip = "同步暂停中...";
inline constexpr const char* kSyncPausedTooltip = "同步已暂停";

// ---- Pause item titles.
inline constexpr const char* kPausingTitle = "正在暂停中...";
inline constexpr const char* kResumeTitle = "恢复同步";
inline constexpr const char* kResumingTitle = "正在恢复中...";
inline constexpr const char* kPauseTitle = "暂停同步";

// ---- Quota submenu.
inline constexpr const char* kPersonalQuotaFormat = "个人：已使用：%@（回收站：%@） / 总容量：%@";
inline constexpr const char* kGroupQuotaFormat = "协作区  %@：已使用：%@ / 总容量：%@";
inline constexpr const char* kQueryingText = "查询中...";
inline constexpr const char* kQueryFailedText = "查询失败，请确认网络连接是否正常";
inline constexpr const char* kEmptyRecentFiles = "...";

// ---- Folder icons.
inline constexpr const char* kLocalPhotoRootDir = "我的相册";

// ---- Copy into the root folder.
inline constexpr const char* kQVCopyFileSuccessfullyTitle = "拷贝成功";
inline constexpr const char* kQVCopyFileSuccessfullyContent = "已经成功拷贝到Brisova目录";
inline constexpr const char* kQVCopyFileFailedTitle = "拷贝失败";
// Several items copied: first name, "等", the count, then this.
inline constexpr const char* kCopyManyItemsContent = "个项目已经成功拷贝到Brisova目录";
// After the failed items: how many others were copied.
inline constexpr const char* kCopyOthersCopiedFormat = "其余%zu个项目已经成功拷贝到Brisova目录";
inline constexpr const char* kCopyMoreFailedFormat = "另有%zu个项目未能拷贝";
inline constexpr const char* kCopyLeftOutFormat =
    "有%zu个链接或特殊文件没有拷贝（链接不会被拷贝进Brisova目录）";
// Entries removed from the source during the copy: the count, then the
// first few paths joined by kCopyNameSeparator, kCopyAndMore after them
// when there are more.
inline constexpr const char* kCopyGoneFormat = "有%zu个项目在拷贝时已不存在，没有拷贝：";
inline constexpr const char* kCopyNameSeparator = "、";
inline constexpr const char* kCopyAndMore = "等";
// Why an item was not copied.
inline constexpr const char* kCopyErrorExists = "Brisova目录中已有同名的项目";
inline constexpr const char* kCopyErrorMissing = "找不到该项目";
inline constexpr const char* kCopyErrorNoAccess = "没有读取或写入的权限";
inline constexpr const char* kCopyErrorNoSpace = "磁盘空间不足";
inline constexpr const char* kCopyErrorNameTooLong = "名称太长";
inline constexpr const char* kCopyErrorHoldsRoot = "该文件夹包含Brisova目录，不能拷贝到其中";
inline constexpr const char* kCopyErrorIsRoot = "这就是Brisova目录，不能拷贝到其中";
inline constexpr const char* kCopyErrorInsideRoot = "该项目已在Brisova目录中，不能再拷贝到其中";
inline constexpr const char* kCopyErrorLink = "这是一个链接，链接不会被拷贝";
inline constexpr const char* kCopyErrorNotFile = "不是普通文件或文件夹，不会被拷贝";
inline constexpr const char* kCopyErrorBadName = "名称无效";
inline constexpr const char* kCopyErrorOtherFormat = "拷贝时出错（错误码%d）";

// ---- Network drives.
inline constexpr const char* kSmbOpenAccess = "开通网络访问";
inline constexpr const char* kSmbUnavailable = "当前无法使用，请确认是否为办公网络";
inline constexpr const char* kSmbPreparing = "准备中...";
inline constexpr const char* kSmbGroup = "公共区";
inline constexpr const char* kSmbPersonal = "个人区";
inline constexpr const char* kSmbCreatePersonal = "创建个人区";

// ---- Feedback.
inline constexpr const char* kSubmitAlertTitle = "无法正常同步？";
inline constexpr const char* kSubmitAlertContent =
    "您可以向“Brisova”工作人员提交本地的同步日志文件，这不会涉及您的私人文件。\n\n"
    "工作人员会尽快定位问题，并与您取得联系。";
inline constexpr const char* kSubmitAlertConfirmLog = "仅提交日志";
inline constexpr const char* kSubmitAlertConfirmLogAndDb = "提交日志和数据库";
inline constexpr const char* kSubmitAlertCancel = "取消";
inline constexpr const char* kQVSubmitLogsSuccessfullyTitle = "成功提交";
inline constexpr const char* kQVSubmitLogsSuccessfullyContent =
    "您已成功提交同步日志文件，我们会尽快跟进您的反馈";

// ---- Notification kinds.
inline constexpr const char* kNotificationKindDefault = "myNotification";
inline constexpr const char* kNotificationKindNote = "myNote";
inline constexpr const char* kNotificationKindOther = "notDefaultNote";

}  // namespace vx
