// SPDX-License-Identifier: MIT
// End-to-end test of the bridge app on Linux: the app is launched through its
// own main, and this file takes the place of the event loop, playing the user
// on the UIKit stand-in while GNUstep's Foundation and the real library do
// the work. Run as `bridge_app_<edition> --edition=<code> --language=<code>`:
// the release code the program's bundle values must give, and the language
// the screen must be in (set as on iOS, by "-AppleLanguages (fr-CA, en)").
#import <UIKit/UIKit.h>
#import <UIKit/UIKitStandIn.h>

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <appdata/appdata.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#import "BridgeController.h"
#import "BridgeDelegate.h"
#include "export_logic.h"

namespace fs = std::filesystem;

// ---- A temporary home for the whole process ------------------------------------
//
// GNUstep takes the home folder from the password database, not from HOME,
// and reads TEMP (its temporary folder) from the environment it had at start.
// So before main the program makes a fresh folder, and runs itself again with
// HOME and TEMP inside it; the password lookups below then report HOME as the
// user's home. The first process removes the folder when the second ends.

namespace {
const char kRootVariable[] = "BRIDGE_APP_TEST_ROOT";
std::string gEdition;   // from --edition
std::string gLanguage;  // from --language
int runTests(int argc, char* argv[]);
}  // namespace

