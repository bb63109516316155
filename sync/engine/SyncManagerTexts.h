// Texts the sync manager logs and shows. Shown texts are the product's
// Chinese wording and must stay exactly as they are.
#pragma once

namespace vx {

// Main tooltip while a check lists one side.
inline constexpr const char* kIndexSvrGroupDiffTooltip = "索引服务端群组信息差异...";
inline constexpr const char* kIndexSvrDiffTooltip = "索引服务端差异...";
inline constexpr const char* kIndexLocalGroupDiffTooltip = "索引本地群组信息差异...";
inline constexpr const char* kIndexLocalDiffTooltip = "索引本地差异...";
// Main tooltip while renamed or moved files' content is read to pair them.
inline constexpr const char* kReadingContentTooltip = "正在比对改名或移动的文件内容...";
// New service message notification.
inline constexpr const char* kQVNewMessageArrivedTitleString = "您有新的消息";
inline constexpr const char* kQVNewMessageArrivedBodyString = "%@ （点击查看）";
// Log lines.
inline constexpr const char* kErrorCallbackWarning = "*** errorCallback调用，errorCode = %d ***";
inline constexpr const char* kAddUpTasksLog = "已添加上行任务，任务总数：%ld个";
inline constexpr const char* kAddDownTasksLog = "已添加下行任务，任务总数：%ld个";
inline constexpr const char* kAddResumeTasks = "已添加续传任务，普通任务：%ld个，待重试任务：%ld个";
inline constexpr const char* kUnableToCompletePath = "%@";
// Warning while the file watcher cannot see every folder (watch or
// instance limit): local changes are found by a periodic rescan.
inline constexpr const char* kLocalWatchFallbackTooltip =
    "无法实时监视本地文件夹的变化，将每30秒重新扫描一次";

}  // namespace vx
