// The service client's records, the model base's generic fill and archiving,
// and the result-code texts. Pure: no service needed.
#include <gtest/gtest.h>

#include "sdk/AppVersionInfo.h"
#include "sdk/CastDateText.h"
#include "sdk/Demo.h"
#include "sdk/GroupInfo.h"
#include "sdk/InboxPackageOutline.h"
#include "sdk/MessageInfo.h"
#include "sdk/MovariAPIClient.h"
#include "sdk/QVBackupSnapshot.h"
#include "sdk/QVPlugin.h"
#include "sdk/QVShareInfo.h"
#include "sdk/QuotaInfo.h"
#include "sdk/ShareInfo.h"
#include "sdk/SnapshotItem.h"

namespace vx {
namespace {

using nlohmann::json;

// A record with every property kind, for the generic fill.
class Child : public MovariBaseModel {
 public:
  std::string label;
  int64_t n = 0;
  // Registers label but not n. The table below lists both, so a fill can set n, yet a child with
  // label "c" exports as {"label":"c"} with no n.
  Child() { addKey("label"); }
  void setFromDictionaryByCustom(const json&) override {}
  const ModelPropertyTable& properties() const override {
    // Built on the first call and shared by all instances, so the returned reference stays valid
    // for the rest of the run.
    static const ModelPropertyTable t =
        ModelPropertyTableBuilder<Child>().add("label", &Child::label).add("n", &Child::n).build();
    return t;
  }
};

// Mixes a number, a flag, an optional text, raw JSON, one nested record and a list of them, so a
// single dictionary exercises the fill for each kind.
class Parent : public MovariBaseModel {
 public:
  int32_t count = 0;
  bool flag = false;
  std::optional<std::string> title;
  json raw;
  std::shared_ptr<Child> child;
  std::vector<std::shared_ptr<Child>> children;
  Parent() {
    // flag and raw are left out here on purpose of the export test: they are fillable through
    // properties(), but unregistered keys do not appear in toDictionary().
    for (const char* k : {"count", "title", "child", "children"}) addKey(k);
  }
  void setFromDictionaryByCustom(const json&) override {}
  // Gives the fill the factory for nested records. The single child and the list elements share
  // one factory, and null marks a key whose value is not a nested record.
  ModelFactory classForKey(const std::string& key) const override {
    return key == "child" || key == "children" ? &makeModel<Child> : nullptr;
  }
  const ModelPropertyTable& properties() const override {
    // The names must equal the dictionary keys, because the fill matches a value to a member by
    // this text.
    static const ModelPropertyTable t = ModelPropertyTableBuilder<Parent>()
                                            .add("count", &Parent::count)
                                            .add("flag", &Parent::flag)
                                            .add("title", &Parent::title)
                                            .add("raw", &Parent::raw)
                                            .add("child", &Parent::child)
                                            .add("children", &Parent::children)
                                            .build();
    return t;
  }
};

TEST(ModelBaseTest, GenericFillAssignsByNameAndBuildsNestedRecords) {
  json d = json::parse(R"({"count":"12","flag":1,"title":"t","raw":{"a":[1]},
      "child":{"label":"c","n":3},"children":[{"label":"x"},{"label":"y"}],"unknown":5})");
  Parent p = MovariBaseModel::modelWithJSON<Parent>(d);
  // The fill converts loosely: the text "12" becomes the number 12, and the number 1 becomes true
  // for flag.
  EXPECT_EQ(p.count, 12);
  EXPECT_TRUE(p.flag);
  EXPECT_EQ(p.title, "t");
  EXPECT_EQ(p.raw, json::parse(R"({"a":[1]})"));
  ASSERT_TRUE(p.child);
  EXPECT_EQ(p.child->label, "c");
  EXPECT_EQ(p.child->n, 3);
  ASSERT_EQ(p.children.size(), 2u);
  EXPECT_EQ(p.children[1]->label, "y");
  EXPECT_EQ(p.keys->size(), d.size());  // every key of the dictionary, the unknown one too

  // A dictionary for a list property takes the list under its first member.
  Parent q;
  q.setFromDictionary(json::parse(R"({"children":{"items":[{"label":"z"}]}})"));
  ASSERT_EQ(q.children.size(), 1u);
  EXPECT_EQ(q.children[0]->label, "z");

