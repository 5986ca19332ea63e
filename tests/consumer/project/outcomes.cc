// SPDX-License-Identifier: MIT
// The host's side of outcomes: a move from the old edition carried out at a
// start, as the app does it, and every outcome shown in Japanese from the
// shipped string table by its kind, reason and parameters alone.
#include "outcomes.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool check(bool good, const std::string& what) {
  if (!good) std::fprintf(stderr, "outcomes: %s\n", what.c_str());
  return good;
}

bool sameText(const std::string& got, const std::string& expected, const std::string& what) {
  return check(got == expected, what + ":\n  got      " + got + "\n  expected " + expected);
}

const appdata::Outcome* withReason(const appdata::StartOutcome& start, appdata::ReasonCode code) {
  for (const appdata::Outcome& outcome : start.outcomes) {
    if (outcome.reason.code == code) return &outcome;
  }
  return nullptr;
}

// Stages the move file and asks for it at the next start, as the app does
// when the player picks it.
bool stageAndRequest(const appdata::Places& places, const std::string& move) {
  appdata::Staged staged;
  appdata::Outcome outcome;
  return check(appdata::stageImport(places, move, staged, outcome) &&
                   outcome.kind == appdata::Kind::changed,
               "staging: " + outcome.sentence()) &&
         check(appdata::requestImport(places, staged, false, outcome) &&
                   outcome.kind == appdata::Kind::changed,
               "the request: " + outcome.sentence());
}

}  // namespace

bool outcomesInJapanese(const std::filesystem::path& root, const std::string& strings) {
  appdata::StringTable japanese;
  std::string err;
  if (!check(appdata::loadStringTable(strings + "/ja.lproj", "ja", japanese, err), err)) {
    return false;
  }
  std::error_code ec;
  const std::filesystem::path old = root / "Old";
  std::filesystem::create_directories(old / "saves", ec);
  std::ofstream(old / "saves" / "slot1.dat") << "first";
  std::ofstream(old / "saves" / "slot2.dat") << "second";
  appdata::Places places;
  places.userDir = (root / "New" / "Saves").string();
  places.backupDir = (root / "New" / "Backups").string();
  places.stateDir = (root / "New" / "State").string();
  places.stagingDir = (root / "New" / "Staging").string();
  std::filesystem::create_directories(places.userDir, ec);
  const std::string move = (root / "quillory-jp.zip").string();

  // The old edition's export.
  appdata::Outcome exported;
  std::int32_t count = 0;
  if (!check(appdata::writeMoveArchive(old.string(), "jp", move, &count, exported) &&
                 exported.kind == appdata::Kind::changed && count == 2,
             "the export: " + exported.sentence())) {
    return false;
  }

  // A move carried out: done, its parameters placed in Japanese.
  appdata::StartOutcome start;
  if (!stageAndRequest(places, move)) return false;
  appdata::atStart(places, start);
  const appdata::Outcome* moved = withReason(start, appdata::ReasonCode::importDone);
  if (!check(moved != nullptr, "no outcome of the move: " + start.sentence())) return false;
  const appdata::Param* backup = moved->reason.param("backup");
  bool good = check(moved->kind == appdata::Kind::changed && backup != nullptr,
                    "the move: " + moved->sentence());
  good = good && sameText(appdata::renderKind(moved->kind, japanese), "完了しました", "the kind");
  good = good && sameText(appdata::renderReason(moved->reason, japanese),
                          "Quillory (JP) のセーブデータと設定をここに引っ越しました（ファイル2件、"
                          "1件ずつ確認済み）。以前のデータはバックアップ " +
                              backup->text + " にあります。",
                          "the move in Japanese");
  // The English sentence stays as it always was.
  good =
      good && sameText(moved->sentence(),
                       "Moved your Quillory (JP) saves and settings here (2 files, each checked). "
                       "What was here before is in the backup " +
                           backup->text + ".",
                       "the move's sentence");

  // A move whose staged file changed before the start: nothing moved, and
  // the file is named in the Japanese as the reason names it.
  std::ofstream(old / "saves" / "slot1.dat") << "first, played on";
  good = good && check(appdata::writeMoveArchive(old.string(), "jp", move, &count, exported),
                       "the second export: " + exported.sentence());
  good = good && stageAndRequest(places, move);
  std::ofstream(places.stagingDir + "/saves/slot1.dat") << "changed behind the app's back";
  start = appdata::StartOutcome();
  appdata::atStart(places, start);
  const appdata::Outcome* refused = withReason(start, appdata::ReasonCode::importCheckFailed);
  if (!check(refused != nullptr, "no outcome of the changed move: " + start.sentence())) {
    return false;
  }
  const appdata::Reason* cause = refused->reason.cause();
  good =
      good && check(!refused->succeeded() && refused->changed == appdata::Changed::nothing &&
                        cause != nullptr && cause->code == appdata::ReasonCode::checkedFileChanged,
                    "the changed move: " + refused->sentence());
  good = good && sameText(appdata::renderReason(refused->reason, japanese),
                          "準備したファイル " + cause->param("file")->text +
                              " が確認のあとで変わりました。何も引っ越していません。"
                              "引っ越しファイルをもう一度選んでください。",
                          "the changed move in Japanese");
  good = good && sameText(appdata::renderChanged(refused->changed, japanese),
                          "何も変更していません", "what was changed");
  std::ifstream mine(places.userDir + "/saves/slot1.dat");
  std::string kept((std::istreambuf_iterator<char>(mine)), std::istreambuf_iterator<char>());
  return good && sameText(kept, "first", "the user's file after the refused move");
}
