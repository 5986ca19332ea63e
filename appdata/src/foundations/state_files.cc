// SPDX-License-Identifier: MIT
#include "foundations/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/paths.h"
#include "foundations/text.h"
#include "outcomes/outcome.h"

namespace appdata {
namespace {

// Enough for the journal's header and a request's first lines; a restore
// request is one file name.
constexpr std::size_t kHeadSize = 4096;

// The empty text needs its own test, since a search for a non-digit finds nothing in it and would
// let it pass.
bool allDigits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Without the cast, bytes of 0x80 and above would be negative where char is signed, and UTF-8
// names would count as holding control bytes.
bool holdsControlByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The line of `text` that begins at `at`, without its line feed; false when
// no line feed ends it.
bool lineAt(std::string_view text, std::size_t& at, std::string_view& line) {
  // When no line feed is found, `at` and `line` keep their values, so the caller can tell from
  // `at` where the unfinished line begins.
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  line = text.substr(at, end - at);
  at = end + 1;
  return true;
}

}  // namespace

// Accepts a whole first line, the prefix and then digits, or any beginning of one, the empty text
// included. A line that ended right after the prefix, without a digit, is refused.
bool isJournalText(std::string_view head) {
  const std::string_view prefix = names::kJournalVersionPrefix;
  // Cut off while its first line was written.
  if (head.size() <= prefix.size()) return prefix.substr(0, head.size()) == head;
  if (!startsWith(head, prefix)) return false;
  const std::size_t end = head.find('\n');
  // Without a line feed `end` is npos, the length becomes huge and substr stops at the end of the
  // head.
  const std::string_view number = head.substr(prefix.size(), end - prefix.size());
  return end != std::string_view::npos
             ? allDigits(number)
             : number.find_first_not_of("0123456789") == std::string_view::npos;
}

// Goes through the complete lines and refuses the text at the first one of an unknown kind. What
// follows "use " or "C " isn't looked at.
bool isImportRequestText(std::string_view head) {
  // Every line is one of a request's, and one names the release.
  bool from = false;
  std::size_t at = 0;
  std::string_view line;
  while (lineAt(head, at, line)) {
    if (startsWith(line, "from ")) {
      const std::string_view code = line.substr(5);
      if (code.empty() || code.find('/') != std::string_view::npos || holdsControlByte(code)) {
        return false;
      }
      from = true;
    } else if (startsWith(line, "files ")) {
      if (!allDigits(line.substr(6))) return false;
    } else if (!startsWith(line, "use ") && !startsWith(line, "C ")) {
      return false;
    }
  }
  // A head cut off in a line says nothing more; a whole file ends in a line end.
  return from && (at == head.size() || head.size() == kHeadSize);
}

// The text must be one plain file name: no slash, not "." or "..", at most 255 bytes. A line feed
// is a control byte, so a name with a line end after it is refused as well.
bool isRestoreRequestText(std::string_view text) {
  return !text.empty() && text.size() <= 255 && text.find('/') == std::string_view::npos &&
         !holdsControlByte(text) && text != "." && text != "..";
}

// Opens the file once and judges it by type and by its first 4096 bytes. A name that isn't one of
// the four below comes out as foreign even when the file is readable.
StateFile lookAtStateFile(const Places& places, std::string_view name) {
  const std::string path = inState(places, name);
  // O_NOFOLLOW makes a symbolic link at the name fail with ELOOP, and O_NONBLOCK keeps the open
  // from waiting on a pipe without a writer.
  const FdHandle fd(openRetried(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return StateFile::absent;
    if (errno == ELOOP || errno == EISDIR) return StateFile::foreign;
    return StateFile::unreadable;
  }
  struct stat info;
  // Asking the open descriptor rather than the path ties the answer to the very file that is read
  // below.
  if (::fstat(fd.get(), &info) != 0) return StateFile::unreadable;
  if (!S_ISREG(info.st_mode)) return StateFile::foreign;
  std::string head(kHeadSize, '\0');
  std::size_t got = 0;
  // A read may return less than was asked for, so it repeats until the head is full or the file
  // ends.
  while (got < head.size()) {
    const ssize_t n = ::read(fd.get(), &head[got], head.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return StateFile::unreadable;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  bool ours = false;
  if (name == names::kJournal) {
    ours = isJournalText(head);
  } else if (name == names::kImportRequest) {
    ours = isImportRequestText(head);
  } else if (name == names::kRestoreRequest) {
    // The size must equal the bytes read, because the name has to be the whole file, not just its
    // beginning.
    ours = static_cast<std::uint64_t>(info.st_size) == got && isRestoreRequestText(head);
  } else if (name == names::kAttempts) {
    ours = startsWith(head, std::string(names::kAttemptsHeader) + "\n");
  }
  return ours ? StateFile::ours : StateFile::foreign;
}

// Gives a reason when a committed journal waits or when the journal can't be read. One that is
// absent, foreign or without its commit line gives none.
Reason unfinishedChangeReason(const Places& places) {
  const StateFile there = lookAtStateFile(places, names::kJournal);
  if (there == StateFile::unreadable) return because(ReasonCode::stageStateUnreadable);
  if (there != StateFile::ours) return Reason();
  std::string journal;
  // The commit line stands at the very end, which may lie beyond the head looked at above, so the
  // whole journal is read.
  const Read read = readWhole(inState(places, names::kJournal), journal);
  if (read == Read::failed) return because(ReasonCode::stageStateUnreadable);
  if (read == Read::none || !endsWith(journal, names::kJournalCommitLine)) return Reason();
  return because(ReasonCode::changeWaits, {inState(places, names::kJournal)});
}

std::string unfinishedChange(const Places& places) { return unfinishedChangeReason(places).text(); }

// Doesn't look at the file, so call it once lookAtStateFile() has answered foreign.
std::string notOursReason(const Places& places, std::string_view name) {
  return because(ReasonCode::stateFileNotOurs, {inState(places, name)}).text();
}

// Looser than the checks for finished files, since writing may have stopped at any byte: a head
// shorter than the expected start only has to agree with it so far.
bool isCutOffStateFile(std::string_view name, std::string_view head) {
  const std::string_view part = names::kPartSuffix;
  if (!endsWith(name, part)) return false;
  const std::string_view base = name.substr(0, name.size() - part.size());
  if (base == names::kJournal) return isJournalText(head);
  if (base == names::kImportRequest) {
    const std::string_view from = "from ";
    // "fr" passes as the beginning of "from ", while "fx" doesn't. From five bytes on, the whole
    // word and its space must be there.
    return head.size() < from.size() ? from.substr(0, head.size()) == head : startsWith(head, from);
  }
  if (base == names::kRestoreRequest) return head.empty() || isRestoreRequestText(head);
  // This marker is known by its name alone, whatever it holds.
  if (base == names::kFirstStartMarker) return true;
  if (base == names::kAttempts) {
    const std::string_view header = names::kAttemptsHeader;
    // Unlike in lookAtStateFile(), no line feed is required after the header.
    return head.size() < header.size() ? header.substr(0, head.size()) == head
                                       : startsWith(head, header);
  }
  if (startsWith(base, names::kImportedMarkerPrefix) &&
      endsWith(base, names::kImportedMarkerSuffix)) {
    const std::size_t codeLength =
        base.size() - names::kImportedMarkerPrefix.size() - names::kImportedMarkerSuffix.size();
    // The middle of the name must be a release code and the content only digits and spaces; an
    // empty file passes.
    return isReleaseCode(
               std::string(base.substr(names::kImportedMarkerPrefix.size(), codeLength))) &&
           head.find_first_not_of("0123456789 ") == std::string_view::npos;
  }
  return false;
}

}  // namespace appdata
