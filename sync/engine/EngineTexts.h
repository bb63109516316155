// Texts the task processor and the task queue log and show. Shown texts are
// the product's Chinese wording and must stay exactly as they are.
#pragma once

namespace vx {

// Main tooltip slot while a batch runs: total and finished tasks.
inline constexpr const char* kProcessUpTasksTooltip = "正在上行，任务总数：%ld，已完成：%ld";
inline constexpr const char* kProcessDownTasksTooltip = "正在下行，任务总数：%ld，已完成：%ld";
// Log line for a result code the processor has no row for.
inline constexpr const char* kUnhandleError = "*** 未处理返回值：%d ***";
// Log lines for an item that keeps failing: its failure (path, code, how
// many so far, seconds until it is tried again), and its task set aside
// unrun while it waits.
inline constexpr const char* kItemWaitsAfterFailure =
    "%@ failed with %d (%ld in a row); tried again in %ld s";
inline constexpr const char* kItemRefused = "the service refused %@: %@ (%d)";
inline constexpr const char* kItemSetAside = "%@ waits after failing; set aside for this pass";
// An item that failed changed since (an edit, a new version): tried now.
inline constexpr const char* kItemChangedWhileWaiting = "%@ changed since it failed; tried now";
// One that changed while its kind waits: it goes with the kind's next try.
inline constexpr const char* kItemChangedWhileKindWaits =
    "%@ changed since it failed; tried with the next try of its kind";
inline constexpr const char* kKindWaitsAfterFailures =
    "%s: more than one item failed (%d); they wait %ld s, then one is tried";

}  // namespace vx
