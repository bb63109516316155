/*
 * Compares, lower-cases and hashes UTF-8 text. Both comparisons decompose their inputs through ICU
 * first, so a precomposed U+00E9 equals "e" followed by U+0301. Lower-casing does not normalize,
 * so those two spellings still give different bytes, and different hashes.
 */
#include "foundation/records/TextOrder.h"

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <string>

namespace vx::records {

namespace {

bool isAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

icu::UnicodeString decomposed(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // If normalization is unavailable or fails, the text is used undecomposed, so a comparison still
  // gets a result.
  if (U_FAILURE(status) || nfd == nullptr) return u;
  icu::UnicodeString out = nfd->normalize(u, status);
  return U_FAILURE(status) ? u : out;
}

}  // namespace

int compareCanonical(std::string_view a, std::string_view b) {
  // ASCII text is its own decomposition, so comparing bytes gives the same order without the
  // conversion to UTF-16.
  if (isAscii(a) && isAscii(b)) return sign(a.compare(b));
  return sign(decomposed(a).compare(decomposed(b)));
}

int compareCanonicalIgnoringCase(std::string_view a, std::string_view b) {
  return sign(decomposed(a).caseCompare(decomposed(b), U_FOLD_CASE_DEFAULT));
}

std::string lowercased(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
  // The root locale keeps "I" mapping to "i" even on a system set to Turkish.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  // High nibble first: byte 0xAF becomes "af".
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace vx::records
