/*
 * Checks, lower-cases and composes UTF-8 text, and tests prefixes up to canonical equivalence.
 * ASCII text is handled byte by byte, so ICU is reached only when an input holds a byte of 0x80 or
 * above. One strict decoder serves both the well-formedness test, which stops at the first bad
 * byte, and the filter for printable text, which drops it and goes on. The functions share no
 * state of their own.
 */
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

namespace {

// The length of the well-formed UTF-8 character at the start of `text`
// and its code point, or 0 when the bytes there form none.
size_t wellFormedCharAt(std::string_view text, char32_t& cp) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a cut-off character.
  if (text.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // A value below min is an overlong form: C0 AF decodes to 0x2F, under the 0x80 a two-byte form
  // needs, so it is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool isWellFormedUtf8(std::string_view text) {
  while (!text.empty()) {
    char32_t cp = 0;
    const size_t n = wellFormedCharAt(text, cp);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::string printablePart(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    char32_t cp = 0;
    const size_t n = wellFormedCharAt(text, cp);
    if (n == 0) {
      // Only one byte is dropped, so that a good character right behind it survives: E4 41 gives
      // "A".
      text.remove_prefix(1);
      continue;
    }
    if (cp >= 0x20 && cp != 0x7F && !(cp >= 0x80 && cp < 0xA0)) out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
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
  // An ASCII character never combines with what stands before it, so the boundary holds without
  // asking ICU.
  if (static_cast<unsigned char>(canonicalText[canonicalPrefix.size()]) < 0x80) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return true;
  std::string_view rest = canonicalText.substr(canonicalPrefix.size());
  // Four bytes hold the longest UTF-8 character, so the first code point is whole even when the
  // next one is cut.
  icu::UnicodeString next = icu::UnicodeString::fromUTF8(
      icu::StringPiece(rest.data(), static_cast<int32_t>(std::min<size_t>(rest.size(), 4))));
  // With "q" + U+0301, which has no composed form, the prefix "q" matches by bytes, but the mark
  // belongs to it, so the answer is false.
  return nfc->hasBoundaryBefore(next.char32At(0));
}

bool hasCanonicalPrefix(std::string_view text, std::string_view prefix) {
  if (isAscii(text) && isAscii(prefix)) return text.starts_with(prefix);
  return hasCanonicalPrefixOfCanonical(canonicalForm(text), canonicalForm(prefix));
}

}  // namespace vx
