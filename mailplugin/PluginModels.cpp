/*
 * Orders records by path and words file sizes for display, leaving the text comparison and the
 * name building to the shared record helpers.
 */
#include "mailplugin/PluginModels.h"

#include <charconv>
#include <system_error>

#include "foundation/records/TextOrder.h"

namespace vx::mail {

int compare(const QVDirInfo& a, const QVDirInfo& b) {
  return records::compareCanonicalIgnoringCase(a.dirAbsPath, b.dirAbsPath);
}

int compare(const QVFileInfo& a, const QVFileInfo& b) {
  return records::compareCanonicalIgnoringCase(a.fileAbsPath, b.fileAbsPath);
}

std::string getFullName(const QVFileInfo& file) { return fileDisplayName(file); }

std::string formatFileSize(int64_t size) {
  struct Step {
    int64_t from;
    float divisor;
    const char* unit;
  };
  // Largest unit first, because the loop returns at the first threshold reached: 1536 gives "1.50
  // KB" and 1048576 gives "1.00 MB". Sizes below 1024, negative ones included, fall through to
  // bytes.
  static constexpr Step kSteps[] = {{1073741824LL, 1073741824.0f, " G"},
                                    {1048576LL, 1048576.0f, " MB"},
                                    {1024LL, 1024.0f, " KB"}};
  for (const Step& s : kSteps) {
    if (size >= s.from) {
      // Single precision on purpose: 1048575 bytes shows as "1024.00 KB".
      const float quotient = static_cast<float>(size) / s.divisor;
      // Two decimals after a dot whatever the locale the mail host set.
      char text[64];
      const auto done = std::to_chars(text, text + sizeof text, static_cast<double>(quotient),
                                      std::chars_format::fixed, 2);
      // to_chars writes no terminator, so done.ptr marks the end of the digits.
      return std::string(text, done.ec == std::errc() ? done.ptr : text) + s.unit;
    }
  }
  return std::to_string(size) + " B";
}

std::string getFileSize(const QVFileInfo& file) { return formatFileSize(file.fileSize); }

}  // namespace vx::mail
