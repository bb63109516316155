// Album and photo calls against the local service.
#include <gtest/gtest.h>

#include <filesystem>

#include "sdk/Photo.h"
#include "sdk/tests/ServiceFixture.h"
#include "sdk/tests/TempFolder.h"

namespace vx::testing {
namespace {

using movari::local::Fault;
using namespace std::chrono_literals;

// Signs in before each test and turns the callback-based upload and download calls into plain
// return values by running the main queue until they complete.
class AlbumCallsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // The base SetUp has to run first, since signing in uses the client and the service it
    // provides. The returned account ID also serves as the space ID in the tests below.
    alice_ = signIn();
  }

  struct Upload {
    bool done = false;
    QVResult code = 1;
    // Starts at -1 so that an expected 0 proves the callback delivered it.
    int64_t id = -1;
  };
  // Uploads from memory when data is given, otherwise from path. The capture time is fixed at
  // 1400000000 seconds so that tests can compare it.
  Upload upload(const std::optional<std::string>& data, const std::string& path,
                const std::string& name, const std::string& ukey, int64_t size = -1) {
    Upload u;
    // A negative size means "work it out": 23 bytes of data give 23, and no data gives 0, so a
    // test that uploads from a file has to pass the size itself.
    if (size < 0) size = data ? static_cast<int64_t>(data->size()) : 0;
    client_->uploadPhoto(data, path, name, 1400000000, ukey, size, {}, [&](QVResult c, int64_t id) {
      u.done = true;
      u.code = c;
      u.id = id;
    });
    EXPECT_TRUE(pumpUntil([&] { return u.done; }));
    return u;
  }

  // The reply goes either to path or into data. Both are passed on unchecked so that tests can
  // also try the combinations the client refuses.
  QVResult download(int64_t resourceID, const std::string& path,
                    std::shared_ptr<std::string> data) {
    bool done = false;
    QVResult code = 1;
    client_->downloadPhoto(1, resourceID, 0, path, std::move(data), {}, [&](QVResult c) {
      done = true;
      code = c;
    });
    // Waits before returning because the callback writes to the locals done and code.
    EXPECT_TRUE(pumpUntil([&] { return done; }));
    return code;
  }

  // Builds a fault that answers one request on the given path; after that the service replies
  // normally again.
  Fault fault(const std::string& path, int status, std::string body,
              std::map<std::string, std::string> headers = {}) {
    Fault f;
    f.path = path;
    f.status = status;
    f.body = std::move(body);
    f.headers = std::move(headers);
    f.times = 1;
    return f;
  }

  // The multipart part "file" of a recorded request.
  static const movari::local::RecordedRequest::Part* filePart(
      const movari::local::RecordedRequest& r) {
    // The result points into r, so it is valid only while that request exists and is not
    // reassigned; null means that no part has this name.
    for (const auto& p : r.parts) {
      if (p.name == "file") return &p;
    }
    return nullptr;
  }

  int64_t alice_ = 0;
};

