// Feedback upload: log files, the database and crash reports for support.
#include <cctype>

#include "foundation/base/StringFormat.h"
#include "sdk/MovariAPIClient.h"

namespace vx {

namespace {

// Builds and sends a support report: a type, a description, the app version and one attached file.
// The blocking and the asynchronous sender take their request from the same builder, so the form
// fields cannot drift apart; they differ in whose user ID the request carries and in how the
// result comes back. Callers receive just the result code, as the reply body is not handed on.
constexpr int32_t kCommandFeedback = 9800;

bool keptInURL(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    // Unreserved characters.
    case '-':
    case '.':
    case '_':
    case '~':
    // Reserved delimiters (gen-delims and sub-delims).
    case ':':
    case '/':
    case '?':
    case '#':
    case '[':
    case ']':
    case '@':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string MovariAPIClient::percentEncodeFileName(const std::string& name) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    // The range test comes first because isalnum follows the C locale and could accept a byte of a
    // multi-byte character. '%' is not among the kept characters, so "a b%.log" becomes
    // "a%20b%25.log", and a name that is already encoded gets encoded again.
    if (c < 0x80 && keptInURL(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      // The byte is unsigned, so both indexes stay within 0 to 15: 0xE5 gives 14 and 5, hence
      // "%E5".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::shared_ptr<HttpRequest> MovariAPIClient::makeFeedbackRequest(
    int64_t targetUserID, const std::string& feedbackType, const std::string& description,
    const std::string& fileName, const std::string& fileData) const {
  auto request = makeBaseRequest(kCommandFeedback, targetUserID);
  request->setPostValue("fbType", feedbackType);
  request->setPostValue("des", description);
  std::string version;
  {
    // One lock covers both strings, so they are read as a pair, and it is released before the file
    // data is attached.
    std::lock_guard lock(mutex_);
    version = stringWithFormat("%@ (%@)", bundleShortVersion_, bundleVersion_);
  }
  request->setPostValue("vs", version);
  request->addData("file", fileData, percentEncodeFileName(fileName), "application/octet-stream");
  return request;
}

QVResult MovariAPIClient::sendFeedbackSync(const std::string& feedbackType,
                                           const std::string& description,
                                           const std::string& fileName,
                                           const std::string& fileData) {
  HttpResponse response;
  return sendLegacySync(
      makeFeedbackRequest(userID(), feedbackType, description, fileName, fileData), response);
}

void MovariAPIClient::sendFeedback(int64_t targetUserID, const std::string& feedbackType,
                                   const std::string& description, const std::string& fileName,
                                   const std::string& fileData,
                                   OnceCallback<void(QVResult)> callback) {
  sendLegacyAsync(makeFeedbackRequest(targetUserID, feedbackType, description, fileName, fileData),
                  [callback = std::move(callback)](QVResult code, const HttpResponse&) mutable {
                    callback(code);
                  });
}

}  // namespace vx
