// Texts the download tasks log and show. Shown texts are the product's
// Chinese wording and must stay exactly as they are.
#pragma once

namespace vx {

// Log lines.
inline constexpr const char* kDirDownAddLog = "开始新建本地目录：%@，目录ID：%lld";
inline constexpr const char* kFileDownRemoveLog = "删除本地文件：%@，文件ID：%lld";
inline constexpr const char* kDirDownRemoveLog = "开始删除本地目录：%@，目录ID：%lld";
inline constexpr const char* kFileDownMoveLog = "移动本地文件：%@，文件ID：%lld，移动到：%@";
inline constexpr const char* kFileDownRenameLog = "重命名本地文件：%@，文件ID：%lld，新文件名：%@";
inline constexpr const char* kDirDownMoveLog = "开始移动本地目录：%@，目录ID：%lld，移动到：%@";
inline constexpr const char* kDirDownRenameLog =
    "开始重命名本地目录：%@，目录ID：%lld，新目录名：%@";
inline constexpr const char* kFileDownIndexingLog =
    "索引待下载新文件：%@，文件ID：%lld，服务器文件版本号：%lld";
inline constexpr const char* kFileDownModifyIndexingLog =
    "索引待修改下载文件：%@，文件ID：%lld，服务器文件版本号：%lld";

// Progress tooltips.
inline constexpr const char* kFileDownloadingTooltip = "下载新文件：%@";
inline constexpr const char* kFileContinueDownloadingTooltip = "续下载文件：%@";

// Warnings of parked download tasks.
inline constexpr const char* kDownDelFileFailed = "无法删除本地文件“%@”";
// A folder deletion parked because the folder cannot be listed or removed,
// or only holds items whose own deletion is parked: what the user can do.
inline constexpr const char* kDownDelDirBlocked =
    "无法删除本地文件夹“%@”：请检查该文件夹的访问权限，或自行将其删除";
// A download parked for another reason than disk space or access (the
// service's out-of-quota answer, or content that failed its checks).
inline constexpr const char* kDownloadRetryLater = "无法下载文件“%@”：稍后重试";

// Conflict copies and kept deleted files.
inline constexpr const char* kConflictMarker = "冲突";

}  // namespace vx
