// Texts the chunk transfer shows. Shown texts are the product's Chinese
// wording and must stay exactly as they are.
#pragma once

namespace vx {

// Upload progress tooltip: file name (without extension), then the
// percentage as "%.1f%%". The first for a fresh upload, the second when
// chunks were already done before this run.
inline constexpr const char* kFileUploadingWithProgressTooltip = "上传新文件：%@ \n上传进度：%@";
inline constexpr const char* kFileContinueUploadingWithProgressTooltip =
    "续上传文件：%@ \n上传进度：%@";

}  // namespace vx
