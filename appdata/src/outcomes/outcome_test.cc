// SPDX-License-Identifier: MIT
// Reasons built from the table say exactly what the library always said:
// nested causes in their place, choices by count, the system's words, and a
// start's sentences one to a line.
#include "outcomes/outcome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundations/text.h"

namespace appdata {
namespace {

Reason keptLink(const std::string& file) {
  return because(ReasonCode::keptFile, {file, because(ReasonCode::keptLink)});
}

TEST(ReasonText, FillsEachKindOfParameter) {
  struct Case {
    Reason reason;
    std::string text;
  };
  const std::vector<Case> cases = {
      {because(ReasonCode::entryCutShort, {"Saves/a.gci"}), "Saves/a.gci is cut short"},
      // A nested reason where the English wraps one, and the sentences' own
      // "1 entries" kept as it always read.
      {because(ReasonCode::writeReadBackFailed, {because(ReasonCode::zipEntryCount, {1, 2})}),
       "it didn't read back whole (1 entries of 2)"},
      // The first letter of a nested reason in upper case.
      {because(ReasonCode::startBusy, {because(ReasonCode::lockBusy)}),
       "Another Quillory operation is working on these folders; nothing was changed. The "
       "start-up work is tried again at the next start."},
      // A release code in upper case, inside a nested reason.
      {because(ReasonCode::backupLabelled,
               {"2026-12-20 10:15", because(ReasonCode::backupKindBeforeMove, {"jp"})}),
       "2026-12-20 10:15, before the move from Quillory (JP)"},
      // Choices by count, and a list of reasons.
      {because(ReasonCode::restoreExcept, {1}), ", except 1 file whose name can't be restored"},
      {because(ReasonCode::restoreExcept, {3}), ", except 3 files whose names can't be restored"},
      {because(ReasonCode::keptAfterImport,
               {std::vector<Reason>{keptLink("a.dat")}, 1, "quillory-backup-x.zip"}),
       " Kept your own a.dat (a link): no backup could hold it, so the moved version is in the "
       "backup quillory-backup-x.zip instead."},
      {because(ReasonCode::keptAfterRestore,
               {std::vector<Reason>{keptLink("a.dat"), keptLink("b.dat")}, 2}),
       " Kept your own a.dat (a link), b.dat (a link): no backup could hold them, so the restored "
       "backup's versions were not used."},
      // An optional part left out shows as nothing.
      {because(ReasonCode::importDone,
               {"eu", 1, "quillory-backup-y.zip", Reason(), Reason(), Reason()}),
       "Moved your Quillory (EU) saves and settings here (1 files, each checked). What was here "
       "before is in the backup quillory-backup-y.zip."},
  };
  for (const Case& c : cases) EXPECT_EQ(c.reason.text(), c.text) << reasonKey(c.reason.code);
}

TEST(ReasonText, KeepsTheSystemsErrorOutsideTheParameters) {
  const Reason reason = because(ReasonCode::destWayUnreadable, {"saves/a.dat", "saves", EACCES});
  EXPECT_EQ(reason.systemError, EACCES);
  ASSERT_EQ(reason.params.size(), 2u);
  EXPECT_EQ(reason.param("way")->text, "saves");
  EXPECT_EQ(reason.param("error"), nullptr);
  EXPECT_EQ(reason.text(),
            "saves/a.dat can't go into the user folder, where saves can't be read (" +
                errorWords(EACCES) + ")");
  EXPECT_EQ(errorWords(EACCES), "permission denied");
}

TEST(ReasonText, FindsItsCause) {
  const Reason inner = because(ReasonCode::zipDamaged);
  const Reason outer = because(ReasonCode::moveNotAMoveFile, {inner});
  ASSERT_NE(outer.cause(), nullptr);
  EXPECT_EQ(outer.cause()->code, ReasonCode::zipDamaged);
  EXPECT_EQ(inner.cause(), nullptr);
  EXPECT_EQ(Reason().text(), "");
  EXPECT_TRUE(Reason().empty());
}

TEST(OutcomeRecord, SucceedsByKindAndJoinsAStartsSentences) {
  EXPECT_TRUE(outcomeOf(Kind::nothingToDo, Changed::nothing, Reason()).succeeded());
  EXPECT_TRUE(outcomeOf(Kind::changedInPart, Changed::some, Reason()).succeeded());
  EXPECT_FALSE(outcomeOf(Kind::keptForLater, Changed::some, Reason()).succeeded());
  EXPECT_FALSE(outcomeOf(Kind::refused, Changed::nothing, Reason()).succeeded());

  StartOutcome start;
  EXPECT_TRUE(start.succeeded());
  EXPECT_EQ(start.sentence(), "");
  start.outcomes.push_back(
      outcomeOf(Kind::changed, Changed::all, because(ReasonCode::restoreUnfinished)));
  start.outcomes.push_back(outcomeOf(Kind::keptForLater, Changed::nothing,
                                     because(ReasonCode::startFirstBackupUnreadable,
                                             {because(ReasonCode::folderCantBeRead, {"saves"})})));
  EXPECT_FALSE(start.succeeded());
  EXPECT_EQ(start.sentence(),
            "The restore didn't finish: it finishes at the next start.\nQuillory couldn't back up "
            "your saves before the update: couldn't read the folder saves. Nothing was changed; "
            "it tries again at the next start.");
}

}  // namespace
}  // namespace appdata