// Goes from no filters to a time and a length, and checks at each step what reaches the form.
TEST_F(AlbumCallsTest, ListingFieldsAreSentOnlyWhenGiven) {
  ASSERT_EQ(client_->listPhotos(std::nullopt, 0), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/api/album/listPhotos");
  // A length of 0 counts as not given, so the field is left out instead of being sent as "0".
  EXPECT_EQ(r.form.size(), 1u) << "access_token only";

  // 1900 ms is cut to whole seconds, not rounded, so the form carries "1".
  const MovariAPIClient::TimePoint almostTwo{1900ms};
  ASSERT_EQ(client_->listPhotos(almostTwo, 50), kQVSuccess);
  r = lastRequest();
  EXPECT_EQ(r.form["fromTime"], "1");
  EXPECT_EQ(r.form["length"], "50");

  // Three old entries, which the call must clear even though the listing finds nothing.
  std::vector<Photo> photos(3);
  ASSERT_EQ(client_->listPhotosFromDate(almostTwo, 10, 2, photos), kQVSuccess);
  r = lastRequest();
  // The third argument was 2, yet the form still asks for type 1.
  EXPECT_EQ(r.form["fileType"], "1") << "photos are asked for whatever the type";
  EXPECT_TRUE(photos.empty());
}

// Stores one photo from memory and one from a file, then checks that the listing and the key list
// return both.
TEST_F(AlbumCallsTest, UploadThenListAndKeys) {
  TempFolder dir;
  const std::string bytes = "JPEG-bytes-of-a-holiday";
  Upload u = upload(bytes, "", "假期 照片#1.jpg", "uk-1");
  ASSERT_EQ(u.code, kQVSuccess);
  EXPECT_GT(u.id, 0);
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/api/photo/upload");
  // The upload takes seconds and sends milliseconds: 1400000000 becomes 1400000000000. The listing
  // below converts it back.
  EXPECT_EQ(r.form["captureTime"], "1400000000000");
  EXPECT_EQ(r.form["fileSize"], std::to_string(bytes.size()));
  EXPECT_EQ(r.form["ukey"], "uk-1");
  const auto* part = filePart(r);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->fileName, MovariAPIClient::percentEncodeFileName("假期 照片#1.jpg"));
  EXPECT_EQ(part->contentType, "application/octet-stream");
  EXPECT_EQ(part->content, bytes);

  // From a local file when no bytes are given.
  const std::string path = dir.file("b.png");
  TempFolder::write(path, "PNG-bytes");
  // Passes 9, the length of "PNG-bytes", because the helper cannot work out a size without data.
  Upload fromFile = upload(std::nullopt, path, "b.png", "uk-2", 9);
  ASSERT_EQ(fromFile.code, kQVSuccess);
  // Assigning r invalidates the part pointer taken from the earlier request, so the file part is
  // looked up again below.
  r = lastRequest();
  ASSERT_NE(filePart(r), nullptr);
  EXPECT_EQ(filePart(r)->content, "PNG-bytes");

  std::vector<Photo> photos;
  ASSERT_EQ(client_->listPhotosFromDate(std::nullopt, 0, 0, photos), kQVSuccess);
  ASSERT_EQ(photos.size(), 2u);
  // Picks the photo by size (23 bytes against 9), so the test does not depend on the order of the
  // listing.
  const Photo* holiday =
      photos[0].size == static_cast<int64_t>(bytes.size()) ? &photos[0] : &photos[1];
  EXPECT_EQ(holiday->name, "假期 照片#1.jpg");
  EXPECT_EQ(holiday->captureTimestamp, 1400000000);
  EXPECT_TRUE(holiday->isPhoto);
  EXPECT_EQ(holiday->spaceID, alice_);
  EXPECT_GT(holiday->resourceID, 0);
  EXPECT_GT(holiday->modifiedTime, 0);

  std::vector<std::string> keys;
  // The repeated call is intended: keys is not cleared in between, so it ends with both keys
  // twice.
  ASSERT_EQ(client_->getAllAssetsUKs(keys), kQVSuccess);
  ASSERT_EQ(client_->getAllAssetsUKs(keys), kQVSuccess);
  EXPECT_EQ(keys, (std::vector<std::string>{"uk-1", "uk-2", "uk-1", "uk-2"}))
      << "each call appends";
}

