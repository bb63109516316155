#include "foundation/base/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace vx {

bool isAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string unicodeLowercase(std::string_view text) {
  if (isAscii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string canonicalForm(std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString n = nfc->normalize(u, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  n.toUTF8String(out);
  return out;
}

bool hasCanonicalPrefixOfCanonical(std::string_view canonicalText,
                                   std::string_view canonicalPrefix) {
  if (!canonicalText.starts_with(canonicalPrefix)) return false;
  if (canonicalText.size() == canonicalPrefix.size()) return true;
  if (static_cast<unsigned char>(canonicalText[canonicalPrefix.size()]) < 0x80) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return true;
  std::string_view rest = canonicalText.substr(canonicalPrefix.size());
  icu::UnicodeString next = icu::UnicodeString::fromUTF8(
      icu::StringPiece(rest.data(), static_cast<int32_t>(std::min<size_t>(rest.size(), 4))));
  return nfc->hasBoundaryBefore(next.char32At(0));
}

bool hasCanonicalPrefix(std::string_view text, std::string_view prefix) {
  if (isAscii(text) && isAscii(prefix)) return text.starts_with(prefix);
  return hasCanonicalPrefixOfCanonical(canonicalForm(text), canonicalForm(prefix));
}

}  // namespace vx
