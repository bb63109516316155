// Unicode-aware text primitives over UTF-8 strings, backed by ICU.
//
// Pure functions, callable from any thread. Ill-formed UTF-8 is read with
// each bad byte taken as U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vx {

// Full Unicode lower-casing (root locale, as for file names): "ÄB" -> "äb",
// "İ" -> "i̇". ASCII text takes a fast path without ICU.
std::string unicodeLowercase(std::string_view text);

// The text in Normalization Form C (composed), so canonically equivalent
// texts (a precomposed "é" and "e" + combining acute) compare equal.
std::string canonicalForm(std::string_view text);

// True when `text` begins with `prefix` up to canonical equivalence,
// comparing code points exactly otherwise (no case folding).
bool hasCanonicalPrefix(std::string_view text, std::string_view prefix);

// True when `canonicalText` (already in canonicalForm) begins with
// `canonicalPrefix` (likewise) ending at a character boundary, i.e. no
// combining mark right after it belongs to its last letter.
bool hasCanonicalPrefixOfCanonical(std::string_view canonicalText,
                                   std::string_view canonicalPrefix);

// True when every byte is below 0x80.
bool isAscii(std::string_view text);

// True when `text` is well-formed UTF-8 (no stray continuation bytes, no
// overlong forms, no surrogates, nothing above U+10FFFF).
bool isWellFormedUtf8(std::string_view text);

// The part of `text` that can be shown: its well-formed characters other
// than control characters, with every ill-formed byte left out.
std::string printablePart(std::string_view text);

}  // namespace vx