TEST_F(AlbumCallsTest, UploadReplyOutcomes) {
  struct Case {
    const char* name;
    Fault fault;
    QVResult code;
    int64_t id;
  };
  // Several refused cases carry id 77 in a readable body, so they show that the status or the
  // header wins over the body and that the id is then reported as 0. An empty "files" array is
  // different: it succeeds, with id 0.
  const std::vector<Case> cases = {
      {"stored", fault("/api/photo/upload", 200, R"({"files":[{"id":77}]})"), kQVSuccess, 77},
      {"no stored file", fault("/api/photo/upload", 200, R"({"files":[]})"), kQVSuccess, 0},
      {"body no JSON", fault("/api/photo/upload", 200, "<html>"), kQVServerSystemError, 0},
      {"status 201", fault("/api/photo/upload", 201, R"({"files":[{"id":77}]})"),
       kQVServerUnavailable, 0},
      {"status 400", fault("/api/photo/upload", 400, "{}"), kQVServerSystemError, 0},
      {"header -80", fault("/api/photo/upload", 200, R"({"files":[{"id":77}]})", {{"e", "-80"}}),
       kQVOutOfQuota, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears first so that a fault left over from an earlier case cannot answer this upload.
    service_->clearFaults();
    service_->addFault(c.fault);
    Upload u = upload(std::string("x"), "", "a.jpg", "k");
    EXPECT_EQ(u.code, c.code);
    EXPECT_EQ(u.id, c.id);
  }
}

TEST_F(AlbumCallsTest, UploadPreconditions) {
  // SetUp has already signed in; without clearing, those requests would break the check below that
  // nothing was sent.
  service_->clearRequests();
  // No data and no path is an invalid argument, while a path that cannot be opened is a file
  // access error; both are found before any request goes out.
  EXPECT_EQ(upload(std::nullopt, "", "a.jpg", "k").code, kQVInvalidArgument);
  EXPECT_EQ(upload(std::nullopt, "/nonexistent/vx/a.jpg", "a.jpg", "k").code, kQVFileAccessErr);
  EXPECT_TRUE(service_->requests().empty());
}

// Entries with a non-zero status count as deleted only in the unbroken run at the end of the
// listing, and they are collected from the back.
TEST_F(AlbumCallsTest, IncrementalListingSplitsTheTrailingDeletedRun) {
  struct Case {
    std::vector<int> statuses;
    std::vector<int64_t> kept;     // photo IDs left in newAssets
    std::vector<int64_t> deleted;  // photo IDs in deletedAssets, in order
  };
  // In the first case the statuses 0, 1, 0, 2, 3 belong to photos 1 to 5. Photos 5 and 4 are taken
  // from the end, photo 3 has status 0 and stops the run, and photo 2 stays among the kept ones
  // despite its status 1. In the second case the run reaches the start, so nothing is kept.
  const std::vector<Case> cases = {
      {{0, 1, 0, 2, 3}, {1, 2, 3}, {5, 4}},
      {{1, 1}, {}, {2, 1}},
      {{0, 0}, {1, 2}, {}},
  };
  for (const auto& c : cases) {
    nlohmann::json objects = nlohmann::json::array();
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      // IDs count from 1, so an ID in the expected lists is the entry's position plus one.
      objects.push_back({{"photoID", i + 1}, {"status", c.statuses[i]}});
    }
    service_->clearFaults();
    service_->addFault(fault("/api/album/listPhotos", 200,
                             nlohmann::json{{"error", 0},
                                            {"objects", objects},
                                            {"hasMore", true},
                                            {"cursorItemID", 41},
                                            {"spaceLastModifyTime", 1234}}
                                 .dump()));
    int64_t cursor = 0;
    bool more = false;
    int64_t spaceTS = 0;
    std::vector<Photo> fresh;
    std::vector<Photo> gone;
    ASSERT_EQ(client_->listPhotosFrom(1, 2, 3, 1, 100, cursor, more, spaceTS, fresh, gone),
              kQVSuccess);
    std::vector<int64_t> kept, deleted;
    for (const auto& p : fresh) kept.push_back(p.photoID);
    for (const auto& p : gone) deleted.push_back(p.photoID);
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(cursor, 41);
    EXPECT_TRUE(more);
    EXPECT_EQ(spaceTS, 1234);
  }
  auto r = lastRequest();
  // The values 1, 2 and 3 passed above differ so that a mix-up of the two bounds and the cursor
  // would show in the form.
  EXPECT_EQ(r.form["lowerBoundTS"], "1");
  EXPECT_EQ(r.form["upperBoundTS"], "2");
  EXPECT_EQ(r.form["cursorItemID"], "3");
  EXPECT_EQ(r.form["fileType"], "1");
  EXPECT_EQ(r.form["pageSize"], "100");
}

// Runs the same split on a listing made by the service itself, then checks that a failed call
// leaves earlier results alone.
TEST_F(AlbumCallsTest, IncrementalListingReportsADeletedAsset) {
  const int64_t first = service_->addPhoto(alice_, "a.jpg", "A", 1000, "ka");
  // Moving the clock between the steps gives them different times, with the deletion as the latest
  // change.
  service_->advanceTime(1);
  const int64_t second = service_->addPhoto(alice_, "b.jpg", "B", 2000, "kb");
  service_->advanceTime(1);
  ASSERT_TRUE(service_->deletePhoto(alice_, first));

  // The starting values differ from the expected results, so the checks below show that the call
  // wrote more and spaceTS.
  int64_t cursor = -1;
  bool more = true;
  int64_t spaceTS = -1;
  std::vector<Photo> fresh, gone;
  ASSERT_EQ(client_->listPhotosFrom(0, 0, 0, 0, 100, cursor, more, spaceTS, fresh, gone),
            kQVSuccess);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].photoID, second);
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].photoID, first);
  EXPECT_NE(gone[0].status, 0);
  EXPECT_FALSE(more);
  EXPECT_GT(spaceTS, 0);

  // A failed listing touches none of the out values.
  service_->addFault(fault("/api/album/listPhotos", 200, R"({"error":20008})"));
  // Fresh values, distinct from the last results, so that any write by the failing call is
  // visible. The reply has status 200, and the refusal is the error 20008 in its body.
  cursor = 5;
  more = true;
  spaceTS = 6;
  EXPECT_EQ(client_->listPhotosFrom(0, 0, 0, 0, 100, cursor, more, spaceTS, fresh, gone),
            kQVInvalidAccessToken);
  EXPECT_EQ(cursor, 5);
  EXPECT_TRUE(more);
  EXPECT_EQ(spaceTS, 6);
  // The two lists still hold one entry each from the successful call; the failed one neither
  // clears nor extends them.
  EXPECT_EQ(fresh.size(), 1u);
  EXPECT_EQ(gone.size(), 1u);
}