__attribute__((constructor)) static void useTemporaryHome(int argc, char** argv, char** envp) {
  (void)argc;
  (void)envp;
  if (std::getenv(kRootVariable) != nullptr) {
    UIStandInSetDriver(runTests);
    return;
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bridge-app-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("bridge app test: mkdtemp");
    _exit(2);
  }
  const std::string home = pattern + "/home";
  const std::string temp = pattern + "/tmp";
  ::mkdir(home.c_str(), 0700);
  ::mkdir(temp.c_str(), 0700);
  ::setenv(kRootVariable, pattern.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TEMP", temp.c_str(), 1);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv);
    std::perror("bridge app test: exec");
    _exit(127);
  }
  int status = 0;
  const bool waited = child > 0 && waitpid(child, &status, 0) == child;
  std::error_code ec;
  fs::remove_all(pattern, ec);
  if (waited && WIFSIGNALED(status))
    std::fprintf(stderr, "bridge app test: killed by signal %d\n", WTERMSIG(status));
  _exit(waited && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Both password lookups GNUstep uses report HOME as the home folder.
extern "C" int getpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t size,
                          struct passwd** result) {
  using Lookup = int (*)(uid_t, struct passwd*, char*, size_t, struct passwd**);
  static const Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getpwuid_r"));
  const int status = real(uid, entry, buffer, size, result);
  if (status == 0 && *result != nullptr && std::getenv(kRootVariable) != nullptr)
    entry->pw_dir = std::getenv("HOME");
  return status;
}

extern "C" int getpwnam_r(const char* name, struct passwd* entry, char* buffer, size_t size,
                          struct passwd** result) {
  using Lookup = int (*)(const char*, struct passwd*, char*, size_t, struct passwd**);
  static const Lookup real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getpwnam_r"));
  const int status = real(name, entry, buffer, size, result);
  if (status == 0 && *result != nullptr && std::getenv(kRootVariable) != nullptr)
    entry->pw_dir = std::getenv("HOME");
  return status;
}

namespace {

int runTests(int argc, char* argv[]) {
  testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--edition=", 10) == 0) gEdition = argv[i] + 10;
    if (std::strncmp(argv[i], "--language=", 11) == 0) gLanguage = argv[i] + 11;
  }
  if ((gEdition != "jp" && gEdition != "eu") ||
      (gLanguage != "en" && gLanguage != "ja" && gLanguage != "fr" && gLanguage != "de")) {
    std::fprintf(stderr, "usage: %s --edition=jp|eu --language=en|ja|fr|de\n", argv[0]);
    return 2;
  }
  return RUN_ALL_TESTS();
}

// ---- What the screen says in each language -----------------------------------

struct Language {
  const char* code;
  const char* title;
  const char* button;
  const char* ok;
  const char* explanationStart;
  const char* nothingToMove;
  const char* failedStart;  // then the library's reason in the same language
  const char* failedEnd;
  const char* tooBig;    // the library's reason for video.bin
  const char* exported;  // %d: the count
  const char* leftOut;   // %s: the name, as the sentence shows it
};

const Language kLanguages[] = {
    {"en", "Move to Quillory", "Export", "OK", "Quillory is one app for every release now.",
     "There are no saves or settings here to move.", "The move file couldn't be made: ",
     ". Nothing was changed.", "video.bin is more than 4 GiB, more than a zip can hold",
     "Exported %d files. Now open Quillory: Settings > Saves > Move from an older Quillory > "
     "Import from an older Quillory.",
     "The move file doesn't hold %s: its name holds a line feed or a tab, which no move file can "
     "carry. Rename it and export again to bring it along."},
    {"ja", "Quilloryへの引っ越し", "書き出す", "OK",
     "Quilloryは、すべてのリリースで共通のひとつのアプリになりました。",
     "引っ越すセーブデータや設定がここにはありません。", "引っ越しファイルを作れませんでした：",
     "。何も変更していません。", "video.bin は4 GiBを超えていて、zipに入りきりません",
     "ファイル%d件を書き出しました。Quilloryを開いて「設定」>「セーブデータ」>"
     "「以前のQuilloryから引っ越す」>「以前のQuilloryから読み込む」に進んでください。",
     "引っ越しファイルには %s（1件）が入っていません：名前に改行かタブが含まれていて、"
     "引っ越しファイルでは運べません。名前を変えてもう一度書き出すと、一緒に運べます。"},
    {"fr", "Passer à Quillory", "Exporter", "OK",
     "Quillory est maintenant une seule app pour toutes les éditions.",
     "Il n'y a ici aucune partie ni aucun réglage à transférer.",
     "Le fichier de transfert n'a pas pu être créé : ", ". Rien n'a été modifié.",
     "video.bin fait plus de 4 Gio, plus qu'un zip ne peut contenir",
     "%d fichiers exportés. Ouvrez maintenant Quillory : Réglages > Parties > Transférer depuis "
     "un ancien Quillory > Importer depuis un ancien Quillory.",
     "Le fichier de transfert ne contient pas %s : son nom contient un saut de ligne ou une "
     "tabulation, qu'aucun fichier de transfert ne peut porter. Renommez-le et exportez à "
     "nouveau pour l'emporter."},
    {"de", "Umzug zu Quillory", "Exportieren", "OK",
     "Quillory ist jetzt eine App für alle Editionen.",
     "Hier gibt es keine Spielstände oder Einstellungen zum Übernehmen.",
     "Die Übernahmedatei konnte nicht erstellt werden: ", ". Nichts wurde geändert.",
     "video.bin ist größer als 4 GiB, mehr als ein ZIP fassen kann",
     "%d Dateien exportiert. Öffne jetzt Quillory: Einstellungen > Spielstände > Aus einem "
     "älteren Quillory übernehmen > Aus einem älteren Quillory importieren.",
     "Die Übernahmedatei enthält %s nicht: ihr Name enthält einen Zeilenumbruch oder einen "
     "Tabulator, den keine Übernahmedatei mitnehmen kann. Benenne sie um und exportiere erneut, "
     "um sie mitzunehmen."},
};

const Language& language() {
  for (const Language& candidate : kLanguages) {
    if (gLanguage == candidate.code) return candidate;
  }
  return kLanguages[0];
}

// `format` with its one %d or %s replaced by `value`.
std::string filled(const char* format, const std::string& value) {
  std::string text = format;
  const std::size_t at = text.find('%');
  return at == std::string::npos ? text : text.replace(at, 2, value);
}

std::string exported(int count) { return filled(language().exported, std::to_string(count)); }

// ---- Helpers ----------------------------------------------------------------

std::string str(NSString* text) {
  const char* bytes = [text UTF8String];
  return bytes != nullptr ? bytes : "<nil>";
}

std::string home() { return std::getenv("HOME"); }
std::string userDir() { return home() + "/Documents/Saves"; }
std::string tempDir() { return std::getenv("TEMP"); }
std::string scratch() { return std::string(std::getenv(kRootVariable)) + "/scratch"; }

void put(const std::string& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "couldn't write " << path;
}

// The files in the temporary folder, by name.
std::vector<std::string> tempFiles() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(tempDir(), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

BridgeController* screen() {
  id<UIApplicationDelegate> delegate = [[UIApplication sharedApplication] delegate];
  return (BridgeController*)[[delegate window] rootViewController];
}

const std::string kCard = "Q7VE" + std::string(60, '\0') + std::string(8192, 'c');

// Each export starts from an empty temporary folder, nothing on screen, and
// the user folder holding exactly `files` (name, content); no folder at all
// when `makeFolder` is false.
class ExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::error_code ec;
    for (const std::string& name : tempFiles()) fs::remove_all(tempDir() + "/" + name, ec);
    fs::remove_all(home() + "/Documents", ec);
    fs::remove_all(scratch(), ec);
    ASSERT_TRUE(([screen() presentedViewController]) == nil);
    presentationsBefore = [[UIViewController standInPresentations] count];
  }

  void TearDown() override {
    UIViewController* shown = [screen() presentedViewController];
    if ([shown isKindOfClass:[UIAlertController class]]) {
      [(UIAlertController*)shown standInTap:[[(UIAlertController*)shown actions] firstObject]];
    } else if ([shown isKindOfClass:[UIActivityViewController class]]) {
      [(UIActivityViewController*)shown standInFinishWithActivity:nil completed:NO];
    }
    EXPECT_EQ([UIViewController standInRefusedPresentations], 0u);
  }

  void fill(const std::vector<std::pair<std::string, std::string>>& files, bool makeFolder = true) {
    std::error_code ec;
    if (makeFolder) fs::create_directories(userDir(), ec);
    for (const auto& file : files) put(userDir() + "/" + file.first, file.second);
  }

  // Taps Export the way UIKit does: the button's action for touch up inside,
  // sent to its target.
  void tapExport() {
    UIButton* button = [screen() button];
    NSArray* actions = nil;
    id target = nil;
    for (id candidate in [button allTargets]) {
      actions = [button actionsForTarget:candidate forControlEvent:UIControlEventTouchUpInside];
      if (actions != nil) {
        target = candidate;
        break;
      }
    }
    ASSERT_EQ([actions count], 1u);
    [target performSelector:NSSelectorFromString([actions firstObject])];
  }

  // The alert on screen, checked for its form; nil (and a failure) if none.
  UIAlertController* alertShown() {
    UIViewController* shown = [screen() presentedViewController];
    EXPECT_TRUE([shown isKindOfClass:[UIAlertController class]]) << str([shown description]);
    if (![shown isKindOfClass:[UIAlertController class]]) return nil;
    UIAlertController* alert = (UIAlertController*)shown;
    EXPECT_TRUE(([alert title]) == nil);
    EXPECT_EQ([alert preferredStyle], UIAlertControllerStyleAlert);
    EXPECT_TRUE([alert standInPresentedAnimated]);
    EXPECT_EQ([[alert actions] count], 1u);
    UIAlertAction* ok = [[alert actions] firstObject];
    EXPECT_EQ(str([ok title]), language().ok);
    EXPECT_EQ([ok style], UIAlertActionStyleDefault);
    return alert;
  }

  void expectMessageThenDismiss(const std::string& message) {
    UIAlertController* alert = alertShown();
    if (alert == nil) return;
    EXPECT_EQ(str([alert message]), message);
    [alert standInTap:[[alert actions] firstObject]];
    EXPECT_TRUE(([screen() presentedViewController]) == nil);
  }

  // The share sheet on screen, checked for its form; its file in `path`.
  UIActivityViewController* sheetShown(std::string& path) {
    UIViewController* shown = [screen() presentedViewController];
    EXPECT_TRUE([shown isKindOfClass:[UIActivityViewController class]]) << str([shown description]);
    if (![shown isKindOfClass:[UIActivityViewController class]]) return nil;
    UIActivityViewController* sheet = (UIActivityViewController*)shown;
    EXPECT_TRUE([sheet standInPresentedAnimated]);
    EXPECT_TRUE(([sheet standInApplicationActivities]) == nil);
    EXPECT_EQ([[sheet popoverPresentationController] sourceView], [screen() button]);
    EXPECT_TRUE(([sheet completionWithItemsHandler]) != nil);
    NSArray* items = [sheet standInActivityItems];
    EXPECT_EQ([items count], 1u);
    NSURL* url = [items firstObject];
    EXPECT_TRUE([url isKindOfClass:[NSURL class]] && [url isFileURL]);
    path = str([url path]);
    return sheet;
  }

  // The move file's name holds the edition and the minute of the export.
  void expectMoveFileName(const std::string& name, NSDate* before, NSDate* after) {
    NSDateFormatter* formatter = [[[NSDateFormatter alloc] init] autorelease];
    [formatter setDateFormat:@"yyyyMMdd-HHmm"];
    const std::string early =
        bridge::moveFileName(gEdition, str([formatter stringFromDate:before]));
    const std::string late = bridge::moveFileName(gEdition, str([formatter stringFromDate:after]));
    EXPECT_TRUE(name == early || name == late)
        << name << " is neither " << early << " nor " << late;
  }

  NSUInteger presentationsBefore = 0;
};

