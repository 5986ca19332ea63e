// SPDX-License-Identifier: MIT
#include "move_files/manifest.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundations/carried_names.h"
#include "foundations/names.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace appdata {

namespace {

// One or more decimal digits whose value fits 64 bits; nothing else.
bool parseSize(std::string_view text, std::uint64_t& size) {
  if (text.empty()) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  size = value;
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A digest as 64 lower-case hex digits, to its 32 bytes; false for any other text.
bool digestBytes(std::string_view hex, unsigned char (&bytes)[32]) {
  if (hex.size() != 64) return false;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = hexValue(hex[2 * i]);
    const int low = hexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

std::string manifestHead(const std::string& code) {
  return std::string(names::kManifestFirstLine) + "\nfrom " + code + "\n";
}

std::string manifestLine(const std::string& digest, std::uint64_t size, const std::string& name) {
  return digest + " " + std::to_string(size) + " " + name + "\n";
}

std::size_t manifestLineSize(std::uint64_t size, const std::string& name) {
  return 64 + 1 + std::to_string(size).size() + 1 + name.size() + 1;
}

void FileList::add(const std::string& name, std::string_view digest, std::uint64_t size) {
  Item item;
  item.size = size;
  item.nameAt = static_cast<std::uint32_t>(names_.size());
  item.digestKnown = digestBytes(digest, item.digest);
  names_.append(name);
  names_.push_back('\0');
  items_.push_back(item);
}

void FileList::settle() {
  // A later line's name lies later in `names_`.
  std::sort(items_.begin(), items_.end(), [this](const Item& a, const Item& b) {
    const int order = name(a).compare(name(b));
    return order < 0 || (order == 0 && a.nameAt < b.nameAt);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i + 1 < items_.size() && name(items_[i]) == name(items_[i + 1])) continue;
    items_[kept++] = items_[i];
  }
  items_.resize(kept);
}

bool FileList::holds(std::string_view wanted) const {
  const auto found = std::lower_bound(
      items_.begin(), items_.end(), wanted,
      [this](const Item& item, std::string_view name) { return this->name(item) < name; });
  return found != items_.end() && name(*found) == wanted;
}

bool sameDigest(const FileList::Item& item, const std::string& hex) {
  unsigned char bytes[32];
  return item.digestKnown && digestBytes(hex, bytes) && std::memcmp(bytes, item.digest, 32) == 0;
}

void ListReader::take(const char* data, std::size_t size) {
  std::string_view rest(data, size);
  for (std::size_t lineEnd = rest.find('\n'); lineEnd != std::string_view::npos;
       lineEnd = rest.find('\n')) {
    if (partial_.empty()) {
      line(rest.substr(0, lineEnd));
    } else {
      partial_.append(rest.substr(0, lineEnd));
      line(partial_);
      partial_.clear();
    }
    rest.remove_prefix(lineEnd + 1);
  }
  if (fault_.empty()) partial_.append(rest);
}

// Lines split at "\n" only; the piece after the last "\n" is a line too.
void ListReader::finish() {
  line(partial_);
  partial_.clear();
  if (lines_ < 2 && fault_.empty()) fault_ = because(ReasonCode::moveNoOrigin);
}

void ListReader::line(std::string_view text) {
  if (!fault_.empty()) return;
  ++lines_;
  if (lines_ == 1) {
    if (text != names::kManifestFirstLine) fault_ = because(ReasonCode::moveNewer);
    return;
  }
  if (lines_ == 2) {
    if (startsWith(text, "from ")) code_ = std::string(text.substr(5));
    if (!isReleaseCode(code_)) {
      fault_ = because(ReasonCode::moveNoOrigin);
    }
    return;
  }
  const std::size_t firstBlank = text.find(' ');
  if (firstBlank == std::string_view::npos) return;
  const std::size_t secondBlank = text.find(' ', firstBlank + 1);
  if (secondBlank == std::string_view::npos) return;
  name_.assign(text.substr(secondBlank + 1));
  // A name that isn't the one spelling of its place would slip past every
  // rule that compares names ("./settings.txt" past the settings check).
  const NameFault fault = nameFault(name_);
  if (fault == NameFault::leavesFolder) {
    fault_ = because(ReasonCode::moveNamesOutside);
    return;
  }
  if (fault != NameFault::none) {
    fault_ = because(ReasonCode::moveNamesUntakeable);
    return;
  }
  // Our writer always gives a plain decimal size; anything else means the
  // list itself was damaged, so none of it is trusted.
  std::uint64_t size = 0;
  if (!parseSize(text.substr(firstBlank + 1, secondBlank - firstBlank - 1), size)) {
    fault_ = because(ReasonCode::moveListDamaged);
    return;
  }
  files_.add(name_, text.substr(0, firstBlank), size);
}

}  // namespace appdata
