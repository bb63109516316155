/*
 * Checks the two static helpers that turn program arguments into share requests: one picks the
 * links out of the arguments, the other reads the user identifiers from a link. Neither needs a
 * running delegate.
 */
#include <gtest/gtest.h>

#include "app/AppDelegate.h"

namespace vx {
namespace {

using Ids = std::vector<std::string>;

TEST(LinkHandler, UserIdentifiersAfterHid) {
  struct Case {
    std::string url;
    std::optional<Ids> ids;
  };
  // No "hid=" gives nullopt, while an empty value gives one empty identifier. The value runs from
  // the first "hid=" to the end of the link, so "&" does not end it.
  const std::vector<Case> cases = {
      {"vexadrive://share?hid=12|34", Ids{"12", "34"}},
      {"vexadrive://share?hid=12|", Ids{"12", ""}},
      {"vexadrive://share?hid=7", Ids{"7"}},
      {"vexadrive://share?hid=", Ids{""}},
      // Escapes are decoded before "hid=" is looked for.
      {"vexadrive://share?hid%3D5%7C6", Ids{"5", "6"}},
      {"vexadrive://share?x=1&hid=1|2&hid=3", Ids{"1", "2&hid=3"}},
      {"vexadrive://share?user=12", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AppDelegate::shareUserIDs(c.url), c.ids) << c.url;
  }
}

TEST(LinkHandler, OnlyLinksOfTheSchemeAreTaken) {
  const std::vector<std::string> args = {"/usr/bin/VexaDrive", "-73", "vexadrive://share?hid=1",
                                         "VEXADRIVE:x", "http://example.org/?hid=2"};
  EXPECT_EQ(AppDelegate::urlArguments(args),
            (std::vector<std::string>{"vexadrive://share?hid=1", "VEXADRIVE:x"}));
}

}  // namespace
}  // namespace vx
