// Texts the upload tasks log and show. Shown texts are the product's
// Chinese wording and must stay exactly as they are.
#pragma once

// The texts both directions share (access denied, indexing) live here.
#include "sync/tasks/TaskTexts.h"

namespace vx {

// Folder tasks (log lines).
inline constexpr const char* kDirUpAddLog = "开始新建服务端目录：%@";
inline constexpr const char* kDirUpRemoveLog = "开始删除服务端目录：%@，目录ID：%lld";
inline constexpr const char* kDirUpMoveLog = "开始移动服务端目录：%@，目录ID：%lld，移动到：%@";
inline constexpr const char* kDirUpRenameLog =
    "开始重命名服务端目录：%@，目录ID：%lld，新目录名：%@";
// File tasks without content (log lines).
inline constexpr const char* kFileUpRemoveLog = "删除服务端文件：%@，文件ID：%lld";
inline constexpr const char* kFileUpMoveLog = "移动服务端文件：%@，文件ID：%lld，移动到：%@";
inline constexpr const char* kFileUpRenameLog = "重命名服务端文件：%@，文件ID：%lld，新文件名：%@";
// File content uploads.
inline constexpr const char* kFileUpIndexingLog = "索引待上传新文件：%@";
inline constexpr const char* kFileUpModifyIndexingLog =
    "索引待修改上传文件：%@，文件ID：%lld，本地文件版本号：%lld";
inline constexpr const char* kFileContinueUploadingTooltip = "续上传文件：%@";
inline constexpr const char* kFileUploadingTooltip = "上传新文件：%@";
// A folder the service refused to create: its name, then the service's
// reason.
inline constexpr const char* kDirRefused = "无法同步“%@”：%@";
// The service's text for a name already taken (its OpenAPI code).
inline constexpr int32_t kServiceNameTaken = 20127;
inline constexpr const char* kOutOfQuota = "无法上传文件“%@”：Movari账户空间不足";

}  // namespace vx
