/*
 * Checks the conversion between absolute local paths and file: URIs in both directions: awkward
 * paths must survive the round trip, and URIs that name no local path must be refused.
 */
#include <gtest/gtest.h>

#include "platform/FileUri.h"

using vx::platform::fileUriFromPath;
using vx::platform::pathFromFileUri;

TEST(FileUri, RoundTripsAwkwardPaths) {
  for (std::string path : {"/home/u/VexaDrive", "/a b/c", "/100%/x#y?z", "/home/u/我的团队协作区",
                           "/q\"uo'te/$x/`y`", "/tab\there", "/"}) {
    std::string uri = fileUriFromPath(path);
    // Blanks have to be percent-encoded, and a raw # or ? would start a fragment or query and cut
    // the path short.
    EXPECT_EQ(uri.find_first_of(" \t\n#?"), std::string::npos) << uri;
    std::string back;
    ASSERT_TRUE(pathFromFileUri(uri, back)) << uri;
    EXPECT_EQ(back, path);
  }
  EXPECT_EQ(fileUriFromPath("/home/u/My Docs"), "file:///home/u/My%20Docs");
  EXPECT_EQ(fileUriFromPath("relative/x"), "");
}

TEST(FileUri, DecodesOtherWritersAndRejectsWhatIsNoLocalPath) {
  std::string p;
  ASSERT_TRUE(pathFromFileUri("file:///home/u/a%2cb%E6%88%91", p));
  EXPECT_EQ(p, "/home/u/a,b我");
  ASSERT_TRUE(pathFromFileUri("FILE://localhost/x", p));
  EXPECT_EQ(p, "/x");
  // The sentinel shows that a refused URI leaves the output argument untouched.
  p = "unchanged";
  for (std::string bad :
       {"smb://host/group", "sftp://h/x", "file://otherhost/x", "file:///bad%2", "file:///bad%zz",
        "file:///a%00b", "file:", "file://", "/plain/path", "file:///a?q"}) {
    EXPECT_FALSE(pathFromFileUri(bad, p)) << bad;
  }
  EXPECT_EQ(p, "unchanged");
}
