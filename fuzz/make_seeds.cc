// SPDX-License-Identifier: MIT
// Writes seed corpora for the fuzz targets from files the library itself
// makes: move files, backups, journals, content and backup names.
//   make_seeds OUTDIR   (OUTDIR/<target>/ is filled)
#include <appdata/appdata.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz_sandbox.h"
#include "test_places.h"

namespace {

// Builds a small user folder in a scratch place, has the library make two move files and a backup
// from it, and copies their bytes into one folder per fuzz target. Seeds that need no archive are
// written from literals: journals, content samples and backup names. Each seed passes through this
// helper, which makes the target's folder on first use; a failure to make it shows in writeString,
// which aborts when it can't open the file. Only the archives are counted, and that count decides
// the exit status.
void seed(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  appdata_fuzz::writeString(dir + "/" + name, bytes);
}

// Reads in binary, so zip bytes arrive unchanged. A file that can't be opened gives the same empty
// string as an empty file.
std::string slurp(const std::string& path) {
  std::string out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
  std::fclose(file);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string work = out + "/.work";
  std::error_code ec;
  // Clears what a run that stopped early may have left, so old files can't get into the new
  // archives.
  std::filesystem::remove_all(work, ec);
  const appdata::Places places = appdata_test::placesBelow(work);
  std::filesystem::create_directories(places.userDir + "/cards", ec);
  std::filesystem::create_directories(places.backupDir, ec);
  appdata_fuzz::writeString(places.userDir + "/settings.txt", "# sound\nvolume=3\nname=\n\n");
  appdata_fuzz::writeString(places.userDir + "/library.txt", "/discs/a.iso\n~/old/b.iso\n");
  appdata_fuzz::writeString(places.userDir + "/cards/slot a.gci",
                            "Q7VE" + std::string(60 + 8192, '\1'));

  int made = 0;
  std::string err;
  // Both codes are among the releases the stage target accepts, so these seeds can get past its
  // check for an unknown release.
  for (const char* code : {"jp", "eu"}) {
    const std::string zip = work + "/move-" + code + ".zip";
    if (appdata::writeMoveArchive(places.userDir, code, zip, nullptr, err)) {
      const std::string bytes = slurp(zip);
      seed(out + "/zip_reader", std::string("move-") + code, bytes);
      seed(out + "/stage", std::string("move-") + code, bytes);
      ++made;
    } else {
      std::fprintf(stderr, "make_seeds: no move file (%s)\n", err.c_str());
    }
  }
  // An empty name means that no backup was made and err holds the reason; otherwise the name is
  // relative to backupDir.
  const std::string name = appdata::backup(places, "before-restore", err);
  if (!name.empty()) {
    seed(out + "/zip_reader", "backup", slurp(places.backupDir + "/" + name));
    seed(out + "/backup_label", "backup-name", name);
    ++made;
  } else {
    std::fprintf(stderr, "make_seeds: no backup (%s)\n", err.c_str());
  }
  // A zip with no entries is just its 22-byte end record: the 4-byte signature and 18 zero bytes.
  // The explicit length 4 fixes how much of the literal is taken.
  seed(out + "/zip_reader", "empty-archive", std::string("PK\5\6", 4) + std::string(18, '\0'));

  // Journals name the target's sandbox layout: /Staging/... and /Saves/...
  seed(
      out + "/roll_forward", "import",
      "quillory-journal 1\nM /Staging/a.gci\t/Saves/a.gci\nM /Staging/sub/b.txt\t/Saves/sub/b.txt\n"
      "K /State/imported-jp.txt\t1766000000 2\nK /release.txt\tjp\ncommit\n");
  // The target puts a file at both paths, so this move meets a destination that already exists.
  seed(out + "/roll_forward", "restore",
       "quillory-journal 1\nM /Staging/a.gci\t/Saves/a.gci\ncommit\n");
  // The target rewrites only lines that start with "M " or "K ", so these notes reach rollForward
  // unchanged.
  seed(out + "/roll_forward", "note", "quillory-journal 1\nN a note\nN another\ncommit\n");
  seed(out + "/roll_forward", "unfinished", "quillory-journal 1\nM /Staging/a.gci\t/Saves/a.gci\n");
  seed(out + "/roll_forward", "commit-only", "commit\n");

  // The explicit length 1 keeps the zero byte: built from a plain C string, the text would end
  // before it.
  seed(out + "/check_content", "settings", std::string("\0", 1) + "# a\nkey=value\n  x=1 \r\n");
  seed(out + "/check_content", "settings-named", "settings.txt" + std::string("\0", 1) + "=bad\n");
  seed(out + "/check_content", "card", std::string("\1", 1) + "Q7VE" + std::string(60, '\0'));
  // After the zero byte come 3 + 61 + 8192 = 8256 bytes, as long as the card file above, but with
  // one letter fewer in its code.
  seed(out + "/check_content", "card-named",
       "Slot.GCI" + std::string("\0", 1) + "Q7V" + std::string(61 + 8192, 'x'));

  for (const char* label : {"quillory-backup-20261220-140501-before-0.7.0.zip",
                            "quillory-backup-20261220-140501-before-move-from-eu-3.zip",
                            "quillory-backup-20261220-140501-before-restore-2.zip",
                            "quillory-backup-20261220-140501-moved-from-jp.zip",
                            "quillory-backup-20261220-140501-before-0.7.0-2.zip",
                            "quillory-backup-20261220-140501.zip", "notes.zip"}) {
    // The file name is cut to 60 characters while the content keeps the whole label. The longest
    // label here has 57, so none is cut; two labels alike in their first 60 would overwrite each
    // other.
    seed(out + "/backup_label", std::string(label).substr(0, 60), label);
  }
  std::filesystem::remove_all(work, ec);
  std::printf("make_seeds: %d archives written into %s\n", made, out.c_str());
  // Three archives are expected: two move files and one backup. With fewer, the other seeds are
  // still written but the status is 1.
  return made == 3 ? 0 : 1;
}
