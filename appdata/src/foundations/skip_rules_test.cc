// SPDX-License-Identifier: MIT
// What stays behind: the skip rules and disc images.
#include "foundations/skip_rules.h"

#include <gtest/gtest.h>

namespace {

// Passes plain names to skipped() and isDiscImage() and checks both answers, so no file is created
// and the tests can run in any order. The lists pair names that just match a rule with names that
// just miss it: a folder at the top against the same folder deeper down, a whole name against a
// longer one, a suffix against the same letters elsewhere in the name. A new rule needs an entry
// on both sides.
TEST(SkipRules, WhatStaysBehind) {
  const char* const left[] = {"cache",
                              "cache/x.bin",
                              "art_cache/p.png",
                              "pack_cache/q",
                              "remake_music/t.ogg",
                              "remake/m.bin",
                              "vnt_disc/game.bin",
                              "vnt_disc",
                              ".quillory-old/f",
                              ".quillory-x",
                              "dawn_cache.db",
                              "dawn_cache.db-wal",
                              "pipeline_cache.db",
                              "pipeline_cache.db-shm",
                              "games/Title.ISO",
                              "x.rvz",
                              "y.NKIT",
                              "game.V64",
                              "a.iso",
                              "a.gcm",
                              "a.ciso",
                              "a.gcz",
                              "a.wbfs",
                              "a.wia",
                              "a.tgc",
                              "a.z64",
                              "a.n64",
                              "d/\xc3\xa9.IsO",
                              "settings.ini.part",
                              "saves/first.part",
                              ".part"};
  // The near misses: "cachex" is not the whole name "cache", "sub/remake/m.bin" has "sub" as its
  // top name, and "x.Part" stays because the ".part" comparison minds case, unlike the disc
  // suffixes. "remake" has 6 characters, not more than the 7 that the rule asks a folder's content
  // to exceed, while "remake/m.bin" has 12.
  const char* const kept[] = {"saves/cache/x",
                              "cachex",
                              "remake",
                              "remakes/m.bin",
                              "notes.iso.txt",
                              "settings.ini",
                              "saves/first.dat",
                              "x.Part",
                              "art_cache2/p",
                              "vnt_discs/a",
                              ".quillory",
                              "pipeline_cache.d",
                              "sub/dawn_cache.db",
                              "sub/remake/m.bin",
                              "iso",
                              "a.iso.bak",
                              "\xc3\xa9t\xc3\xa9.txt"};
  for (const char* name : left) EXPECT_TRUE(appdata::skipped(name)) << name;
  for (const char* name : kept) EXPECT_FALSE(appdata::skipped(name)) << name;
}

TEST(SkipRules, DiscImagesBySuffixIgnoringAsciiCase) {
  for (const char* name : {"a.iso", "a.ISO", "b/c.Gcm", "x.RVZ", "x.cIsO", "x.GCZ", "x.wbfs",
                           "x.WIA", "x.tgc", "x.NKIT", "x.Z64", "x.n64", "x.v64"}) {
    EXPECT_TRUE(appdata::isDiscImage(name)) << name;
  }
  for (const char* name : {"iso", "a.iso.txt", "a_iso", "a.is", "", "a.\xc4\xb0SO"}) {
    EXPECT_FALSE(appdata::isDiscImage(name)) << name;
  }
}

}  // namespace
