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

}  // namespace vx