// ---- Launch and screen --------------------------------------------------------

TEST(Launch, DelegateMakesTheWindowWithTheExportScreen) {
  UIApplication* application = [UIApplication sharedApplication];
  EXPECT_EQ([application standInLaunchCount], 1u);
  EXPECT_TRUE([application standInLaunchResult]);
  id<UIApplicationDelegate> delegate = [application delegate];
  ASSERT_TRUE([(id)delegate isKindOfClass:[BridgeDelegate class]]);
  UIWindow* window = [delegate window];
  ASSERT_TRUE((window) != nil);
  EXPECT_TRUE(CGRectEqualToRect([window frame], [[UIScreen mainScreen] bounds]));
  EXPECT_TRUE([window isKeyWindow]);
  EXPECT_FALSE([window isHidden]);
  EXPECT_EQ([application keyWindow], window);
  ASSERT_TRUE([[window rootViewController] isKindOfClass:[BridgeController class]]);
  EXPECT_TRUE([[window rootViewController] isViewLoaded]);
  EXPECT_EQ([[[window rootViewController] view] superview], window);
}

TEST(Launch, FoundationSeesTheTemporaryHome) {
  NSArray* documents =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, YES);
  ASSERT_GT([documents count], 0u);
  EXPECT_EQ(str([documents firstObject]), home() + "/Documents");
  EXPECT_EQ(fs::path(str(NSTemporaryDirectory())).lexically_normal(),
            fs::path(tempDir()).lexically_normal());
}

