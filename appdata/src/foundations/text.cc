// SPDX-License-Identifier: MIT
#include "foundations/text.h"

#include <cstdint>
#include <string>
#include <system_error>

namespace appdata {

// Compares and converts text byte by byte, and words sizes and errors for messages. The path tests
// build on the prefix test, whose substr stops at the text's end, so a text shorter than the
// prefix simply compares unequal. The whole-text UTF-8 check steps along by the length found for
// each sequence, where 0 means both a malformed sequence and the end of the text. Nothing is kept
// between calls.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap round for a suffix longer than
  // the text.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

namespace {

std::string eachByte(std::string_view text, char (*change)(char)) {
  std::string changed(text);
  for (char& c : changed) c = change(c);
  return changed;
}

}  // namespace

// The parameter type of eachByte picks the char overload here, so this doesn't call itself.
std::string asciiLower(std::string_view text) { return eachByte(text, asciiLower); }

std::string asciiUpper(std::string_view text) { return eachByte(text, asciiUpper); }

bool liesBelow(std::string_view path, std::string_view folder) {
  // The strict size test makes the index valid. `folder` comes without a trailing slash: "/a/"
  // would need a second slash to match.
  return path.size() > folder.size() && startsWith(path, folder) && path[folder.size()] == '/';
}

bool pathWithin(std::string_view path, std::string_view folder) {
  return path == folder || liesBelow(path, folder);
}

bool holdsNonAscii(std::string_view text) {
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the comparison without
    // the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
  // The well-formed sequences by their first byte: how long they are and the
  // range of their second byte (later ones are 0x80 to 0xbf). What no row
  // holds (0x80 to 0xc1, 0xf5 and above) starts no sequence.
  struct Form {
    unsigned char first, last, length, low, high;
  };
  static constexpr Form kForms[] = {
      {0xc2, 0xdf, 2, 0x80, 0xbf}, {0xe0, 0xe0, 3, 0xa0, 0xbf},  // no overlong forms
      {0xe1, 0xec, 3, 0x80, 0xbf}, {0xed, 0xed, 3, 0x80, 0x9f},  // no surrogates
      {0xee, 0xef, 3, 0x80, 0xbf}, {0xf0, 0xf0, 4, 0x90, 0xbf},
      {0xf1, 0xf3, 4, 0x80, 0xbf}, {0xf4, 0xf4, 4, 0x80, 0x8f},  // nothing past U+10FFFF
  };
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (at >= text.size()) return 0;
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  for (const Form& form : kForms) {
    if (lead < form.first || lead > form.last) continue;
    // The length test must stay first: every form has at least two bytes, so passing it makes at +
    // 1 readable.
    if (text.size() - at < form.length || byte(at + 1) < form.low || byte(at + 1) > form.high) {
      return 0;
    }
    for (std::size_t k = 2; k < form.length; ++k) {
      if (byte(at + k) < 0x80 || byte(at + k) > 0xbf) return 0;
    }
    return form.length;
  }
  return 0;
}

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8SequenceLength(text, i);
    // Stopping at 0 also keeps the loop from standing still.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string readableSize(std::uint64_t bytes, bool roundUp) {
  const auto in = [bytes, roundUp](std::uint64_t unit) {
    return bytes / unit + (roundUp && bytes % unit != 0 ? 1 : 0);
  };
  constexpr std::uint64_t kKB = 1000, kMB = kKB * 1000, kGB = kMB * 1000;
  if (bytes == 1) return "1 byte";
  if (bytes < kKB) return std::to_string(bytes) + " bytes";
  // Rounding up can reach the next unit: 999,500 bytes gives 1000 here, so it falls through and
  // reads "1 MB"; rounded down it is "999 KB".
  if (bytes < kMB && in(kKB) < 1000) return std::to_string(in(kKB)) + " KB";
  if (bytes < kGB && in(kMB) < 1000) return std::to_string(in(kMB)) + " MB";
  // Tenths of a gigabyte up to 100 GB, whole ones past that.
  const std::uint64_t tenths = in(kGB / 10);
  // 1,250,000,000 bytes is 12 tenths, "1.2 GB", or 13 rounded up, "1.3 GB".
  if (tenths < 1000) return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " GB";
  return std::to_string(in(kGB)) + " GB";
}

std::string errorWords(int error) {
  std::string words = std::generic_category().message(error);
  if (!words.empty()) words[0] = asciiLower(words[0]);
  return words;
}

}  // namespace appdata
