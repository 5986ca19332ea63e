// SPDX-License-Identifier: MIT
#include "move_files/folding.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "foundations/destinations.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/skip_rules.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

// What the receiving app keeps for itself: a whole top-level name, and the
// prefixes of others.
const char kKeptName[] = "imgui.ini";
const char kFlightRecords[] = "flight_record";
const char kMemoryRecords[] = "memory_record";

// The names the rules compare with: whole top-level names, then prefixes of
// the first component; the move's own rules, then the skip rules. (The
// literals of names.h end in a NUL, so their data() serves.)
const std::vector<const char*> kRuleNames =
    withSkipRules({names::kSettings.data(), names::kDiscList.data(), kKeptName}, kSkippedTopNames);
const std::vector<const char*> kRulePrefixes =
    withSkipRules({kFlightRecords, kMemoryRecords}, kSkippedTopPrefixes);

using Identity = RuleSpellings::Identity;

bool identityOf(const std::string& path, Identity& identity) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  return true;
}

}  // namespace

bool leftOutOfMove(const std::string& name) {
  return skipped(name) || startsWith(name, kFlightRecords) || startsWith(name, kMemoryRecords) ||
         name == kKeptName;
}

RuleSpellings::RuleSpellings(const std::string& probeFolder) : probe_(probeFolder) {
  removeProbe_.add([this] {
    std::error_code ec;
    fs::remove_all(probe_, ec);
  });
  makeDirs(probe_);
  auto make = [this](const char* rule) {
    const std::string path = probe_ + "/" + rule;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::fclose(file);
    Identity identity;
    if (!identityOf(path, identity)) return false;
    byIdentity_[identity] = rule;
    return true;
  };
  ready_ = true;
  for (const char* rule : kRuleNames) ready_ = make(rule) && ready_;
  for (const char* rule : kRulePrefixes) ready_ = make(rule) && ready_;
  foldsCase_ = ready_ && sameFile(inFolder(probe_, asciiUpper(names::kSettings)),
                                  inFolder(probe_, names::kSettings));
}

std::string RuleSpellings::spelled(const std::string& name) {
  const std::size_t slash = name.find('/');
  const std::string top = name.substr(0, slash);
  // Names in byte order come with their first components together: the
  // last answer serves every name in a folder, and none is kept by the name.
  if (!knownTop_ || top != lastTop_) {
    lastSpelling_ = ruleSpelling(top);
    lastTop_ = top;
    knownTop_ = true;
  }
  return slash == std::string::npos ? lastSpelling_ : lastSpelling_ + name.substr(slash);
}

bool RuleSpellings::leftOut(const std::string& name) {
  if (leftOutOfMove(spelled(name))) return true;
  // The one rule on the end of a name: "X.PART" is "x.part" where case folds.
  return foldsCase_ && endsWith(asciiLower(name), names::kPartSuffix);
}

std::string RuleSpellings::ruleSpelling(const std::string& top) {
  for (const char* rule : kRuleNames) {
    if (top == rule) return top;
  }
  Identity identity;
  if (identityOf(probe_ + "/" + top, identity)) {
    const auto rule = byIdentity_.find(identity);
    if (rule != byIdentity_.end()) return rule->second;
  }
  // A prefix spelled otherwise: only ASCII letters of another case, or
  // characters that fold to ASCII (at most three bytes each), can do it.
  const bool nonAscii = holdsNonAscii(top);
  for (const char* prefix : kRulePrefixes) {
    const std::size_t length = std::char_traits<char>::length(prefix);
    if (!nonAscii && !(foldsCase_ && asciiLower(top.substr(0, length)) == prefix)) continue;
    const std::size_t longest = std::min(top.size(), 3 * length);
    for (std::size_t k = length; k <= longest; ++k) {
      if (k < top.size() && (static_cast<unsigned char>(top[k]) & 0xc0) == 0x80) continue;
      if (!identityOf(probe_ + "/" + top.substr(0, k), identity)) continue;
      const auto rule = byIdentity_.find(identity);
      if (rule != byIdentity_.end() && rule->second == prefix) return prefix + top.substr(k);
    }
  }
  return top;
}

namespace {

// What each kind of clash is called, for the move file or for a backup.
struct ClashCodes {
  ReasonCode oneName, fileAndFolder, twice;
};

Reason clashOf(const std::string& stagingDir, const std::vector<std::string>& earlier,
               const std::string& name, const ClashCodes& codes) {
  // The first part of the way that stands: the whole path, or a file on it.
  std::string blocking;
  for (std::size_t end = name.find('/');; end = name.find('/', end + 1)) {
    const std::string path = stagingDir + "/" + name.substr(0, end);
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0 && (end == std::string::npos || !S_ISDIR(info.st_mode))) {
      blocking = path;
      break;
    }
    if (end == std::string::npos) break;
  }
  Identity wanted;
  if (!blocking.empty() && identityOf(blocking, wanted)) {
    const bool whole = blocking.size() == stagingDir.size() + 1 + name.size();
    for (const std::string& other : earlier) {
      for (std::size_t end = other.find('/');; end = other.find('/', end + 1)) {
        Identity identity;
        if (identityOf(stagingDir + "/" + other.substr(0, end), identity) && identity == wanted) {
          if (whole && end == std::string::npos) return because(codes.oneName, {other, name});
          return because(codes.fileAndFolder,
                         {other, name, whole ? name : blocking.substr(stagingDir.size() + 1)});
        }
        if (end == std::string::npos) break;
      }
    }
  }
  return because(codes.twice, {name});
}

}  // namespace

Reason clashReason(const std::string& stagingDir, const std::vector<std::string>& earlier,
                   const std::string& name) {
  return clashOf(
      stagingDir, earlier, name,
      {ReasonCode::moveOneName, ReasonCode::moveFileAndFolder, ReasonCode::moveNamesTwice});
}

Reason backupClashReason(const std::string& unpackDir, const std::vector<std::string>& earlier,
                         const std::string& name) {
  return clashOf(
      unpackDir, earlier, name,
      {ReasonCode::backupOneName, ReasonCode::backupFileAndFolder, ReasonCode::backupNamesTwice});
}

}  // namespace appdata
