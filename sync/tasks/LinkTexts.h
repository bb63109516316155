// Texts about links to folders inside the sync folder: the warnings of a
// link that waits (shown by the local scan and by the downloads that wait
// for it) and of a download that waits because nothing is written through
// a link. Shown texts are the product's Chinese wording and must stay
// exactly as they are. Each names the link by its path ending in "/".
#pragma once

namespace vx {

// A link to a folder whose destination is gone (a target moved away, a disk
// not mounted): what was synced there waits for it.
inline constexpr const char* kLinkTargetMissing =
    "文件夹链接“%@”指向的文件夹不存在，等待它恢复后再同步";
// A link to a folder that now leads to another, empty folder (an empty mount
// point, a new folder): nothing there is deleted or downloaded meanwhile.
inline constexpr const char* kLinkTargetEmpty =
    "文件夹链接“%@”现在指向另一个空文件夹，等待原文件夹恢复后再同步";
// A file of the service that would be placed through a link: nothing is
// written there, so it waits until a real folder stands at the link's name.
// The file's name, then the link.
inline constexpr const char* kLinkDownloadWaits =
    "未下载“%@”：不会通过文件夹链接“%@”写入文件，等待该处换成普通文件夹后再同步";

}  // namespace vx
