// SPDX-License-Identifier: MIT
// The scripts a newcomer runs first: test.sh finds the public corpora beside
// the repository, the corpus tests take a relative folder from the
// repository, and demo.sh builds only the command and shows the first error
// of a failed build. Each script runs in a small repository of its own, with
// stand-ins for the tools it calls that take long.

#include <string>

#include "cli_fixture.h"

namespace {

using namespace cli_test;

// A copy of the repository's script `name` at `repo`/scripts, and a
// stand-in install-deps.sh that installs nothing.
void scriptIn(const std::string& repo, const std::string& name) {
  put(repo + "/scripts/" + name, slurp(std::string(APPDATA_SOURCE_DIR) + "/scripts/" + name));
  put(repo + "/scripts/install-deps.sh", "#!/bin/sh\nexit 0\n");
  fs::permissions(repo + "/scripts/" + name, fs::perms::owner_all, fs::perm_options::add);
  fs::permissions(repo + "/scripts/install-deps.sh", fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(Cli, TestScriptUsesTheCorporaBesideTheRepository) {
  const std::string repo = tmp / "work/repo";
  scriptIn(repo, "test.sh");
  // cmake and ctest stand-ins: ctest writes down the corpora it was given.
  put(tmp / "bin/cmake", "#!/bin/sh\nexit 0\n");
  put(tmp / "bin/ctest", "#!/bin/sh\nprintf '%s' \"$APPDATA_CORPORA\" > \"$SEEN\"\n");
  for (const char* tool : {"cmake", "ctest"})
    fs::permissions(tmp / "bin/" + tool, fs::perms::owner_all, fs::perm_options::add);
  const std::string run = "cd / && PATH=" + shellQuote(tmp / "bin") +
                          ":$PATH SEEN=" + shellQuote(tmp / "seen") + " JOBS=1 ";

  std::string said;
  EXPECT_EQ(appdata_test::run(run + "env -u APPDATA_CORPORA " + repo + "/scripts/test.sh", &said),
            0);
  EXPECT_EQ(slurp(tmp / "seen"), "");
  EXPECT_NE(said.find("the tests on the public zip corpora were skipped"), std::string::npos)
      << said;

  fs::create_directories(tmp / "work/shared/corpora/zip");
  EXPECT_EQ(appdata_test::run(run + "env -u APPDATA_CORPORA " + repo + "/scripts/test.sh", &said),
            0);
  EXPECT_EQ(slurp(tmp / "seen"), tmp / "work/shared/corpora");
  EXPECT_EQ(said.find("skipped"), std::string::npos) << said;

  // A folder named by the caller wins, and a relative one is the
  // repository's.
  fs::create_directories(repo + "/mine/zip");
  EXPECT_EQ(appdata_test::run(run + "APPDATA_CORPORA=mine " + repo + "/scripts/test.sh", &said), 0);
  EXPECT_EQ(slurp(tmp / "seen"), "mine");
  EXPECT_EQ(said.find("skipped"), std::string::npos) << said;
}

#ifdef APPDATA_CORPORA_TEST
// ctest runs the corpus tests in a build folder: a relative APPDATA_CORPORA
// there named nothing, and the tests skipped without a word.
TEST_F(Cli, CorpusTestsTakeARelativeFolderFromTheRepository) {
  std::string err;
  fs::create_directories(tmp / "corpora/zip");
  ASSERT_TRUE(appdata::writeZip(tmp / "corpora/zip/plain.zip", {}, {{"a.txt", "a"}}, err)) << err;
  const std::string relative =
      fs::relative(tmp / "corpora", fs::canonical(APPDATA_SOURCE_DIR)).string();
  ASSERT_EQ(relative.rfind("..", 0), 0u) << relative;
  std::string said;
  const int status = appdata_test::run(
      "cd " + shellQuote(tmp / "corpora") + " && APPDATA_CORPORA=" + shellQuote(relative) +
          " APPDATA_REQUIRE_CORPORA=1 " + shellQuote(APPDATA_CORPORA_TEST) +
          " --gtest_filter=ZipCorpora.EveryArchiveIsRefusedOrReadConsistently 2>&1",
      &said);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("[corpus] plain.zip: 1 entries, check: sound"), std::string::npos) << said;
}
#endif

// A repository whose command is made of `sources` (file name, text) and that
// also holds a program that doesn't build.
void demoRepository(const std::string& repo,
                    const std::vector<std::pair<std::string, std::string>>& sources) {
  scriptIn(repo, "demo.sh");
  put(repo + "/CMakePresets.json",
      R"({"version": 3,
 "configurePresets": [{"name": "default", "binaryDir": "${sourceDir}/build"}],
 "buildPresets": [{"name": "default", "configurePreset": "default"}]}
)");
  std::string list;
  for (const auto& source : sources) {
    put(repo + "/" + source.first, source.second);
    list += " " + source.first;
  }
  put(repo + "/broken.cc", "int main() { return not_declared_anywhere; }\n");
  put(repo + "/CMakeLists.txt",
      "cmake_minimum_required(VERSION 3.20)\nproject(stand_in CXX)\n"
      "add_executable(appdata_cli" +
          list +
          ")\nset_target_properties(appdata_cli PROPERTIES OUTPUT_NAME appdata "
          "RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)\n"
          "add_executable(unrelated broken.cc)\n");
}

TEST_F(Cli, DemoBuildsOnlyTheCommandAndShowsTheFirstError) {
  if (!haveTool("cmake") || !haveTool("c++")) GTEST_SKIP() << "cmake or c++ not installed";
  // The command builds; the program beside it, which the demonstration
  // doesn't run, doesn't.
  const std::string good = tmp / "good";
  demoRepository(good, {{"main.cc", "int main() { return 3; }\n"}});
  std::string said;
  EXPECT_NE(appdata_test::run("cd / && " + good + "/scripts/demo.sh 2>&1", &said), 0);
  EXPECT_EQ(said.find("the build failed"), std::string::npos) << said;
  EXPECT_TRUE(exists(good + "/build/bin/appdata")) << said;

  // A failed build: the first error is shown on standard error, not the
  // last lines of the log.
  const std::string bad = tmp / "bad";
  std::string source = "int first = first_mistake;\n";
  for (int i = 0; i < 40; ++i)
    source += "int middle" + std::to_string(i) + " = middle_mistake" + std::to_string(i) + ";\n";
  source += "int last = last_mistake;\nint main() { return 0; }\n";
  demoRepository(bad, {{"main.cc", source}});
  std::string err;
  EXPECT_EQ(appdata_test::run("cd / && { " + bad + "/scripts/demo.sh 2>&1 >/dev/null; }", &err), 1)
      << err;
  EXPECT_NE(err.find("first_mistake"), std::string::npos) << err;
  EXPECT_EQ(err.find("last_mistake"), std::string::npos) << err;
  EXPECT_NE(err.find("demo.sh: the build failed; the whole output is in " + bad +
                     "/build/demo-build.log"),
            std::string::npos)
      << err;
}

}  // namespace
