// Texts of the team-space tasks: desktop notifications (title and body) and
// progress/log lines. The product's Chinese wording; keep exactly.
#pragma once

namespace vx {

// Fixed wording for joining, renaming, leaving and deselecting a team space, where each "%@" is a
// slot filled in order, so a caller must pass as many values as the text has slots.
inline constexpr const char* kQVJoinGroupTitleString = "加入团队协作区";
inline constexpr const char* kQVJoinGroupBodyString = "您已加入“%@”团队协作区（点击查看）";
inline constexpr const char* kQVRenameGroupTitleString = "更名团队协作区";
// Two slots, the old name first: renaming A to B reads “A” then “B”, and swapped arguments would
// still format but report the reverse rename.
inline constexpr const char* kQVRenameGroupBodyString =
    "您已将“%@”团队协作区更名为“%@”（点击查看）";
inline constexpr const char* kQVQuitGroupTitleString = "离开团队协作区";
inline constexpr const char* kQVQuitGroupBodyString = "您已离开“%@”团队协作区";
inline constexpr const char* kQVIgnoreGroupTitleString = "选择性同步团队协作区";
// One slot only; the rest tells the user how to undo this through selective sync in the settings
// dialog.
inline constexpr const char* kQVIgnoreGroupBodyString =
    "您已取消“%@”团队协作区的同步。通过设置对话框中的选择性同步功能，您可以恢复同步本协作区";
inline constexpr const char* kAboutToJoinGroup = "正在加入团队协作区：%@";
inline constexpr const char* kGroupJoined = "已加入团队协作区：%@";
// Same slot order as the notification body: current name, then new name.
inline constexpr const char* kAboutToRenameGroup = "正在将团队协作区“%@”改名为：“%@”";
inline constexpr const char* kGroupRenamed = "已将团队协作区“%@”改名为：“%@”";
inline constexpr const char* kAboutToQuitGroup = "正在离开同步团队协作区：%@";
inline constexpr const char* kGroupQuited = "已离开同步团队协作区：%@";
inline constexpr const char* kAboutToSelectiveSyncGroup = "正在选择性同步团队协作区：%@";
inline constexpr const char* kGroupSelectiveSynced = "已选择性同步团队协作区：%@";
inline constexpr const char* kFailToRenameGroup = "团队协作区“%@”改名为“%@”失败(TODO)";

}  // namespace vx
