// SPDX-License-Identifier: MIT
// The listing of the user folder on real folders: what it keeps and leaves
// behind, its order, links, and what it can't read.
#include "foundations/user_files.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace fs = std::filesystem;

namespace {

using appdata_test::put;
using appdata_test::TempDir;

void symlinkOrFail(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// ---- listUserFiles ------------------------------------------------------------

TEST(ListUserFiles, KeepsUserFilesAndLeavesTheRestBehind) {
  TempDir dir;
  const std::string root = dir / "Saves";
  const std::vector<std::string> kept = {"cachex",        "notes.iso.txt",   "remakes/m.bin",
                                         "saves/cache/x", "saves/first.dat", "settings.ini"};
  for (const std::string& name : kept) put(root + "/" + name, name);
  for (const char* name :
       {"cache", "art_cache/p.png", "pack_cache/q", "remake_music/t.ogg", "remake/m.bin",
        "vnt_disc/game.bin", ".quillory-old/f", "dawn_cache.db-wal", "games/Title.ISO", "x.rvz",
        "y.NKIT", "game.V64", "settings.ini.part", "saves/first.part"}) {
    put(root + "/" + name, name);
  }
  fs::create_directories(root + "/empty/folder");
  EXPECT_EQ(appdata::listUserFiles(root), kept);

  // A top-level file named "remake" travels; a folder of that name does not.
  const std::string other = dir / "Other";
  put(other + "/remake", "r");
  put(other + "/vnt_disc", "v");
  EXPECT_EQ(appdata::listUserFiles(other), std::vector<std::string>{"remake"});
}

TEST(ListUserFiles, SortsByUnsignedByteValue) {
  TempDir dir;
  const std::string root = dir.path();
  for (const char* name : {"b", "\xc3\xa9t\xc3\xa9", "a/z", "z", "a.txt", "A", "a-b"})
    put(root + "/" + name, "x");
  const std::vector<std::string> expected = {
      "A", "a-b", "a.txt", "a/z", "b", "z", "\xc3\xa9t\xc3\xa9"};
  EXPECT_EQ(appdata::listUserFiles(root), expected);
}

TEST(ListUserFiles, MissingEmptyOrNonFolderRootGivesNothing) {
  TempDir dir;
  EXPECT_TRUE(appdata::listUserFiles(dir / "missing").empty());
  fs::create_directory(dir / "empty");
  EXPECT_TRUE(appdata::listUserFiles(dir / "empty").empty());
  put(dir / "file", "x");
  EXPECT_TRUE(appdata::listUserFiles(dir / "file").empty());
  EXPECT_TRUE(appdata::listUserFiles("").empty());
}

TEST(ListUserFiles, SymbolicLinks) {
  TempDir dir;
  const std::string root = dir / "Saves";
  put(root + "/saves/first.dat", "1");
  put(dir / "outside/o.txt", "o");
  symlinkOrFail("saves/first.dat", root + "/alias.dat");    // to a file inside
  symlinkOrFail(root + "/saves", root + "/folder-link");    // to a folder: not entered
  symlinkOrFail(root + "/nowhere", root + "/dangling");     // to nothing
  symlinkOrFail(dir / "outside/o.txt", root + "/out.txt");  // to a file outside
  // A link to a file is listed under its own name, wherever the file lies;
  // links to folders and dangling links carry nothing.
  const std::vector<std::string> expected = {"alias.dat", "out.txt", "saves/first.dat"};
  EXPECT_EQ(appdata::listUserFiles(root), expected);

  // A root reached through a link lists the same names.
  symlinkOrFail(root, dir / "root-link");
  EXPECT_EQ(appdata::listUserFiles(dir / "root-link"), expected);
}

// ---- A listing that can't see everything -------------------------------------

struct Seen {
  bool whole = false;
  std::vector<std::string> names;
  std::string err;
};

std::string describe(const Seen& seen) {
  std::string text = seen.whole ? "whole:" : "cut short (" + seen.err + "):";
  for (const auto& name : seen.names) text += " " + name;
  return text;
}

std::string listAsUnprivileged(const std::string& root) {
  return appdata_test::asUnprivileged([&] {
    Seen seen;
    seen.whole = appdata::listAllUserFiles(root, seen.names, seen.err);
    return describe(seen);
  });
}

TEST(ListAllUserFiles, NamesTheFolderOrFileItCouldNotRead) {
  TempDir dir;
  const std::string root = dir / "Saves";
  put(root + "/saves/slot1.dat", "1");
  put(root + "/saves/locked/slot2.dat", "2");
  put(root + "/settings.txt", "s");
  put(dir / "private/o.txt", "o");
  appdata_test::handOver(dir.path());
  appdata_test::lockAway(root + "/saves/locked");
  EXPECT_EQ(listAsUnprivileged(root),
            "cut short (couldn't read the folder saves/locked (permission denied)): "
            "saves/slot1.dat settings.txt");
  // The public listing keeps its shape: what could be seen.
  EXPECT_EQ(appdata_test::asUnprivileged([&] {
              std::string names;
              for (const auto& name : appdata::listUserFiles(root)) names += name + " ";
              return names;
            }),
            "saves/slot1.dat settings.txt ");

  // A link whose file lies in a folder that can't be entered: its type is unknown.
  fs::remove_all(root + "/saves/locked");
  symlinkOrFail(dir / "private/o.txt", root + "/saves/o.txt");
  appdata_test::lockAway(dir / "private");
  EXPECT_EQ(listAsUnprivileged(root),
            "cut short (couldn't read saves/o.txt (permission denied)): saves/slot1.dat "
            "settings.txt");
}

TEST(ListAllUserFiles, FoldersLeftBehindAndAMissingRootAreNoFailure) {
  TempDir dir;
  const std::string root = dir / "Saves";
  put(root + "/saves/slot1.dat", "1");
  put(root + "/cache/locked/x", "x");  // a cache is never walked
  put(root + "/vnt_disc/locked/game.bin", "g");
  appdata_test::handOver(dir.path());
  appdata_test::lockAway(root + "/cache/locked");
  appdata_test::lockAway(root + "/vnt_disc/locked");
  EXPECT_EQ(listAsUnprivileged(root), "whole: saves/slot1.dat");
  EXPECT_EQ(listAsUnprivileged(dir / "missing"), "whole:");
}

// A root that is there but can't be read is not an empty one.
TEST(ListAllUserFiles, ARootThatCantBeReadIsNoEmptyOne) {
  TempDir dir;
  put(dir / "Closed/a", "a");
  put(dir / "file", "x");
  appdata_test::handOver(dir.path());
  appdata_test::lockAway(dir / "Closed");
  EXPECT_EQ(listAsUnprivileged(dir / "Closed"),
            "cut short (couldn't read the folder " + dir / "Closed" + " (permission denied)):");
  EXPECT_EQ(listAsUnprivileged(dir / "file"),
            "cut short (couldn't read the folder " + dir / "file" + " (not a directory)):");
  // The public listing keeps its shape: nothing seen.
  EXPECT_TRUE(appdata_test::asUnprivileged([&] {
                std::string names;
                for (const auto& name : appdata::listUserFiles(dir / "Closed")) names += name;
                return names;
              }).empty());
}

}  // namespace