TEST(Screen, TextsFontsAndViews) {
  BridgeController* controller = screen();
  UIView* view = [controller view];
  EXPECT_EQ(str([[view backgroundColor] standInName]), "systemBackground");

  ASSERT_EQ([[view subviews] count], 1u);
  UIScrollView* scroll = (UIScrollView*)[[view subviews] firstObject];
  ASSERT_TRUE([scroll isKindOfClass:[UIScrollView class]]);
  EXPECT_FALSE([scroll translatesAutoresizingMaskIntoConstraints]);
  ASSERT_EQ([[scroll subviews] count], 1u);
  UIStackView* stack = (UIStackView*)[[scroll subviews] firstObject];
  ASSERT_TRUE([stack isKindOfClass:[UIStackView class]]);
  EXPECT_FALSE([stack translatesAutoresizingMaskIntoConstraints]);
  EXPECT_EQ([stack axis], UILayoutConstraintAxisVertical);
  EXPECT_EQ([stack spacing], 16);
  EXPECT_EQ([stack alignment], UIStackViewAlignmentLeading);

  NSArray* arranged = [stack arrangedSubviews];
  ASSERT_EQ([arranged count], 3u);
  UILabel* title = [arranged objectAtIndex:0];
  ASSERT_TRUE([title isKindOfClass:[UILabel class]]);
  EXPECT_EQ(str([title text]), language().title);
  EXPECT_EQ(str([[title font] standInTextStyle]), str(UIFontTextStyleTitle1));

  EXPECT_EQ([arranged objectAtIndex:1], [controller text]);
  UILabel* text = [controller text];
  const std::string appName = gEdition == "eu" ? "Quillory (EU)" : "Quillory (JP)";
  const std::string explained = str([text text]);
  EXPECT_EQ(explained.rfind(language().explanationStart, 0), 0u) << explained;
  const std::size_t named = explained.find(appName);
  ASSERT_NE(named, std::string::npos) << explained;
  EXPECT_NE(explained.find(appName, named + appName.size()), std::string::npos) << explained;
  if (gLanguage == "en") {
    EXPECT_NE(explained.find("pack " + appName + "'s saves"), std::string::npos);
    EXPECT_NE(explained.find("Keep " + appName + " until"), std::string::npos);
  }
  EXPECT_EQ([text numberOfLines], 0);
  EXPECT_EQ(str([[text font] standInTextStyle]), str(UIFontTextStyleBody));

  EXPECT_EQ([arranged objectAtIndex:2], [controller button]);
  UIButton* button = [controller button];
  EXPECT_EQ([button buttonType], UIButtonTypeSystem);
  EXPECT_EQ(str([button titleForState:UIControlStateNormal]), language().button);
  EXPECT_EQ(str([[[button titleLabel] font] standInTextStyle]), str(UIFontTextStyleTitle2));
  EXPECT_TRUE([[button allTargets] isEqual:[NSSet setWithObject:controller]]);
  NSArray* actions = [button actionsForTarget:controller
                              forControlEvent:UIControlEventTouchUpInside];
  EXPECT_TRUE([actions isEqual:@[ @"exportSaves" ]]) << str([actions description]);
}