  // An empty dictionary still leaves keys set, just with nothing in it, so callers can tell a
  // filled record from its contents. The ASSERT guards the dereference that follows.
  Parent empty = MovariBaseModel::modelWithJSON<Parent>(json::object());
  ASSERT_TRUE(empty.keys);
  EXPECT_TRUE(empty.keys->empty());
  EXPECT_TRUE(MovariBaseModel::modelArrayWithJSON<Parent>(json::array()).empty());
  EXPECT_TRUE(MovariBaseModel::modelArrayWithJSONByCustom<GroupInfo>(json::array()).empty());
}

TEST(ModelBaseTest, ArchiveAndExportWalkTheRegisteredKeys) {
  Parent p;
  p.count = 7;
  p.child = std::make_shared<Child>();
  p.child->label = "c";
  json exported = p.toDictionary();
  // The empty children list is written as [], unlike the unset title. flag and raw are missing
  // because Parent does not register them.
  EXPECT_EQ(exported, json::parse(R"({"count":7,"child":{"label":"c"},"children":[]})"))
      << "an absent title is left out";

  Parent restored;
  // The two encodings are read back by the same initWithCoder call, which is not told which form
  // it receives, so both must stay recognisable from the archive itself.
  restored.initWithCoder(p.encodeWithCoder(true));
  EXPECT_EQ(restored.count, 7);
  ASSERT_TRUE(restored.child);
  EXPECT_EQ(restored.child->label, "c");

  Parent byPosition;
  byPosition.initWithCoder(p.encodeWithCoder(false));
  EXPECT_EQ(byPosition.count, 7);

  GroupInfo none;  // no registered keys: nothing to archive or export
  EXPECT_TRUE(none.encodeWithCoder().empty());
  EXPECT_TRUE(none.toDictionary().empty());
}

TEST(RecordsTest, QuotaInfoReadsItsKeysAndKeepsEightNames) {
  QuotaInfo q;
  q.initWithDictionary(
      json::parse(R"({"type":2,"id":7001,"name":"Team","currentQuota":10,"maxQuota":100})"));
  EXPECT_EQ(q.type, 2);
  // The reply's "id" lands in userID, and the export writes it as "userID", so an exported
  // dictionary does not mirror the input.
  EXPECT_EQ(q.userID, 7001);
  EXPECT_EQ(q.name, "Team");
  EXPECT_EQ(q.currentQuota, 10);
  EXPECT_EQ(q.maxQuota, 100);
  EXPECT_EQ(q.recyleQuota, 0);
  // The input has five keys but the record holds eight names: here keys does not follow the
  // dictionary, unlike in the generic fill.
  EXPECT_EQ(q.keys->size(), 8u);
  json d = q.toDictionary();
  EXPECT_EQ(d["userID"], 7001);
  QuotaInfo unnamed;
  EXPECT_FALSE(unnamed.toDictionary().contains("name"));
  QuotaInfo restored;
  restored.initWithCoder(q.encodeWithCoder());
  EXPECT_EQ(restored.name, "Team");
  EXPECT_EQ(restored.maxQuota, 100);
}

TEST(RecordsTest, GroupMessagePluginAndVersionRecords) {
  auto g = MovariBaseModel::modelWithJSONByCustom<GroupInfo>(
      json::parse(R"({"groupUserId":"5","userId":9,"userNick":"组"})"));
  EXPECT_EQ(g.groupID, 5);
  EXPECT_EQ(g.groupOwnerID, 9);
  EXPECT_EQ(g.groupName, "组");
  GroupInfo a, b;
  a.groupID = 3;
  b.groupID = 12;
  b.groupName = "other";
  // The order is numeric: 3 comes before 12, although as text "12" would sort first.
  EXPECT_EQ(a.compareByID(b), -1);
  EXPECT_EQ(b.compareByID(a), 1);
  a.groupID = 12;
  // Equal identifiers compare as 0 even though the group names differ.
  EXPECT_EQ(a.compareByID(b), 0);

  auto m = MovariBaseModel::modelWithJSONByCustom<MessageInfo>(
      json::parse(R"({"message":"hi","url":"http://m"})"));
  EXPECT_EQ(m.content, "hi");
  EXPECT_EQ(m.jumpingURL, "http://m");
  EXPECT_FALSE(m.isSSO);

  auto p = MovariBaseModel::modelWithJSONByCustom<QVPlugin>(
      json::parse(R"({"pluginType":2,"status":1,"features":"{\"password\":\"p\"}"})"));
  // The features value is JSON text inside JSON, so it is parsed a second time to give an object.
  // A missing or unparsable text must leave feature null rather than throw.
  EXPECT_EQ(p.feature, json::parse(R"({"password":"p"})"));
  EXPECT_TRUE(MovariBaseModel::modelWithJSONByCustom<QVPlugin>(json::object()).feature.is_null());
  EXPECT_TRUE(
      MovariBaseModel::modelWithJSONByCustom<QVPlugin>(json::parse(R"({"features":"garbled{"})"))
          .feature.is_null());

  auto v = MovariBaseModel::modelWithJSONByCustom<AppVersionInfo>(
      json::parse(R"({"downloadURL":"no","serverVersion":2})"));
  // The reply holds a text under "downloadURL", yet the field stays empty, so this fill does not
  // take it from the key of the same name.
  EXPECT_EQ(v.downloadURL, "");
  EXPECT_EQ(v.serverVersion, "") << "a number where a text belongs is ignored";
  AppVersionInfo copy;
  v.downloadURL = "u";
  copy.setData(v);
  EXPECT_EQ(copy.downloadURL, "u");
}

TEST(RecordsTest, DemoDictionaryJSONAndArchive) {
  Demo d = Demo::initWithDictionary(json::parse(R"({"demoId":"88","demoOwner":4,
      "demoSessions":[{"sessionId":"s1"},{"sessionId":"s2"}],
      "demoCreated":"2014-01-02 03:04:05","totalPages":"3"})"));
  // A reply without demoType reads as "web"; one that names a type keeps it, as the "desktop" case
  // below shows.
  EXPECT_EQ(d.demoType, "web");
  ASSERT_TRUE(d.demoSessions);
  ASSERT_EQ(d.demoSessions->size(), 2u);
  EXPECT_EQ((*d.demoSessions)[1].sessionId, "s2");
  EXPECT_EQ(d.totalPages, 3);
  ASSERT_TRUE(d.demoCreated);
  // The text survives a parse and a format unchanged, so both directions must agree on the time
  // zone or the hour would shift.
  EXPECT_EQ(castDateText(*d.demoCreated), "2014-01-02 03:04:05");
  json written = json::parse(d.JSONString());
  EXPECT_EQ(written["demoCreated"], "2014-01-02 03:04:05");
  // Sessions were read above but are left out of the JSON text. The archive does carry them, as
  // the restored copy shows further down.
  EXPECT_FALSE(written.contains("demoSessions"));

  // An absent list and an empty list stay distinct: the first leaves the optional unset, the
  // second sets it to an empty vector.
  EXPECT_FALSE(Demo::initWithDictionary(json::object()).demoSessions);
  EXPECT_TRUE(
      Demo::initWithDictionary(json::parse(R"({"demoSessions":[]})")).demoSessions->empty());
  EXPECT_EQ(Demo::initWithDictionary(json::parse(R"({"demoType":"desktop"})")).demoType, "desktop");

  Demo cast;
  cast.action = "createDemo";
  cast.demoOwner = 42;
  cast.demoType = "desktop";
  cast.desktopInfo = "{streamID:'abc'}";
  // desktopInfo travels as an opaque string; its bare key and single quotes are not valid JSON, so
  // it must not be parsed. Fields that were not set are omitted, and comparing parsed values makes
  // key order irrelevant.
  EXPECT_EQ(json::parse(cast.JSONString()),
            json::parse(R"({"action":"createDemo","demoOwner":42,"demoType":"desktop",
                            "desktopInfo":"{streamID:'abc'}"})"));

  Demo restored = Demo::initWithCoder(d.encodeWithCoder());
  EXPECT_EQ(restored.demoId, "88");
  EXPECT_EQ(restored.demoOwner, 4);
  EXPECT_EQ(restored.demoCreated, d.demoCreated);
  EXPECT_EQ(restored.demoSessions->size(), 2u);

  DemoSession s;
  // Two different times, so that swapping the fields in the archive would show.
  s.sessionCreated = dateFromMillis(1000000);
  s.gmtModified = dateFromMillis(2000000);
  DemoSession back = DemoSession::initWithCoder(s.encodeWithCoder());
  EXPECT_EQ(back.sessionCreated, s.sessionCreated);
  EXPECT_EQ(back.gmtModified, s.gmtModified);
}

TEST(RecordsTest, ShareInboxAndSnapshotRecords) {
  auto share = MovariBaseModel::modelWithJSONByCustom<ShareInfo>(
      json::parse(R"({"id":1,"sourceId":"2","isFolder":true,"sharePassword":"ab12"})"));
  // resourceID comes from "sourceId", not from "id", which is 1 here.
  EXPECT_EQ(share.resourceID, 2);
  EXPECT_TRUE(share.isFolder);

  QVShareInfo details;
  details.setFromDictionaryByCustom(
      json::parse(R"({"name":"n","createTime":1500,"downloadCount":"7"})"));
  EXPECT_EQ(details.name, "n");
  // The time is cut to whole seconds: 1500 ms becomes 1000 ms.
  EXPECT_EQ(millisFromDate(details.createTime), 1000);
  EXPECT_EQ(details.downloadCount, 0u) << "unsigned fields take JSON numbers only";
  // Filling the same object again resets what the new dictionary lacks: name goes back to unset
  // and createTime to 0, so no value from the earlier fill lingers.
  details.setFromDictionaryByCustom(json::parse(R"({"url":"u"})"));
  EXPECT_FALSE(details.name);
  EXPECT_EQ(millisFromDate(details.createTime), 0);

  auto inbox = MovariBaseModel::modelWithJSONByCustom<InboxPackageOutline>(
      json::parse(R"({"itemCount":3,"totalSize":2048,"summary":"ignored","fileCount":9,
                      "bizStatue":4,"bizStatus":8,"receivers":[{"id":1,"name":"a"}]})"));
  // The summary is composed locally from itemCount and totalSize (2048 / 1024 = 2.0 KB), and the
  // reply's own summary is discarded. totalCount takes fileCount, 9, instead.
  EXPECT_EQ(inbox.summary, "3个文件，2.0 KB");
  EXPECT_EQ(inbox.totalCount, 9);
  // With both spellings present, the value under "bizStatue" wins over the one under "bizStatus".
  EXPECT_EQ(inbox.bizStatus, 4);
  ASSERT_EQ(inbox.receivers.size(), 1u);
  EXPECT_EQ(inbox.receivers[0].userName, "a");
  inbox.totalSize = 1000;
  // Units step at 1024, so 1000 is still printed in bytes and without a decimal.
  EXPECT_EQ(inbox.getSizeString(), "1000 B");
  // 1073741824 is 1024 cubed. The LL suffix makes the product 64-bit; 5368709120 would overflow a
  // 32-bit int.
  inbox.totalSize = 5LL * 1073741824;
  EXPECT_EQ(inbox.getSizeString(), "5.0 GB");
  // The first value moves down by 3, from 10 to 7, and the other three pass through unchanged.
  EXPECT_EQ(InboxPackageOutline::frameInDetail({10, 1, 2, 3}), (QVRect{7, 1, 2, 3}));

  auto folder = MovariBaseModel::modelWithJSONByCustom<SnapshotItem>(
      json::parse(R"({"sourceType":1,"sourceName":"a/b/c"})"));
  // sourceType 1 gives a folder and 2 a file, while a missing type counts as a file. The last
  // component is the text after the final slash.
  EXPECT_FALSE(folder.isFile);
  EXPECT_EQ(folder.lastComponent, "c");
  EXPECT_EQ(folder.fileExtIfExist, "");
  auto file = MovariBaseModel::modelWithJSONByCustom<SnapshotItem>(
      json::parse(R"({"sourceType":2,"sourceName":"a/b.txt"})"));
  EXPECT_TRUE(file.isFile);
  EXPECT_EQ(file.fileExtIfExist, "txt");
  EXPECT_TRUE(MovariBaseModel::modelWithJSONByCustom<SnapshotItem>(json::object()).isFile);

  QVBackupSnapshot snap;
  snap.backupTime = 1500;
  snap.summary = "s";
  // backupTime is read as milliseconds and printed in UTC with the fraction dropped, so 1500 shows
  // as one second past the epoch.
  EXPECT_EQ(snap.description(),
            "spaceID:0, userID:0, snapshotID:0, backupSize:0, backupTime:1970-01-01 00:00:01 "
            "+0000, fileCount:0, dirCount:0, summary:s");
}

TEST(ErrorTextTest, ListedCodesAndGenericSentence) {
  EXPECT_EQ(MovariAPIClient::getErrorDescription(-90), "网络异常，请检查网络连接状态");
  EXPECT_EQ(MovariAPIClient::getErrorDescription(20014), "用户名或密码错误");
  EXPECT_EQ(MovariAPIClient::getErrorDescription(20119), "用户不存在");
  EXPECT_EQ(MovariAPIClient::getErrorDescription(30002), "暂不支持投递空文件夹");
  // These codes have no text of their own and fall back to the generic sentence with the number.
  // -91 sits right beside the listed -90, so matching is by exact code, not by range; 0 gets no
  // special treatment either.
  for (int code : {20001, 20112, 20113, 20118, 20121, 20126, 0, -71, -82, -70, -91}) {
    EXPECT_EQ(MovariAPIClient::getErrorDescription(code),
              "发生异常，错误码：" + std::to_string(code));
  }
}

}  // namespace
}  // namespace vx
