#include "mailplugin/PluginModels.h"

#include <cstdio>

#include "foundation/records/TextOrder.h"

namespace vx::mail {

int compare(const QVDirInfo& a, const QVDirInfo& b) {
  return records::compareCanonicalIgnoringCase(a.dirAbsPath, b.dirAbsPath);
}

int compare(const QVFileInfo& a, const QVFileInfo& b) {
  return records::compareCanonicalIgnoringCase(a.fileAbsPath, b.fileAbsPath);
}

std::string getFullName(const QVFileInfo& file) { return fileFullName(file); }

std::string formatFileSize(int64_t size) {
  char text[64];
  struct Step {
    int64_t from;
    float divisor;
    const char* format;
  };
  static constexpr Step kSteps[] = {{1073741824LL, 1073741824.0f, "%.2f G"},
                                    {1048576LL, 1048576.0f, "%.2f MB"},
                                    {1024LL, 1024.0f, "%.2f KB"}};
  for (const Step& s : kSteps) {
    if (size >= s.from) {
      // Single precision on purpose: 1048575 bytes shows as "1024.00 KB".
      const float quotient = static_cast<float>(size) / s.divisor;
      std::snprintf(text, sizeof text, s.format, static_cast<double>(quotient));
      return text;
    }
  }
  std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(size));
  return text;
}

std::string getFileSize(const QVFileInfo& file) { return formatFileSize(file.fileSize); }

}  // namespace vx::mail
