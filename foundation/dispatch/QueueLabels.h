// Labels of the process's named serial queues.
#pragma once

namespace vx {

inline constexpr const char* kSyncManagerQueueLabel = "com.movari.syncManagerQueue";
inline constexpr const char* kTaskProcessorQueueLabel = "com.movari.taskProcessorQueue";
inline constexpr const char* kSmbMountQueueLabel = "com.movari.smbMountQueue";
inline constexpr const char* kDBQueueLabel = "com.movari.dbQueue";

}  // namespace vx
