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

// The entry name of a staged file in the move file.
std::string entryOf(std::string_view name) { return std::string(names::kSavesPrefix).append(name); }

// Step 2: the move's list into `files`, settled, with every entry of the zip
// on it; the release code into `staged`.
bool readList(const std::string& moveFile, const ZipDirectory& directory, FileList& files,
              Staged& staged, std::string& err) {
  const std::string manifest(names::kManifest);
  const std::string_view saves = names::kSavesPrefix;
  // The list is the one entry read into memory: a hostile one recording
  // gigabytes must not get that far.
  ZipRecord manifestEntry;
  if (findEntry(directory, manifest, manifestEntry) && manifestEntry.size > kLargestManifest) {
    err = "this isn't a Quillory move file (its list of files is too big)";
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
  std::string why;
  UnpackOptions toReader;
  toReader.take = &take;
  if (!unpackEntry(moveFile, directory, manifest, toReader, why)) {
    err = "this isn't a Quillory move file (" + why + ")";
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
    err = "the move file has " + std::string(entryName) + ", which its list doesn't";
    return false;
  }
  return true;
}

}  // namespace

bool stageImport(const Places& places, const std::string& moveFile, Staged& staged,
                 std::string& err) {
  staged = Staged();
  if (!placesApart(places, err)) return false;
  const WorkLock lock(places);
  if (!lockHeld(lock, err)) return false;
  beginStep("stage");

  // 1. Wait for nothing.
  err = unfinishedChange(places);
  if (!err.empty()) return false;
  // A waiting import of Quillory's goes with the staged files it was made
  // for; a file of someone else's at its name stays, and no import can be
  // written down while it does.
  const StateFile request = lookAtStateFile(places, names::kImportRequest);
  if (request == StateFile::foreign) {
    err = because(ReasonCode::stateFileInTheWay, {inState(places, names::kImportRequest)}).text();
    return false;
  }
  // Staging empties the staging folder: one that isn't ours, or one holding
  // the move file itself, turns staging away before anything is removed.
  Reason notOurs;
  if (!stagingIsOurs(places, notOurs)) {
    err = notOurs.text();
    return false;
  }
  if (liesInside(moveFile, places.stagingDir)) {
    err = because(ReasonCode::moveInStaging, {places.stagingDir}).text();
    return false;
  }
  const std::string waiting = inState(places, names::kImportRequest);
  std::error_code ec;
  if (request == StateFile::unreadable ||
      (request == StateFile::ours && !fs::remove(waiting, ec) && isFile(waiting))) {
    err = "the import waiting for the next start can't be withdrawn";
    return false;
  }
  if (request == StateFile::ours) syncDir(places.stateDir);
  dropStaging(places);

  // 2. Read the move's list.
  ZipDirectory directory;
  std::string why;
  if (!readZipDirectory(moveFile, directory, why)) {
    err = "this isn't a Quillory move file (" + why + ")";
    return false;
  }
  FileList files;
  if (!readList(moveFile, directory, files, staged, err)) return false;
  std::vector<FileList::Item>& listed = files.items();
  // Past what a zip counts, the directory shows only some of the files the
  // list names: the count is the reason, not the first file missing.
  if (listed.size() + 1 > kMostEntries) {
    err = because(ReasonCode::stageTooManyFiles, {listed.size()}).text();
    return false;
  }

  // 3. Judge every name. From here on the staging folder holds what this
  // staging made, and every way out but the last removes it.
  std::uint64_t stagingDevice = 0;
  Cleanup removeStaged;
  removeStaged.add([&places] { dropStaging(places); });
  if (!markStaging(places)) {
    err = because(ReasonCode::stageCantMakeFolder).text();
    return false;
  }
  RuleSpellings rules(inStaging(places, names::kNameProbes));
  if (!rules.ready() || !deviceOf(places.stagingDir, stagingDevice)) {
    err = "the staging folder can't be made";
    return false;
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
    const std::string unfit =
        destinationProblem(places.userDir, std::string(files.name(entry)), stagingDevice);
    if (!unfit.empty()) {
      err = unfit;
      return false;
    }
  }
  // Per file: one create, one write and one close. The archive is opened
  // once, the digest is taken as the file is unpacked, each folder is made
  // once, and everything is made durable together at the end.
  const FileHandle archive(std::fopen(moveFile.c_str(), "rb"));
  // Judged by the size the zip records, which unpacking holds the entry to;
  // under whatever spelling the list arrives.
  for (const FileList::Item& entry : listed) {
    if ((entry.marks & (kMarkLeftOut | kMarkDiscList)) != kMarkDiscList) continue;
    ZipRecord discList;
    if (findEntry(directory, entryOf(files.name(entry)), discList) &&
        discList.size > kLargestDiscList) {
      err = "the move file's list of discs is too big (over 4 MiB)";
      return false;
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
  const Reason noRoom = roomProblem(places.stagingDir, unpacked, ReasonCode::roomToUnpack);
  if (!noRoom.empty()) {
    err = noRoom.text();
    return false;
  }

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
  const auto make = [&](std::size_t i, EntryToFile& out, std::string& fault) {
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
    if (out.file == nullptr) fault = because(ReasonCode::unpackCantMake, {dest}).text();
    return out.file != nullptr;
  };
  // Judges the unpacked file of listed[i], whose digest is `digest`.
  const auto judge = [&](std::size_t i, const std::string& digest) {
    const FileList::Item& entry = listed[i];
    name.assign(files.name(entry));
    if (!sameDigest(entry, digest)) {
      err = name + " didn't arrive whole (its checksum differs)";
      return false;
    }
    const std::string dest = places.stagingDir + "/" + name;
    const std::string spelled = (entry.marks & kMarkSpelledAs) != 0 ? rules.spelled(name) : name;
    const std::string problem = checkContent(spelled, dest);
    if (!problem.empty()) {
      err = "a file to move doesn't look right: " + problem;
      return false;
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
    std::string unmade;  // why the second couldn't be made, told after the first is judged
    std::size_t made = 0;
    while (made < count && make(batch[made], out[made], made == 0 ? err : unmade)) ++made;
    if (made == 0) return false;
    if (!unpackToFiles(archive.get(), directory, out, made, pieces, err)) return false;
    for (std::size_t k = 0; k < made; ++k) {
      if (!judge(batch[k], out[k].digest)) return false;
      progress.add(listed[batch[k]].size);
    }
    if (made < count) {
      err = unmade;
      return false;
    }
  }

  // 5. Make the staged files durable: the import at the next start moves
  // them by name, so their data and their folder entries must survive a
  // power cut before the record (step 6) or a request names them.
  if (!syncTree(places.stagingDir)) {
    const int error = errno;
    err = error == ENOSPC || error == EDQUOT ? std::string("the disk is full")
                                             : because(ReasonCode::stageNotDurable, {error}).text();
    return false;
  }

  // 6. Write the record of the staged move, with each staged file's size and
  // digest: the import checks every file against them as it is moved in.
  std::string record = stagedRecord(staged);
  for (const FileList::Item& entry : listed) {
    if (!leftOut(entry)) record += stagedFileLine(entry.digest, entry.size, files.name(entry));
  }
  makeDirs(places.stagingDir);  // a move of no files stages no folder of its own
  if (!writeText(inStaging(places, names::kStagedRecord), record)) {
    err = "the staged files couldn't be written down";
    return false;
  }
  removeStaged.dismiss();
  setPercent(100);
  return true;
}

}  // namespace appdata
