// SPDX-License-Identifier: MIT
// Staging a move file, step by step. Staging changes the staging folder and
// nothing else, but for a waiting import request, which it withdraws.
//
// 1. Wait for nothing. A journal still to be finished moves its files out of
//    the staging folder, so it turns staging away. A waiting import request
//    was made for the staged files about to go: left behind, it would bring
//    in this move's files under its own release and choice at the next start,
//    so it is removed for good (and synced) before the folder is emptied.
// 2. Read the move's list. The zip's directory is read once, for the list and
//    every file, so staging costs the same per file however many the move
//    holds; the list is read as it is unpacked, a line at a time, and every
//    entry of the zip must be on it.
// 3. Judge every name before anything is unpacked: the rules (files left
//    out, the disc list) under whatever spelling the staging folder's file
//    system takes for them, every place in the user folder the import will
//    rename a file to, and the size the zip records for the disc list.
// 4. Unpack every file that travels, each one checked by its digest and its
//    content as it arrives, and note the conflicts: the user's own files
//    that differ from the moved ones.
// 5. Make the staged files durable: one durability point for all of them
//    (one sync of the file system, or each file and folder synced to the
//    drive and one full flush), before the record that names them is written.
// 6. Write the record of the staged move, last: the staging folder holds a
//    whole staged move only while the record is there.
//
// Restart points. A failure at any step after the first removes the staging
// folder (one guard does it on every way out). A kill leaves the user folder
// as it was and either everything as it was before staging (killed before
// step 1 withdrew the request) or no import request at all and no record for
// the staged files: the next start removes them, and staging again begins at
// step 1.
#include "move_files/staging.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundations/cleanup.h"
#include "foundations/destinations.h"
#include "foundations/files.h"
#include "foundations/names.h"
#include "foundations/operation.h"
#include "foundations/paths.h"
#include "foundations/progress.h"
#include "foundations/space.h"
#include "foundations/state_files.h"
#include "foundations/sync.h"
#include "foundations/text.h"
#include "foundations/work_lock.h"
#include "move_files/content.h"
#include "move_files/folding.h"
#include "move_files/manifest.h"
#include "move_files/requests.h"
#include "move_files/staging_folder.h"
#include "outcomes/outcome.h"
#include "zip/directory.h"
#include "zip/extract.h"
#include "zip/format.h"

namespace fs = std::filesystem;

namespace appdata {

namespace {

// The import reads the disc list whole to filter and merge it. A list names
// a few hundred discs at most, a path a line: thousands of times that is
// still far below this.
const std::uint32_t kLargestDiscList = 4u << 20;

// Marks of a listed file, from the rules the names are judged by.
const std::uint8_t kMarkLeftOut = 1;    // a file the receiving app keeps for itself
const std::uint8_t kMarkDiscList = 2;   // the disc list, under whatever spelling
const std::uint8_t kMarkSpelledAs = 4;  // stands for a rule's name spelled otherwise

bool leftOut(const FileList::Item& item) { return (item.marks & kMarkLeftOut) != 0; }

// True when the user's file at `path` isn't the listed one: a size that
// differs settles it without reading the file.
bool differsFrom(const std::string& path, const FileList::Item& listed) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (!ec && size != listed.size) return true;
  return !sameDigest(listed, sha256File(path));
}

// In byte order the names in a folder, and in the folders below it, come
// together: a file's folder was made for an earlier file exactly when it is
// the last file's folder or lies above it.
bool madeBefore(const std::string& folder, const std::string& last) {
  return pathWithin(last, folder);
}

// True when the file at `path` lies within `folder`: one of the folders it
// lies in is that folder, however either path is spelled (links, a file
// system that folds names).
bool liesInside(const std::string& path, const std::string& folder) {
  std::error_code ec;
  std::string at = fs::weakly_canonical(path, ec).string();
  if (ec) at = path;
  std::string resolved = fs::weakly_canonical(folder, ec).string();
  if (ec) resolved = folder;
  while (!at.empty()) {
    if (at == resolved || sameFile(at, resolved)) return true;
    const std::string up = folderOf(at);
    if (up == at) break;
    at = up;
  }
  return false;
}

// True for the reasons an unpacking gives when its output fails, not the zip.
bool writeFault(ReasonCode code) {
  return code == ReasonCode::unpackCantMake || code == ReasonCode::entryCantBeWritten ||
         code == ReasonCode::unpackOutputFails || code == ReasonCode::writeDiskFull ||
         code == ReasonCode::diskFull;
}

// The entry name of a staged file in the move file.
std::string entryOf(std::string_view name) { return std::string(names::kSavesPrefix).append(name); }

// Step 2: the move's list into `files`, settled, with every entry of the zip
// on it; the release code into `staged`.
bool readList(const std::string& moveFile, const ZipDirectory& directory, FileList& files,
              Staged& staged, Reason& err) {
  const std::string manifest(names::kManifest);
  const std::string_view saves = names::kSavesPrefix;
  // The list is the one entry read into memory: a hostile one recording
  // gigabytes must not get that far.
  ZipRecord manifestEntry;
  if (findEntry(directory, manifest, manifestEntry) && manifestEntry.size > kLargestManifest) {
    err = because(ReasonCode::moveListTooBig);
    return false;
  }
  // Room for the list as the directory foretells it: one line a file.
  std::size_t nameBytes = 0;
  for (std::size_t i = 0; i < directory.count(); ++i) {
    const std::string_view entryName = directory.nameOf(i);
    if (startsWith(entryName, saves)) nameBytes += entryName.size() - saves.size() + 1;
  }
  files.reserve(directory.count(), nameBytes);
  ListReader reader(files);
  const std::function<void(const char*, std::size_t)> take =
      [&reader](const char* data, std::size_t size) { reader.take(data, size); };
  Reason why;
  UnpackOptions toReader;
  toReader.take = &take;
  if (!unpackEntry(moveFile, directory, manifest, toReader, why)) {
    err = because(ReasonCode::moveNotAMoveFile, {std::move(why)});
    return false;
  }
  reader.finish();
  staged.code = reader.code();
  if (!reader.fault().empty()) {
    err = reader.fault();
    return false;
  }
  // Ordered by unsigned byte value, so conflicts come out in that order too.
  files.settle();

  for (std::size_t i = 0; i < directory.count(); ++i) {
    const std::string_view entryName = directory.nameOf(i);
    if (entryName == manifest) continue;
    if (startsWith(entryName, saves) && files.holds(entryName.substr(saves.size()))) continue;
    err = because(ReasonCode::moveEntryNotListed, {entryName});
    return false;
  }
  return true;
}

}  // namespace