TEST(Screen, NineConstraintsActivatedAtOnce) {
  UIView* view = [screen() view];
  UIScrollView* scroll = (UIScrollView*)[[view subviews] firstObject];
  UIStackView* stack = (UIStackView*)[[scroll subviews] firstObject];
  UILayoutGuide* safe = [view safeAreaLayoutGuide];

  NSArray* activations = [NSLayoutConstraint standInActivations];
  ASSERT_EQ([activations count], 1u);
  NSArray* constraints = [activations firstObject];
  ASSERT_EQ([constraints count], 9u);

  struct Expected {
    id first;
    NSLayoutAttribute firstAttribute;
    id second;
    NSLayoutAttribute secondAttribute;
    CGFloat constant;
  };
  const Expected expected[] = {
      {scroll, NSLayoutAttributeLeading, safe, NSLayoutAttributeLeading, 0},
      {scroll, NSLayoutAttributeTrailing, safe, NSLayoutAttributeTrailing, 0},
      {scroll, NSLayoutAttributeTop, safe, NSLayoutAttributeTop, 0},
      {scroll, NSLayoutAttributeBottom, safe, NSLayoutAttributeBottom, 0},
      {stack, NSLayoutAttributeLeading, scroll, NSLayoutAttributeLeading, 24},
      {stack, NSLayoutAttributeTrailing, scroll, NSLayoutAttributeTrailing, -24},
      {stack, NSLayoutAttributeTop, scroll, NSLayoutAttributeTop, 24},
      {stack, NSLayoutAttributeBottom, scroll, NSLayoutAttributeBottom, -24},
      {stack, NSLayoutAttributeWidth, scroll, NSLayoutAttributeWidth, -48},
  };
  for (const Expected& e : expected) {
    int matches = 0;
    for (NSLayoutConstraint* c in constraints) {
      if ([c firstItem] == e.first && [c firstAttribute] == e.firstAttribute &&
          [c secondItem] == e.second && [c secondAttribute] == e.secondAttribute &&
          [c constant] == e.constant) {
        ++matches;
        EXPECT_EQ([c relation], NSLayoutRelationEqual);
        EXPECT_EQ([c multiplier], 1);
        EXPECT_TRUE([c isActive]);
      }
    }
    EXPECT_EQ(matches, 1) << "attribute " << e.firstAttribute << " to " << e.secondAttribute
                          << " + " << e.constant;
  }
}

// ---- Export ---------------------------------------------------------------------

