// Texts the sync tasks log and show. Shown texts are the product's Chinese
// wording and must stay exactly as they are.
#pragma once

namespace vx {

// Progress tooltip while folder differences are applied.
inline constexpr const char* kMetaSyncingTooltip = "正在同步目录差异...";
// Log lines of the task life cycle.
inline constexpr const char* kOnStartTodo = "开始执行Todo任务";
inline constexpr const char* kProcessTaskFailed = "操作执行失败";
inline constexpr const char* kProcessTodoTaskFailed = "Todo操作执行失败";

// Texts shared by the upload and the download file tasks (warning and
// progress tooltips, filled with the item's name).
inline constexpr const char* kFileAccessErr = "无法同步“%@”：访问被拒绝";
inline constexpr const char* kLackOfDiskSpace = "无法下载文件“%@”：本地磁盘空间不足";
inline constexpr const char* kFileIndexingTooltip = "索引文件：%@";

}  // namespace vx