bool stageImport(const Places& places, const std::string& moveFile, Staged& staged,
                 std::string& err) {
  Outcome outcome;
  if (stageImport(places, moveFile, staged, outcome)) return true;
  err = outcome.sentence();
  return false;
}

bool stageImport(const Places& places, const std::string& moveFile, Staged& staged,
                 Outcome& outcome) {
  staged = Staged();
  if (!placesApart(places, outcome)) return false;
  const WorkLock lock(places);
  if (!lockHeld(lock, outcome)) return false;
  beginStep("stage");
  // What the move file or the folders don't allow is refused; what goes wrong
  // on the way fails. Either way the staging folder goes, and so has a
  // waiting import request once it is withdrawn.
  bool withdrew = false;
  const auto refuse = [&outcome, &withdrew](Reason why) {
    outcome = outcomeOf(Kind::refused, withdrew ? Changed::some : Changed::nothing, std::move(why));
    return false;
  };
  const auto fail = [&outcome, &withdrew](Reason why) {
    outcome = outcomeOf(Kind::failed, withdrew ? Changed::some : Changed::nothing, std::move(why));
    return false;
  };

  // 1. Wait for nothing.
  Reason unfinished = unfinishedChangeReason(places);
  if (unfinished.code == ReasonCode::stageStateUnreadable) return fail(std::move(unfinished));
  if (!unfinished.empty()) return refuse(std::move(unfinished));
  // A waiting import of Quillory's goes with the staged files it was made
  // for; a file of someone else's at its name stays, and no import can be
  // written down while it does.
  const StateFile request = lookAtStateFile(places, names::kImportRequest);
  if (request == StateFile::foreign) {
    return refuse(because(ReasonCode::stateFileInTheWay, {inState(places, names::kImportRequest)}));
  }
  // Staging empties the staging folder: one that isn't ours, or one holding
  // the move file itself, turns staging away before anything is removed.
  Reason notOurs;
  if (!stagingIsOurs(places, notOurs)) return refuse(std::move(notOurs));
  if (liesInside(moveFile, places.stagingDir)) {
    return refuse(because(ReasonCode::moveInStaging, {places.stagingDir}));
  }
  const std::string waiting = inState(places, names::kImportRequest);
  std::error_code ec;
  if (request == StateFile::unreadable) return fail(because(ReasonCode::stageCantWithdraw));
  if (request == StateFile::ours) {
    if (fs::remove(waiting, ec)) {
      withdrew = true;
    } else if (isFile(waiting)) {
      return fail(because(ReasonCode::stageCantWithdraw));
    }
    syncDir(places.stateDir);
  }
  dropStaging(places);

  // 2. Read the move's list.
  ZipDirectory directory;
  Reason why;
  if (!readZipDirectory(moveFile, directory, why)) {
    return refuse(because(ReasonCode::moveNotAMoveFile, {std::move(why)}));
  }
  FileList files;
  if (!readList(moveFile, directory, files, staged, why)) return refuse(std::move(why));
  std::vector<FileList::Item>& listed = files.items();
  // Past what a zip counts, the directory shows only some of the files the
  // list names: the count is the reason, not the first file missing.
  if (listed.size() + 1 > kMostEntries) {
    return refuse(because(ReasonCode::stageTooManyFiles, {listed.size()}));
  }

  // 3. Judge every name. From here on the staging folder holds what this
  // staging made, and every way out but the last removes it.
  std::uint64_t stagingDevice = 0;
  Cleanup removeStaged;
  removeStaged.add([&places] { dropStaging(places); });
  if (!markStaging(places)) return fail(because(ReasonCode::stageCantMakeFolder));
  RuleSpellings rules(inStaging(places, names::kNameProbes));
  if (!rules.ready() || !deviceOf(places.stagingDir, stagingDevice)) {
    return fail(because(ReasonCode::stageCantMakeFolder));
  }
  std::string name;
  // Each name is judged by the rules once.
  for (FileList::Item& entry : listed) {
    name.assign(files.name(entry));
    if (rules.leftOut(name)) {
      entry.marks |= kMarkLeftOut;
      continue;
    }
    const std::string spelled = rules.spelled(name);
    if (spelled != name) entry.marks |= kMarkSpelledAs;
    if (spelled == names::kDiscList) entry.marks |= kMarkDiscList;
  }
  // The import renames each staged file to its place: a place it can't take
  // (a folder there, a file or a link on the way, another device) is refused
  // now, before the user is asked anything, and never compared through.
  for (const FileList::Item& entry : listed) {
    if (leftOut(entry)) continue;
    Reason unfit = destinationFault(places.userDir, std::string(files.name(entry)), stagingDevice);
    if (!unfit.empty()) return refuse(std::move(unfit));
  }
  // Per file: one create, one write and one close. The archive is opened
  // once, the digest is taken as the file is unpacked, each folder is made
  // once, and everything is made durable together at the end.
  const FileHandle archive(std::fopen(moveFile.c_str(), "rb"));
  if (!archive) return fail(because(ReasonCode::fileUnreadable, {moveFile, errno}));
  // Judged by the size the zip records, which unpacking holds the entry to;
  // under whatever spelling the list arrives.
  for (const FileList::Item& entry : listed) {
    if ((entry.marks & (kMarkLeftOut | kMarkDiscList)) != kMarkDiscList) continue;
    ZipRecord discList;
    if (findEntry(directory, entryOf(files.name(entry)), discList) &&
        discList.size > kLargestDiscList) {
      return refuse(because(ReasonCode::moveDiscListTooBig));
    }
  }

  // Refused before a byte is unpacked when the staging folder's disk hasn't
  // room for every file that travels, at the sizes the zip records (which
  // unpacking holds each entry to; the list's own sizes are not trusted).
  std::uint64_t unpacked = 0;
  for (const FileList::Item& entry : listed) {
    ZipRecord record;
    if (!leftOut(entry) && findEntry(directory, entryOf(files.name(entry)), record)) {
      unpacked += record.size;
    }
  }
  Reason noRoom = roomProblem(places.stagingDir, unpacked, ReasonCode::roomToUnpack);
  if (!noRoom.empty()) return refuse(std::move(noRoom));

  // 4. Unpack every file that travels, two at a time where two are left, so
  // that their digests are taken together. Each file is made before the next
  // name is judged (two names may fold to one file), and each is judged in
  // order, so the reasons are those of one file after another.
  std::uint64_t travelling = 0;
  for (const FileList::Item& entry : listed) travelling += leftOut(entry) ? 0 : entry.size;
  BytesProgress progress(travelling, 0, 99);
  std::string lastFolder;
  // Makes the file of listed[i], empty, in `out`; false with `fault` when its
  // name clashes or the file can't be made.
  const auto make = [&](std::size_t i, EntryToFile& out, Reason& fault) {
    name.assign(files.name(listed[i]));
    const std::string dest = places.stagingDir + "/" + name;
    // Where names fold, two of them can land on one file; so can a file and a
    // folder of one name anywhere. Either would lose a file without a word.
    struct stat standing;
    if (::lstat(dest.c_str(), &standing) == 0 || errno == ENOTDIR) {
      std::vector<std::string> earlier;
      for (std::size_t k = 0; k < i; ++k) {
        if (!leftOut(listed[k])) earlier.emplace_back(files.name(listed[k]));
      }
      fault = clashReason(places.stagingDir, earlier, name);
      return false;
    }
    const std::string folder = folderOf(dest);
    if (!madeBefore(folder, lastFolder)) makeDirs(folder, false);
    lastFolder = folder;
    out.name = entryOf(name);
    out.file = createScratchFile(dest);
    if (out.file == nullptr) fault = because(ReasonCode::unpackCantMake, {dest});
    return out.file != nullptr;
  };
  // Judges the unpacked file of listed[i], whose digest is `digest`.
  const auto judge = [&](std::size_t i, const std::string& digest) {
    const FileList::Item& entry = listed[i];
    name.assign(files.name(entry));
    if (!sameDigest(entry, digest)) return refuse(because(ReasonCode::stageNotWhole, {name}));
    const std::string dest = places.stagingDir + "/" + name;
    const std::string spelled = (entry.marks & kMarkSpelledAs) != 0 ? rules.spelled(name) : name;
    Reason problem = contentFault(spelled, dest);
    // A staged file that can't be read back says nothing of the move file.
    if (problem.code == ReasonCode::fileUnreadable) return fail(std::move(problem));
    if (!problem.empty()) {
      return refuse(because(ReasonCode::stageLooksWrong, {std::move(problem)}));
    }
    const std::string mine = places.userDir + "/" + name;
    if ((entry.marks & kMarkDiscList) == 0 && isFile(mine) && differsFrom(mine, entry)) {
      staged.conflicts.push_back(name);
    }
    ++staged.fileCount;
    return true;
  };
  std::vector<unsigned char> pieces;
  for (std::size_t next = 0; next < listed.size();) {
    std::size_t batch[2];
    std::size_t count = 0;
    for (; next < listed.size() && count < 2; ++next) {
      if (!leftOut(listed[next])) batch[count++] = next;
    }
    if (count == 0) break;
    EntryToFile out[2];
    Reason unmade[2];  // the second's is told after the first is judged
    std::size_t made = 0;
    while (made < count && make(batch[made], out[made], unmade[made])) ++made;
    // A clash is the move file's; a file that can't be made, the staging's.
    const auto unmadeOutcome = [&](Reason fault) {
      return fault.code == ReasonCode::unpackCantMake ? fail(std::move(fault))
                                                      : refuse(std::move(fault));
    };
    if (made == 0) return unmadeOutcome(std::move(unmade[0]));
    if (!unpackToFiles(archive.get(), directory, out, made, pieces, why)) {
      return writeFault(why.code) ? fail(std::move(why)) : refuse(std::move(why));
    }
    for (std::size_t k = 0; k < made; ++k) {
      if (!judge(batch[k], out[k].digest)) return false;
      progress.add(listed[batch[k]].size);
    }
    if (made < count) return unmadeOutcome(std::move(unmade[made]));
  }

  // 5. Make the staged files durable: the import at the next start moves
  // them by name, so their data and their folder entries must survive a
  // power cut before the record (step 6) or a request names them.
  if (!syncTree(places.stagingDir)) {
    const int error = errno;
    return fail(error == ENOSPC || error == EDQUOT ? because(ReasonCode::diskFull)
                                                   : because(ReasonCode::stageNotDurable, {error}));
  }

  // 6. Write the record of the staged move, with each staged file's size and
  // digest: the import checks every file against them as it is moved in.
  // Written line by line: held whole, the record would double staging's
  // memory a file.
  const auto writeRecord = [&](std::FILE* file) {
    const std::string head = stagedRecord(staged);
    if (std::fwrite(head.data(), 1, head.size(), file) != head.size()) return false;
    for (const FileList::Item& entry : listed) {
      if (leftOut(entry)) continue;
      const std::string line = stagedFileLine(entry.digest, entry.size, files.name(entry));
      if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) return false;
    }
    return true;
  };
  makeDirs(places.stagingDir);  // a move of no files stages no folder of its own
  if (!writeTextBy(inStaging(places, names::kStagedRecord), writeRecord)) {
    return fail(because(ReasonCode::stageNotWrittenDown));
  }
  removeStaged.dismiss();
  setPercent(100);
  outcome = outcomeOf(Kind::changed, Changed::all, Reason());
  return true;
}

}  // namespace appdata
