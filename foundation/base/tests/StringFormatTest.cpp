/*
 * Pins down the output of a printf-like formatter that also fills %@ from strings and numbers.
 */
#include <gtest/gtest.h>

#include "foundation/base/StringFormat.h"

using vx::stringWithFormat;

TEST(StringFormat, FillsPlaceholdersInOrder) {
  EXPECT_EQ(stringWithFormat("数据库执行异常，异常语句：%@，异常信息：%@", "select 1", "err"),
            "数据库执行异常，异常语句：select 1，异常信息：err");
  EXPECT_EQ(
      stringWithFormat("%@?cmd=%@&nick=%lld", std::string("http://h/sub"), "conn", int64_t{-5}),
      "http://h/sub?cmd=conn&nick=-5");
  EXPECT_EQ(stringWithFormat("%02d:%02d %.1f%% %u", 3, 7, 45.25, 9u), "03:07 45.2% 9");
  // A placeholder with no argument left becomes empty text.
  EXPECT_EQ(stringWithFormat("%@ and %@", "one"), "one and ");
  // A lone % at the end stays as it is, and the spare argument is ignored.
  EXPECT_EQ(stringWithFormat("100%% sure %", 1), "100% sure %");
  EXPECT_EQ(stringWithFormat("%@", 1.5), "1.5");
}
