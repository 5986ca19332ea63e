// SPDX-License-Identifier: MIT
// Making a backup of the user folder. `backup`, its form for a host, and
// `backupLeftOut`, which reads back the files its readme names as left out,
// are in the public header.
#ifndef APPDATA_SRC_BACKUPS_MAKE_BACKUP_H_
#define APPDATA_SRC_BACKUPS_MAKE_BACKUP_H_

#include <appdata/appdata.h>

#include <string>
#include <vector>

#include "foundations/name_list.h"
#include "zip/directory.h"

namespace appdata {

// The first of base + ".zip", base + "-2.zip", ... for which none of the
// name, the name + ".part" and the name + ".pinned" is a regular file in `dir`.
std::string freeName(const std::string& dir, const std::string& base);

// What a backup of the user folder holds, for the changes made after it.
struct BackupMade {
  std::string name;                   // file name in backupDir; empty when none was made
  NameList held;                      // relative names it holds, sorted by byte value
  std::vector<std::string> tooLarge;  // relative names left out for their size
  // Relative names left out as no backup can carry them (a line feed or a
  // tab in them), in listing order.
  std::vector<std::string> uncarried;
  bool unreadable = false;  // failed because part of the user folder (or a file) can't be read
  // Failed on a read or a status that failed outside the user folder: the
  // backup's read-back for its check, or the making of the backup folder.
  // No remedy but time: a later start may not meet it.
  bool waitsForRead = false;
  bool tooMuch = false;  // failed because no zip can hold the folder (count or size)
  bool noRoom = false;   // failed up front because the disk hasn't room for it
  Reason refusal;        // why, when tooMuch or noRoom
};

// `backup` without the check of the places; fills `made`. What no zip can
// hold, and a backup the disk hasn't room for, are refused before anything
// is read or written. A file too large for a backup, and one whose name no
// backup can carry, is left out and named in the readme. On failure
// `made.name` is empty and `err` says why. `readBack`, when given, receives
// the backup's directory as its read-back verified it (without byName).
bool backupUserFolder(const Places& places, const std::string& label, BackupMade& made, Reason& err,
                      ZipDirectory* readBack = nullptr);
bool backupUserFolder(const Places& places, const std::string& label, BackupMade& made,
                      std::string& err);

// True when `backup` holds the relative name.
bool holds(const BackupMade& backup, const std::string& name);

// The note for a sentence that `backup` left out the files whose names it
// can't carry (backupNamesLeftOut); empty when it left out none.
Reason uncarriedNote(const BackupMade& backup);

}  // namespace appdata

#endif  // APPDATA_SRC_BACKUPS_MAKE_BACKUP_H_