TEST_F(ExportTest, NothingToMoveForEmptyMissingAndSkipOnlyFolders) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    bool makeFolder;
  };
  const Case cases[] = {
      {"missing folder", {}, false},
      {"empty folder", {}, true},
      {"only skipped files",
       {{"cache/shader.bin", "x"}, {"games/Title.iso", "x"}, {"card.gci.part", "x"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    @autoreleasepool {
      SetUp();
      fill(c.files, c.makeFolder);
      tapExport();
      expectMessageThenDismiss(language().nothingToMove);
      // Only the alert was shown; the manifest-only file stays, unoffered.
      EXPECT_EQ([[UIViewController standInPresentations] count], presentationsBefore + 1);
      EXPECT_EQ(tempFiles().size(), 1u);
    }
  }
}

TEST_F(ExportTest, FailureShowsTheReasonAndLeavesNoFile) {
  @autoreleasepool {
    fill({{"card.gci", kCard}, {"video.bin", ""}});
    // Over 4 GiB, which no move file holds; sparse, so it takes no room.
    std::error_code ec;
    fs::resize_file(userDir() + "/video.bin", (std::uintmax_t{4} << 30) + 1, ec);
    ASSERT_FALSE(ec) << ec.message();
    // What the library says about this folder, for the sentence around it.
    fs::create_directories(scratch(), ec);
    std::string reason;
    ASSERT_FALSE(
        appdata::writeMoveArchive(userDir(), gEdition, scratch() + "/probe.zip", nullptr, reason));
    EXPECT_EQ(reason, kLanguages[0].tooBig);

    tapExport();
    expectMessageThenDismiss(std::string(language().failedStart) + language().tooBig +
                             language().failedEnd);
    EXPECT_EQ(tempFiles(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(userDir() + "/video.bin"));
  }
}

// A name holding a tab can't be carried: the rest is shared, and the sentence
// after sharing names what stayed behind.
TEST_F(ExportTest, AFileWhoseNameCantBeCarriedIsLeftOutAndNamed) {
  @autoreleasepool {
    fill({{"card.gci", kCard}, {"tab\tname.dat", "x"}, {"cr\rname.dat", "y"}});
    tapExport();
    std::string path;
    UIActivityViewController* sheet = sheetShown(path);
    ASSERT_TRUE((sheet) != nil);
    std::vector<appdata::ZipItem> items;
    std::string err;
    ASSERT_TRUE(appdata::listZip(path, items, err)) << err;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[1].name, "Saves/card.gci");
    EXPECT_EQ(items[2].name, "Saves/cr\rname.dat");
    [sheet standInFinishWithActivity:@"com.apple.UIKit.activity.SaveToFiles" completed:YES];
    expectMessageThenDismiss(exported(2) + "\n\n" + filled(language().leftOut, "tab\\tname.dat"));
    EXPECT_TRUE(fs::exists(userDir() + "/tab\tname.dat"));
  }
}

// A folder whose only file can't be carried has nothing to move, and says
// which file stayed.
TEST_F(ExportTest, OnlyAFileWhoseNameCantBeCarriedIsNothingToMoveAndNamed) {
  @autoreleasepool {
    fill({{"line\nfeed.dat", "x"}});
    tapExport();
    expectMessageThenDismiss(std::string(language().nothingToMove) + "\n\n" +
                             filled(language().leftOut, "line\\nfeed.dat"));
  }
}

TEST_F(ExportTest, SavesAreSharedAndCompletingSaysHowMany) {
  @autoreleasepool {
    fill({{"card.gci", kCard},
          {"settings.txt", "volume=3\n"},
          {"saves/first save.dat", "first"},
          {"cache/skip.bin", "cached"}});
    NSDate* before = [NSDate date];
    tapExport();
    NSDate* after = [NSDate date];

    std::string path;
    UIActivityViewController* sheet = sheetShown(path);
    ASSERT_TRUE((sheet) != nil);
    EXPECT_EQ(fs::path(path).parent_path().lexically_normal(),
              fs::path(tempDir()).lexically_normal());
    expectMoveFileName(fs::path(path).filename().string(), before, after);
    EXPECT_EQ(tempFiles(), std::vector<std::string>{fs::path(path).filename().string()});

    // The file on offer stages cleanly on the receiving side.
    appdata::Places places;
    places.userDir = scratch() + "/Saves";
    places.backupDir = scratch() + "/Backups";
    places.stateDir = scratch() + "/State";
    places.stagingDir = scratch() + "/Staging";
    appdata::Staged staged;
    std::string err;
    ASSERT_TRUE(appdata::stageImport(places, path, staged, err)) << err;
    EXPECT_EQ(staged.code, gEdition);
    EXPECT_EQ(staged.fileCount, 3);

    [sheet standInFinishWithActivity:@"com.apple.UIKit.activity.SaveToFiles" completed:YES];
    expectMessageThenDismiss(exported(3));
  }
}

TEST_F(ExportTest, CancellingShowsNothingAndASecondExportReplacesTheFile) {
  @autoreleasepool {
    fill({{"card.gci", kCard}});
    tapExport();
    std::string first;
    UIActivityViewController* sheet = sheetShown(first);
    ASSERT_TRUE((sheet) != nil);
    [sheet standInFinishWithActivity:nil completed:NO];
    EXPECT_TRUE(([screen() presentedViewController]) == nil);
    EXPECT_EQ([[UIViewController standInPresentations] count], presentationsBefore + 1);

    // Same minute, same name: the second export replaces the first file.
    put(userDir() + "/settings.txt", "volume=3\n");
    tapExport();
    std::string second;
    sheet = sheetShown(second);
    ASSERT_TRUE((sheet) != nil);
    if (second == first) EXPECT_EQ(tempFiles().size(), 1u);
    std::vector<appdata::ZipItem> items;
    std::string err;
    ASSERT_TRUE(appdata::listZip(second, items, err)) << err;
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[2].name, "Saves/settings.txt");
    [sheet standInFinishWithActivity:@"com.apple.UIKit.activity.AirDrop" completed:YES];
    expectMessageThenDismiss(exported(2));
  }
}

}  // namespace