// Covers both destinations, a failing status, the refused argument combinations and a dropped
// connection.
TEST_F(AlbumCallsTest, AssetDownloadToAFileOrToData) {
  TempFolder dir;
  Upload u = upload(std::string("the-photo-bytes"), "", "p.jpg", "kp");
  ASSERT_EQ(u.code, kQVSuccess);
  std::vector<Photo> photos;
  ASSERT_EQ(client_->listPhotosFromDate(std::nullopt, 0, 0, photos), kQVSuccess);
  ASSERT_EQ(photos.size(), 1u);
  // The download is addressed by the listing's resourceID, not by the id the upload returned.
  const int64_t resource = photos[0].resourceID;

  const std::string path = dir.file("p.jpg");
  ASSERT_EQ(download(resource, path, nullptr), kQVSuccess);
  EXPECT_EQ(TempFolder::read(path), "the-photo-bytes");
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/stream/photo.do");
  EXPECT_EQ(r.form["id"], std::to_string(resource));
  EXPECT_EQ(r.form["zoom"], "0");

  // The old text shows that the data is replaced rather than appended to.
  auto data = std::make_shared<std::string>("old");
  ASSERT_EQ(download(resource, "", data), kQVSuccess);
  EXPECT_EQ(*data, "the-photo-bytes");

  // The data takes the reply body whatever the code.
  service_->addFault(fault("/stream/photo.do", 500, "server trouble"));
  EXPECT_EQ(download(resource, "", data), kQVServerUnavailable);
  // After a failure the buffer holds the error text, so a caller must check the code before using
  // it as a photo.
  EXPECT_EQ(*data, "server trouble");

  // Exactly one destination.
  EXPECT_EQ(download(resource, "", nullptr), kQVInvalidArgument);
  // Naming both a file and a buffer is refused just like naming neither.
  EXPECT_EQ(download(resource, path, data), kQVInvalidArgument);

  // A transfer without a reply leaves no file.
  Fault drop;
  drop.path = "/stream/photo.do";
  drop.dropConnection = true;
  service_->addFault(drop);
  EXPECT_EQ(download(resource, dir.file("q.jpg"), nullptr), kQVNetworkFailure);
  EXPECT_FALSE(std::filesystem::exists(dir.file("q.jpg")));
  // The one entry is p.jpg from the first download, so neither q.jpg nor a temporary file may
  // remain.
  EXPECT_EQ(dir.entryCount(), 1u) << "no partial file left behind";
}

TEST_F(AlbumCallsTest, ThumbnailsByFormAndByAddress) {
  const int64_t fileID = service_->putFileAt(alice_, "/pics/t.png", "thumb-bytes");
  ASSERT_GT(fileID, 0);
  // The last argument picks the letter, 0 for N and 1 for B; width and height follow, joined by an
  // x.
  EXPECT_EQ(MovariAPIClient::getThumbnailModeStringForWidth(120, 90, 0), "N120x90");
  EXPECT_EQ(MovariAPIClient::getThumbnailModeStringForWidth(64, 64, 1), "B64x64");

  bool done = false;
  QVResult code = 1;
  std::optional<std::string> body;
  client_->getThumbnailData(alice_, fileID, "N120x90",
                            [&](QVResult c, std::optional<std::string> b) {
                              done = true;
                              code = c;
                              body = std::move(b);
                            });
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  ASSERT_EQ(code, kQVSuccess);
  EXPECT_EQ(body, "thumb-bytes");
  auto r = lastRequest();
  EXPECT_EQ(r.path, "/downloadImage.do");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.form["spaceId"], std::to_string(alice_));
  EXPECT_EQ(r.form["fileId"], std::to_string(fileID));
  EXPECT_EQ(r.form["mode"], "N120x90");

  // The address form: fetched with a plain GET, it reaches the same file.
  const std::string url = client_->getThumbnailURLString(alice_, fileID, "N120x90", true);
  auto request = std::make_shared<HttpRequest>(url);
  // The address already carries the parameters in its query, so no form is needed, unlike the POST
  // above.
  request->setRequestMethod("GET");
  client_->setupRequest(*request);
  HttpResponse response;
  ASSERT_EQ(client_->performSync(request, response), kQVSuccess);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "thumb-bytes");
  r = lastRequest();
  // The service records the token in redacted form, so the expected value has to go through the
  // same redaction.
  EXPECT_EQ(r.query["access_token"], service_->redacted(*client_->accessToken()));
  // With false as the last argument the address leaves the token out, so it cannot authorize a
  // fetch by itself.
  EXPECT_EQ(client_->getThumbnailURLString(alice_, fileID, "N1x1", false).find("access_token"),
            std::string::npos);
}

