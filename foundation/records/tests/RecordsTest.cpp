/*
 * Builds records from small JSON texts or by hand and checks what each keeps, converts, compares
 * and writes back. Server replies enter through MovariBaseModel, while the metadata wrappers go
 * out through encode() and come back through decode(), and chunk records end in toRequestJSON().
 * The remaining cases pin orderings, cache paths, moves, default settings and error texts. The
 * tests share no state and touch no store, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "foundation/records/ChunkStatus.h"
#include "foundation/records/DirMetaInfo.h"
#include "foundation/records/DirMetaInfoWithSpaceID.h"
#include "foundation/records/FileMetaInfo.h"
#include "foundation/records/FileMetaInfoWithSpaceID.h"
#include "foundation/records/GlobalSettingInfo.h"
#include "foundation/records/JsonRead.h"
#include "foundation/records/QVChunkDeltaInfo.h"
#include "foundation/records/QVDirInfo.h"
#include "foundation/records/QVFileInfo.h"
#include "foundation/records/SettingErrorStrings.h"
#include "foundation/records/UserInfo.h"
#include "foundation/records/UserLoginInfo.h"
#include "foundation/records/UserSettingInfo.h"

namespace vx {
namespace {

using nlohmann::json;

// The reply's "path" and "status" look like the folder's local path and sync state, but both
// fields must stay at their defaults: a reply must not overwrite what is tracked locally.
TEST(FolderRecord, ReadsOnlyItsKeys) {
  auto d = MovariBaseModel::modelWithJSONByCustom<QVDirInfo>(
      json::parse(R"({"id":12,"pid":3,"name":"Docs","path":"/x/","status":4})"));
  EXPECT_EQ(d.dirID, 12);
  EXPECT_EQ(d.dirPID, 3);
  EXPECT_EQ(d.dirName, "Docs");
  EXPECT_EQ(d.dirAbsPath, "");
  EXPECT_EQ(d.dirSyncState, 0);
  EXPECT_EQ(d.dirCreateTime, 0);
  EXPECT_EQ(d.dirModifyTime, 0);
}

// Identifiers and sizes may arrive as numbers or as text. A value that cannot be converted leaves
// the field at its default and does not reject the whole record.
TEST(FileRecord, ConvertsNumbersFromTextAndIgnoresWrongTypes) {
  auto f = MovariBaseModel::modelWithJSONByCustom<QVFileInfo>(
      json::parse(R"({"id":"42","dirId":"7abc","fileName":"a","md5":"m","version":3,"size":"x1",)"
                  R"("fileAttribute":"420"})"));
  EXPECT_EQ(f.fileID, 42);
  EXPECT_EQ(f.filePID, 7);   // the integer at the start of the text
  EXPECT_EQ(f.fileSize, 0);  // no leading digits
  EXPECT_EQ(f.fileVersion, 3);
  EXPECT_EQ(f.fileAttribute, 0u);  // a text is not taken for the permission bits
  EXPECT_EQ(f.fileExt, "");

  auto g = MovariBaseModel::modelWithJSONByCustom<QVFileInfo>(
      json::parse(R"({"fileAttribute":493,"fileName":null,"id":{"a":1}})"));
  EXPECT_EQ(g.fileAttribute, 493u);
  EXPECT_EQ(g.fileName, "");
  EXPECT_EQ(g.fileID, 0);

  // An element that is not an object still yields a record, with default values, so the result
  // keeps the length and positions of the array.
  auto list = MovariBaseModel::modelArrayWithJSONByCustom<QVFileInfo>(
      json::parse(R"([{"id":1},{"id":2},3])"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].fileID, 2);
  EXPECT_EQ(list[2].fileID, 0);
}

// Folder paths compare with case: "B" (0x42) comes before "a" (0x61). compareByID() looks at the
// identifier alone, so two different paths with ID 9 are equal to it.
TEST(FileRecord, OrderingsAndCopy) {
  QVDirInfo a, b;
  a.dirAbsPath = "/R/B/";
  b.dirAbsPath = "/R/a/";
  EXPECT_EQ(a.compare(b), -1);  // upper case sorts first
  EXPECT_EQ(b.compare(a), 1);
  a.dirID = b.dirID = 9;
  EXPECT_EQ(a.compareByID(b), 0);

  // The two spellings differ in bytes but are the same text in Unicode, so compare() must give 0
  // even though the IDs differ. A plain byte comparison would fail here.
  QVFileInfo x, y;
  x.fileAbsPath = "/r/caf\xc3\xa9";   // composed é
  y.fileAbsPath = "/r/cafe\xcc\x81";  // e + combining acute
  x.fileID = 1;
  y.fileID = 2;
  EXPECT_EQ(x.compare(y), 0);
  EXPECT_EQ(x.compareByID(y), -1);

  QVDirInfo c = a.copy();
  c.dirName = "changed";
  EXPECT_EQ(a.dirName, "");
  EXPECT_EQ(c.dirAbsPath, a.dirAbsPath);

  // copy() is not a full duplicate of a file record: the MD5 goes along, the permission bits
  // return to 0.
  x.fileAttribute = 0644;
  x.fileMD5 = "abc";
  QVFileInfo xc = x.copy();
  EXPECT_EQ(xc.fileAttribute, 0u);
  EXPECT_EQ(xc.fileMD5, "abc");
}

// Arrays of records grow by moving them; a move that may throw would make
// every growth copy each record's strings instead.
TEST(FileRecord, MovesNeverThrow) {
  static_assert(std::is_nothrow_move_constructible_v<QVFileInfo>);
  static_assert(std::is_nothrow_move_assignable_v<QVFileInfo>);
  static_assert(std::is_nothrow_move_constructible_v<QVDirInfo>);
  std::vector<QVFileInfo> list(1);
  // The text must be long enough to live on the heap. A short one may be stored inside the string
  // object, and its address would then change even when the record is moved.
  list[0].fileAbsPath = std::string(100, 'p');
  const char* text = list[0].fileAbsPath.data();
  // Asking for one more than the capacity forces a reallocation, which must move the record.
  list.reserve(list.capacity() + 1);
  EXPECT_EQ(list[0].fileAbsPath.data(), text);  // moved, not copied
}

// Case is folded beyond ASCII too, as "Ä" and "ä" show. The name added to the folder is always 32
// characters, whatever the length of the path.
TEST(FileRecord, CachePathIgnoresPathCase) {
  QVFileInfo a, b;
  a.fileAbsPath = "/Home/Ä/File.TXT";
  b.fileAbsPath = "/home/ä/file.txt";
  a.fileMD5 = b.fileMD5 = "0123456789abcdef0123456789abcdef";
  std::string p = a.getCachePath("/c/");
  EXPECT_EQ(p, b.getCachePath("/c/"));
  EXPECT_EQ(p.size(), 3u + 32u);
  EXPECT_EQ(p.substr(0, 3), "/c/");
  QVFileInfo e;  // MD5 of the empty text
  EXPECT_EQ(e.getCachePath(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// The unit is chosen before rounding: 1048575 is still below 1048576, so it is shown in KB, and
// 1023.999 rounds to "1024.0 KB". A negative size falls through to plain bytes.
TEST(MetaRecords, SizeTextNameOrderAndArchive) {
  struct Case {
    int64_t size;
    const char* text;
  } cases[] = {{1023, "1023 B"},    {1024, "1.0 KB"},          {1048575, "1024.0 KB"},
               {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.0 G"},
               {-1, "-1 B"}};
  for (const auto& c : cases) {
    FileMetaInfo f;
    f.fileSize = c.size;
    EXPECT_EQ(f.getFileSize(), c.text) << c.size;
  }
  DirMetaInfo d1, d2;
  d1.dirName = "docs";
  d2.dirName = "Docs";
  EXPECT_EQ(d1.compare(d2), 0);
  FileMetaInfo f1, f2;
  // With equal names the extension decides, ignoring case: "txt" comes before "TXZ" because t
  // precedes z. A comparison with case would give the opposite sign, since "T" sorts before "t".
  f1.fileName = f2.fileName = "A";
  f1.fileExt = "txt";
  f2.fileExt = "TXZ";
  EXPECT_EQ(f1.compare(f2), -1);

  auto fm = MovariBaseModel::modelWithJSONByCustom<FileMetaInfo>(
      json::parse(R"({"id":5,"fileName":"n","extension":"e","modifyTime":"2020","size":9,)"
                  R"("md5":"m","version":2})"));
  // Going through dump() and parse() proves that the archive survives as text, not just as a JSON
  // object in memory.
  FileMetaInfoWithSpaceID w(77, fm);
  auto back = FileMetaInfoWithSpaceID::decode(json::parse(w.encode().dump()));
  EXPECT_EQ(back.spaceID, 77);
  EXPECT_EQ(back.fileMetaInfo.fileID, 5);
  EXPECT_EQ(back.fileMetaInfo.fileModifyTime, "2020");
  EXPECT_EQ(back.fileMetaInfo.fileVersion, 2);
  DirMetaInfoWithSpaceID dw(3, d1);
  EXPECT_EQ(DirMetaInfoWithSpaceID::decode(dw.encode()).dirMetaInfo.dirName, "docs");
  EXPECT_EQ(DirMetaInfo::decode(json::object()).dirID, 0);
}

// This type exists only in this test, so initWithPhoto() has to accept a photo by its members, not
// by one fixed type. Renaming a member here can stop the test from compiling.
struct FakePhoto {
  int64_t spaceID = 4;
  int64_t resourceID = 10;
  int64_t resourceVersion = 2;
  std::string name;
  int64_t size = 100;
  int64_t modifiedTime = 0;
};

// The name is split at its last dot, so "b.tar.gz" gives "b.tar" and "gz". Without a dot the whole
// name is kept and the extension is empty.
TEST(MetaRecords, PhotoNames) {
  FakePhoto p;
  p.name = "IMG_0001.JPG";
  auto w = FileMetaInfoWithSpaceID::initWithPhoto(p);
  EXPECT_EQ(w.spaceID, 4);
  EXPECT_EQ(w.fileMetaInfo.fileName, "IMG_0001");
  EXPECT_EQ(w.fileMetaInfo.fileExt, "JPG");
  EXPECT_EQ(w.fileMetaInfo.fileModifyTime.size(), 19u);
  p.name = "README";
  auto f = FileMetaInfo::initWithPhoto(p);
  EXPECT_EQ(f.fileName, "README");
  EXPECT_EQ(f.fileExt, "");
  p.name = "b.tar.gz";
  f = FileMetaInfo::initWithPhoto(p);
  EXPECT_EQ(f.fileName, "b.tar");
  EXPECT_EQ(f.fileExt, "gz");
}

// A checksum of -1 in a reply is the signed reading of 32 set bits, and must be written back as
// the unsigned 4294967295. Neighbours absent from the reply read as 0.
TEST(ChunkRecords, ReplyReadingAndRequestWriting) {
  auto e = MovariBaseModel::modelWithJSONByCustom<QVChunkDeltaInfo>(
      json::parse(R"({"checkSum":-1,"md5":"m","size":"2097143","id":5001,"generPre":true,)"
                  R"("needUpload":false,"operation":1})"));
  EXPECT_EQ(e.pioneerChunkID, 0);
  EXPECT_EQ(e.succeedingChunkID, 0);
  EXPECT_TRUE(e.isPTmp);
  EXPECT_FALSE(e.needUpload);
  EXPECT_FALSE(e.isTmp);
  EXPECT_EQ(e.length, 2097143);
  json w = e.toRequestJSON();
  EXPECT_EQ(w["id"], 5001);
  EXPECT_EQ(w["index"], 0);
  EXPECT_EQ(w["checkSum"].get<uint64_t>(), 4294967295u);

  // A temporary chunk is sent under "index" and without an "id", whereas the chunk above, not
  // temporary, sent its "id" and an "index" of 0.
  QVChunkDeltaInfo t;
  t.isTmp = true;
  t.chunkID = 3;
  t.weakCheckSum = 4294967295;
  t.pioneerChunkID = -1;
  json tw = t.toRequestJSON();
  EXPECT_FALSE(tw.contains("id"));
  EXPECT_EQ(tw["index"], 3);
  EXPECT_EQ(tw["checkSum"].get<uint64_t>(), 4294967295u);
  EXPECT_EQ(tw["pre"], -1);
  EXPECT_TRUE(tw["generNext"].is_boolean());

  // Unlike a chunk read from a reply, a new status starts with -1 for both neighbours. clearAll()
  // resets the chunk's ID, position and status but keeps both checksums, so it must not be used to
  // get a blank record.
  ChunkStatus s;
  EXPECT_EQ(s.pioneerChunkID, -1);
  EXPECT_EQ(s.succeedingChunkID, -1);
  s.MD5 = "m";
  s.weakCheckSum = 7;
  s.chunkID = 9;
  s.startPosition = 5;
  s.status = 1;
  s.clearAll();
  EXPECT_EQ(s.chunkID, 0);
  EXPECT_EQ(s.startPosition, 0);
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.MD5, "m");
  EXPECT_EQ(s.weakCheckSum, 7u);
}

// Fields are first moved off their defaults, so the checks after clearAll() prove a reset. The
// defaults are not all zero, which is why clearing cannot simply zero the record.
TEST(SettingsRecords, Defaults) {
  UserSettingInfo u;
  u.proxyPassword = "x";
  u.port = 1;
  u.proxyMainType = 0;
  u.clearAll();
  EXPECT_EQ(u.proxyMainType, 1) << "a new account follows the system's proxy settings";
  EXPECT_EQ(u.port, 8080);
  EXPECT_EQ(u.maxDownloadSpeed, 50);
  EXPECT_EQ(u.maxUploadSpeed, 10);
  EXPECT_EQ(u.proxyPassword, "");
  GlobalSettingInfo g;
  EXPECT_TRUE(g.isDesktopNotify);
  EXPECT_TRUE(g.isAutoRun);
  EXPECT_FALSE(g.isLanSync);
  EXPECT_FALSE(g.isHttpsProtection);
  // The values are given by position, so reordering the fields of UserInfo would change or break
  // this line.
  UserInfo i{5, "n", 6};
  i.clearAll();
  EXPECT_EQ(i.userID, 0);
  EXPECT_EQ(i.name, "");
  UserLoginInfo l;
  EXPECT_TRUE(l.excludeDirs.empty());
  EXPECT_TRUE(l.groupFoldersCache.empty());
  // A code without a text of its own gets a general message that includes the number.
  EXPECT_EQ(getErrorString(5), "未处理错误，错误码：5");
  EXPECT_EQ(getErrorString(-73), "验证身份失败");
  EXPECT_EQ(getErrorString(-29), "计算机信息不符");
}

}  // namespace
}  // namespace vx
