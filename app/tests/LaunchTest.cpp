// The launch sequence, the single instance without a session bus, and
// vexadrive: links before and after the launch.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/AppDelegate.h"
#include "app/tests/HubWorld.h"

namespace vx::test {
namespace {

// Wires the delegate under test to the parts of a HubWorld. The autostart, instance and step
// callbacks all write to w.lines, so one list shows their order relative to what the hub and the
// status item record. The callbacks hold w by reference, so the HubWorld must outlive the Launch.
struct Launch {
  Launch(HubWorld& w, std::vector<std::string> args, std::string lockPath)
      : delegate(
            AppDelegateParts{w.statusItem, *w.logger, *w.client, *w.hub, casting, w.alerts, nullptr,
                             std::move(lockPath), [&w] { w.lines.add("autostart added"); },
                             kDefaultOAuthClientID, kDefaultOAuthClientSecret, false,
                             [&w] { w.lines.add("instance claimed"); },
                             [&w](const std::string& step) { w.lines.add("step " + step); }},
            std::move(args)) {}
  // Declared before the delegate, so it is constructed first and destroyed last; the delegate
  // shares links through it.
  UnavailableCastingEntry casting;
  AppDelegate delegate;
};

// Keeps the lines that start with one of the prefixes, in their original order and with repeats,
// so a test can compare a sequence exactly while other parts log in between.
std::vector<std::string> withPrefix(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    for (const auto& p : prefixes) {
      // Searching backwards from position 0 can match only at the start of the line.
      if (l.rfind(p, 0) == 0) {
        out.push_back(l);
        // A line that matches two prefixes is still added once.
        break;
      }
    }
  }
  return out;
}

TEST(Launch, StepsRunInOrderAndALinkFromTheStartSharesOnceAfterSignIn) {
  HubWorld w;
  w.seedSignedIn();
  // The second argument is what makes the launch touch autostart. In the link, %7C is an escaped
  // "|", so 12%7C34 must arrive as "12" and "34".
  Launch launch(w, {"VexaDrive", "RenameBundleArg", "vexadrive://share?hid=12%7C34"},
                w.dir.path() + "/lock");
  // Has to run before applicationDidFinishLaunching: it picks up the link from the arguments,
  // which then waits for the sign-in.
  launch.delegate.applicationWillFinishLaunching();
  EXPECT_TRUE(launch.delegate.isStartByEvent());
  EXPECT_TRUE(launch.casting.shares.empty());  // kept until the sign-in

  ASSERT_TRUE(launch.delegate.applicationDidFinishLaunching());
  const auto order =
      withPrefix(w.lines.all(), {"step", "instance", "status connecting", "autostart", "menu"});
  EXPECT_EQ(order, (std::vector<std::string>{"step deduplicate", "instance claimed", "step tray",
                                             "status connecting", "step tooltip", "step rename",
                                             "step autostart", "autostart added", "step client",
                                             "step hub", "menu logged-in"}));
  EXPECT_EQ(w.client->clientID(), kDefaultOAuthClientID);

  // The sign-in completes while the queue is pumped, and only then is the waiting link passed on.
  ASSERT_TRUE(w.pumpUntil([&] { return w.lines.has("engine start"); }));
  ASSERT_EQ(launch.casting.shares.size(), 1u);
  EXPECT_EQ(launch.casting.shares[0], (std::vector<std::string>{"12", "34"}));
  // Casting is busy (not available): the user is told.
  ASSERT_EQ(w.alerts.shown.size(), 1u);
  EXPECT_EQ(w.alerts.shown[0].message, kCastrelBusyMessage);
  EXPECT_EQ(w.alerts.shown[0].informativeText, kCastrelBusyInformative);
  EXPECT_EQ(w.alerts.shown[0].defaultButton, "确定");
  EXPECT_TRUE(w.alerts.shown[0].alternateButton.empty());

  // The logger's tooltip now lands on the status item.
  w.logger->setTooltipText(kTooltipMain, "hello");
  // The tooltip refresh follows the manual clock, so pumping without this step would not bring the
  // text over.
  w.clock.advance(std::chrono::seconds(1));
  w.pumpUntil([&] { return w.statusItem.tooltip.find("hello") != std::string::npos; });
  EXPECT_NE(w.statusItem.tooltip.find("hello"), std::string::npos);

  // Links after the launch share at once; one without "hid=" is ignored.
  launch.delegate.handleGetURLEvent("vexadrive://share?hid=7|");
  launch.delegate.handleGetURLEvent("vexadrive://share?user=7");
  ASSERT_EQ(launch.casting.shares.size(), 2u);
  EXPECT_EQ(launch.casting.shares[1], (std::vector<std::string>{"7", ""}));
  // The accepted link added the second busy alert; the ignored one added none.
  EXPECT_EQ(w.alerts.shown.size(), 2u);

  // A link the casting side refuses for its identifiers shows no busy alert.
  launch.casting.shareResult = kQVInvalidArgument;
  launch.delegate.handleGetURLEvent("vexadrive://share?hid=x|");
  // The share was still attempted, hence three entries, but the alert count stays at two.
  ASSERT_EQ(launch.casting.shares.size(), 3u);
  EXPECT_EQ(w.alerts.shown.size(), 2u);
}

TEST(Launch, AutostartIsLeftAloneWithoutTheRenameArgument) {
  HubWorld w;
  Launch launch(w, {"VexaDrive"}, w.dir.path() + "/lock");
  ASSERT_TRUE(launch.delegate.applicationDidFinishLaunching());
  EXPECT_FALSE(w.lines.has("autostart added"));
  // No signed-in user was seeded here, so the launch opens the wizard.
  EXPECT_EQ(w.loginUi.lines.front(), "wizard");
}

TEST(Launch, WithoutASessionBusTheLockFileKeepsASecondInstanceOut) {
  HubWorld first;
  const std::string lock = first.dir.path() + "/VexaDrive.lock";
  Launch one(first, {"VexaDrive"}, lock);
  ASSERT_TRUE(one.delegate.applicationDidFinishLaunching());

  // A separate world with its own log and store; the lock path is all it shares with the first,
  // whose Launch stays alive to the end of the test.
  HubWorld second;
  Launch two(second, {"VexaDrive"}, lock);
  EXPECT_FALSE(two.delegate.applicationDidFinishLaunching());
  // It ended before the tray, the hub or the store.
  EXPECT_EQ(second.lines.all(), std::vector<std::string>{"step deduplicate"});
  EXPECT_TRUE(second.loginUi.lines.empty());
  EXPECT_FALSE(std::filesystem::exists(second.db->databasePath()));
}

}  // namespace
}  // namespace vx::test