// The token and the mode contain characters that have a meaning in a query, so a value put in
// unescaped would change the address.
TEST_F(AlbumCallsTest, ThumbnailAddressEscapesEveryValueAndIsNeverLogged) {
  client_->setAccessToken(std::string("tok+en/with=&odd#chars"));
  // Unescaped, this mode would add a second spaceId of 9. With & as %26 and = as %3D it stays one
  // value, and the service still reads spaceId as 7.
  const std::string url = client_->getThumbnailURLString(7, 8, "N1x1&spaceId=9", true);
  EXPECT_EQ(url, client_->config().apiRootURL +
                     "downloadImage.do?spaceId=7&fileId=8&mode=N1x1%26spaceId%3D9"
                     "&access_token=tok%2Ben%2Fwith%3D%26odd%23chars");
  // The service reads back exactly the values given.
  auto request = std::make_shared<HttpRequest>(url);
  request->setRequestMethod("GET");
  client_->setupRequest(*request);
  HttpResponse response;
  ASSERT_EQ(client_->performSync(request, response), kQVSuccess);
  auto r = lastRequest();
  EXPECT_EQ(r.query["mode"], "N1x1&spaceId=9");
  EXPECT_EQ(r.query["spaceId"], "7");
  EXPECT_EQ(r.query["access_token"], service_->redacted("tok+en/with=&odd#chars"));
  // Looks for the token in plain and in escaped form, since a logged address would contain the
  // escaped one.
  EXPECT_FALSE(sink_->contains("tok+en")) << "the address is never logged";
  EXPECT_FALSE(sink_->contains("tok%2Ben"));
}

// Uses plain TEST because reading and archiving a record needs neither the service nor a sign-in.
TEST(PhotoRecord, ReadsTimesInSecondsAndArchives) {
  struct Case {
    nlohmann::json json;
    int64_t capture;
    bool isPhoto;
  };
  // Division by 1000 cuts toward zero: 1500 gives 1 and -1500 gives -1, not -2. Without the fields
  // the time is 0 and isPhoto is false.
  for (const Case& c : {Case{{{"originalTime", 1500}, {"fileType", 1}}, 1, true},
                        Case{{{"originalTime", -1500}, {"fileType", 2}}, -1, false},
                        Case{nlohmann::json::object(), 0, false}}) {
    Photo p = MovariBaseModel::modelWithJSONByCustom<Photo>(c.json);
    EXPECT_EQ(p.captureTimestamp, c.capture) << c.json;
    EXPECT_EQ(p.isPhoto, c.isPhoto) << c.json;
  }
  Photo p = MovariBaseModel::modelWithJSONByCustom<Photo>({{"photoID", 3},
                                                           {"spaceId", 4},
                                                           {"fileId", 5},
                                                           {"version", 6},
                                                           {"name", "n.jpg"},
                                                           {"size", 7},
                                                           {"fullName", "/Album/n.jpg"},
                                                           {"status", 1},
                                                           {"modifyTime", 99999}});
  // 99999 ms is cut to 99 seconds, not rounded up to 100.
  EXPECT_EQ(p.modifiedTime, 99);
  Photo back = Photo::initWithCoder(p.encodeWithCoder());
  // Comparing the two archives covers the archived fields in one step. The checks after it name
  // real values, since two archives that both lost a field would still be equal.
  EXPECT_EQ(back.encodeWithCoder(), p.encodeWithCoder());
  EXPECT_EQ(back.fullName, "/Album/n.jpg");
  EXPECT_EQ(back.resourceVersion, 6);
}

}  // namespace
}  // namespace vx::testing
