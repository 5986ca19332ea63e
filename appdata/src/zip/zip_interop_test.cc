// SPDX-License-Identifier: MIT
// Interoperability with zip tools nobody here wrote: what writeZip makes they
// test and unpack cleanly, and what they make our reader lists, checks and
// unpacks byte for byte.
//
// Contents:
//   Our archives, their tools: unzip, 7z, bsdtar and Python test and unpack them
//   Their archives, our reader: stored, deflated, streamed; what we refuse
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal.h"
#include "test_util.h"

using namespace appdata_test;
using appdata::checkZip;
using appdata::extractZip;
using appdata::listZip;
using appdata::writeZip;
using appdata::ZipItem;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // name -> content, sorted

// Bytes that compress a little and are not all alike.
std::string mixedBytes(std::size_t size, unsigned seed) {
  std::string data;
  data.reserve(size);
  std::uint32_t x = seed * 2654435761u + 1;
  while (data.size() < size) {
    x = x * 1664525u + 1013904223u;
    if ((x >> 28) < 6) {
      data += "save block " + std::to_string(x % 97) + "\n";
    } else {
      data += static_cast<char>(x >> 20);
    }
  }
  data.resize(size);
  return data;
}

// The folder every foreign archive is made from, and every archive of ours
// carries: an empty file, one larger than the reader's and writer's buffers,
// a folder two deep, spaces and non-ASCII bytes in names.
Files sampleFiles() {
  Files files = {
      {"a.txt", "alpha\n"},
      {"big.bin", mixedBytes(3 * 1048576 + 4321, 1)},
      {"empty", ""},
      {"name with spaces.gci", mixedBytes(70000, 2)},
      {"sub/deep/c.gci", mixedBytes(8192, 3)},
      {"sub/\xc3\xbc.txt", "u with dots\n"},
  };
  std::sort(files.begin(), files.end());
  return files;
}

void writeTree(const std::string& root, const Files& files) {
  for (const auto& file : files) put(root + "/" + file.first, file.second);
}

// Runs a command with a UTF-8 locale so that tools keep non-ASCII names as bytes.
int shell(const std::string& command, std::string* output = nullptr) {
  return run("LC_ALL=C.UTF-8 LANG=C.UTF-8 " + command, output);
}

// ---- Our archives, their tools --------------------------------------------------

struct Checker {
  const char* name;
  const char* binary;
  std::string (*test)(const std::string& zip);
  std::string (*unpack)(const std::string& zip, const std::string& dir);
  // The tool gives unpacked files the mode the archive records.
  bool keepsModes;
};

const char kPythonTest[] =
    "import sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "    bad = z.testzip()\n"
    "    sys.exit(0 if bad is None else 'bad entry: ' + bad)\n";
const char kPythonUnpack[] =
    "import sys, zipfile\n"
    "with zipfile.ZipFile(sys.argv[1]) as z:\n"
    "    z.extractall(sys.argv[2])\n";

const Checker kCheckers[] = {
    {"unzip", "unzip", [](const std::string& zip) { return "unzip -t " + shellQuote(zip); },
     [](const std::string& zip, const std::string& dir) {
       return "unzip -q " + shellQuote(zip) + " -d " + shellQuote(dir);
     },
     true},
    {"7z", "7z", [](const std::string& zip) { return "7z t -bd " + shellQuote(zip); },
     [](const std::string& zip, const std::string& dir) {
       return "7z x -bd -y -o" + shellQuote(dir) + " " + shellQuote(zip);
     },
     true},
    {"bsdtar", "bsdtar", [](const std::string& zip) { return "bsdtar -tf " + shellQuote(zip); },
     // bsdtar writes names in the locale's charset: in the C locale (a fresh
     // machine's) it refuses every name that isn't ASCII.
     [](const std::string& zip, const std::string& dir) {
       return "mkdir -p " + shellQuote(dir) + " && LC_ALL=C.UTF-8 bsdtar -xf " + shellQuote(zip) +
              " -C " + shellQuote(dir);
     },
     true},
    {"python", "python3",
     [](const std::string& zip) {
       return "python3 -c " + shellQuote(kPythonTest) + " " + shellQuote(zip);
     },
     [](const std::string& zip, const std::string& dir) {
       return "python3 -c " + shellQuote(kPythonUnpack) + " " + shellQuote(zip) + " " +
              shellQuote(dir);
     },
     false},
};

class OurArchives : public ::testing::TestWithParam<Checker> {
 protected:
  TempDir tmp;
};

TEST_P(OurArchives, PassTheToolsTestAndUnpackWhole) {
  const Checker& tool = GetParam();
  if (!haveTool(tool.binary)) GTEST_SKIP() << tool.binary << " is missing";

  const Files files = sampleFiles();
  writeTree(tmp / "src", files);
  Files sources;
  for (const auto& file : files)
    sources.emplace_back("Saves/" + file.first, tmp / ("src/" + file.first));
  const std::string manifest = "quillory-move 1\nfiles 6\n";

  struct Archive {
    const char* what;
    Files texts;
    Files sources;
    Files expected;
  };
  Files everything = {{"quillory-move.txt", manifest}};
  for (const auto& file : files) everything.emplace_back("Saves/" + file.first, file.second);
  std::sort(everything.begin(), everything.end());
  const Archive archives[] = {
      {"texts and files", {{"quillory-move.txt", manifest}}, sources, everything},
      {"one text",
       {{"quillory-backup.txt", "readme\n"}},
       {},
       {{"quillory-backup.txt", "readme\n"}}},
      {"one empty file", {}, {{"Saves/empty", tmp / "src/empty"}}, {{"Saves/empty", ""}}},
      {"no entries", {}, {}, {}},
  };
  int index = 0;
  for (const auto& archive : archives) {
    SCOPED_TRACE(archive.what);
    const std::string zip = tmp / ("ours-" + std::to_string(index) + ".zip");
    const std::string dir = tmp / ("unpacked-" + std::to_string(index));
    ++index;
    std::string err;
    ASSERT_TRUE(writeZip(zip, archive.sources, archive.texts, err)) << err;

    std::string output;
    const int status = shell(tool.test(zip), &output);
    if (archive.expected.empty() && std::string(tool.name) == "unzip") {
      // unzip warns about an archive without entries (status 1) but finds it sound.
      EXPECT_EQ(status, 1) << output;
      EXPECT_NE(output.find("zipfile is empty"), std::string::npos) << output;
      continue;
    }
    EXPECT_EQ(status, 0) << output;
    if (std::string(tool.name) == "unzip") {
      EXPECT_NE(output.find("No errors detected"), std::string::npos) << output;
    }
    if (std::string(tool.name) == "7z") {
      EXPECT_NE(output.find("Everything is Ok"), std::string::npos) << output;
    }

    // With no umask in the way, a file's mode is the one the archive records.
    ASSERT_EQ(shell("umask 0 && " + tool.unpack(zip, dir), &output), 0) << output;
    const Files unpacked = snapshot(dir);
    const Files& expected = archive.expected;
    EXPECT_EQ(unpacked.size(), expected.size());
    for (std::size_t i = 0; i < std::min(unpacked.size(), expected.size()); ++i) {
      EXPECT_EQ(unpacked[i].first, expected[i].first);
      EXPECT_TRUE(unpacked[i].second == expected[i].second) << unpacked[i].first << " differs";
      struct stat info {};
      ASSERT_EQ(::stat((dir + "/" + unpacked[i].first).c_str(), &info), 0);
      if (tool.keepsModes) {
        EXPECT_EQ(info.st_mode & 07777, 0644u) << unpacked[i].first;
      }
    }
  }
}

// A Linux file name need not be UTF-8. Such a name is stored as raw bytes
// without the UTF-8 flag, and every tool still opens the whole archive.
TEST_P(OurArchives, ANameThatIsntUtf8KeepsTheArchiveReadable) {
  const Checker& tool = GetParam();
  if (!haveTool(tool.binary)) GTEST_SKIP() << tool.binary << " is missing";
  put(tmp / "src/a", "latin-1 name\n");
  put(tmp / "src/b", "utf-8 name\n");
  const std::string zip = tmp / "names.zip";
  std::string err;
  ASSERT_TRUE(writeZip(
      zip, {{"Saves/caf\xe9.txt", tmp / "src/a"}, {"Saves/\xc3\xa9t\xc3\xa9.txt", tmp / "src/b"}},
      {}, err))
      << err;
  std::string output;
  EXPECT_EQ(shell(tool.test(zip), &output), 0) << output;
  ASSERT_EQ(shell(tool.unpack(zip, tmp / "out"), &output), 0) << output;
  const Files unpacked = snapshot(tmp / "out");
  ASSERT_EQ(unpacked.size(), 2u);
  std::vector<std::string> contents;
  for (const auto& file : unpacked) contents.push_back(file.second);
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"latin-1 name\n", "utf-8 name\n"}));
  // The UTF-8 name comes out as itself everywhere.
  EXPECT_TRUE(unpacked[0].first == "Saves/\xc3\xa9t\xc3\xa9.txt" ||
              unpacked[1].first == "Saves/\xc3\xa9t\xc3\xa9.txt");

  if (std::string(tool.name) == "python") {
    // Without the flag Python reads the name as code page 437, which gives
    // back the stored bytes exactly.
    const char script[] =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1]) as z:\n"
        "    for i in z.infolist():\n"
        "        raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
        "        sys.stdout.write(raw.hex() + '\\n')\n";
    ASSERT_EQ(shell("python3 -c " + shellQuote(script) + " " + shellQuote(zip), &output), 0)
        << output;
    EXPECT_EQ(output, "53617665732f636166e92e747874\n53617665732fc3a974c3a92e747874\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Tools, OurArchives, ::testing::ValuesIn(kCheckers),
                         [](const ::testing::TestParamInfo<Checker>& info) {
                           return info.param.name;
                         });

// ---- Their archives, our reader -------------------------------------------------

struct Maker {
  const char* name;
  const char* binary;
  // Makes `zip` from the sample tree at `src`; runs in `src`.
  std::string (*make)(const std::string& zip);
  // Entry names other than the sample files (folders, "-" for stdin).
  std::vector<std::string> extraNames;
  // Where the content of `extraNames` comes from (empty for folders).
  std::string streamedFrom;
  // Entries carry data descriptors (general-purpose flag bit 3).
  bool descriptors;
};

// True when a central-directory record of `zip` has flag bit 3 set.
bool hasDescriptors(const std::string& zip) {
  const std::string bytes = slurp(zip);
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > bytes.size()) return false;
  auto at = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]));
  };
  auto u16 = [&](std::size_t i) { return at(i) | at(i + 1) << 8; };
  auto u32 = [&](std::size_t i) { return u16(i) | u16(i + 2) << 16; };
  std::size_t record = u32(end + 16);
  for (std::uint32_t n = u16(end + 10); n > 0 && record + 46 <= bytes.size(); --n) {
    if ((u16(record + 8) & 8) != 0) return true;
    record += 46 + u16(record + 28) + u16(record + 30) + u16(record + 32);
  }
  return false;
}

const char kPythonMake[] =
    "import sys, os, zipfile\n"
    "method = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED}[sys.argv[2]]\n"
    "names = sorted(os.path.relpath(os.path.join(d, f), '.') for d, _, fs in os.walk('.') for f in "
    "fs)\n"
    "def fill(z):\n"
    "    for n in names:\n"
    "        z.write(n, n)\n"
    "if sys.argv[1] == '-':\n"
    "    # A pipe can't seek back, so every entry gets a data descriptor.\n"
    "    with zipfile.ZipFile(sys.stdout.buffer, 'w', method) as z: fill(z)\n"
    "else:\n"
    "    with zipfile.ZipFile(sys.argv[1], 'w', method) as z: fill(z)\n";

std::string python(const std::string& zip, const char* method, bool streamed) {
  const std::string script = "python3 -c " + shellQuote(kPythonMake);
  if (streamed) return script + " - " + method + " | cat > " + shellQuote(zip);
  return script + " " + shellQuote(zip) + " " + method;
}

const std::vector<std::string> kFolders = {"sub/", "sub/deep/"};

const Maker kMakers[] = {
    {"zip_stored", "zip",
     [](const std::string& zip) { return "zip -q -r -0 " + shellQuote(zip) + " ."; }, kFolders, "",
     false},
    {"zip_best", "zip",
     [](const std::string& zip) { return "zip -q -r -9 " + shellQuote(zip) + " ."; }, kFolders, "",
     false},
    // Written to a pipe, zip can't seek back and puts data descriptors after the data.
    {"zip_streamed", "zip",
     [](const std::string& zip) { return "zip -q -r - . | cat > " + shellQuote(zip); }, kFolders,
     "", true},
    {"zip_from_stdin",
     "zip",
     [](const std::string& zip) { return "zip -q < big.bin | cat > " + shellQuote(zip); },
     {"-"},
     "big.bin",
     true},
    {"python_stored",
     "python3",
     [](const std::string& zip) { return python(zip, "stored", false); },
     {},
     "",
     false},
    {"python_deflated",
     "python3",
     [](const std::string& zip) { return python(zip, "deflated", false); },
     {},
     "",
     false},
    {"python_streamed",
     "python3",
     [](const std::string& zip) { return python(zip, "deflated", true); },
     {},
     "",
     true},
    {"bsdtar", "bsdtar",
     [](const std::string& zip) { return "bsdtar --format zip -cf " + shellQuote(zip) + " *"; },
     kFolders, "", true},
    {"bsdtar_streamed", "bsdtar",
     [](const std::string& zip) {
       return "bsdtar --format zip -cf - * | cat > " + shellQuote(zip);
     },
     kFolders, "", true},
    {"7z", "7z",
     [](const std::string& zip) {
       return "7z a -tzip -bd -r " + shellQuote(zip) + " . > /dev/null";
     },
     kFolders, "", false},
};

class TheirArchives : public ::testing::TestWithParam<Maker> {
 protected:
  TempDir tmp;
};

TEST_P(TheirArchives, ListCheckAndUnpackByteExact) {
  const Maker& maker = GetParam();
  if (!haveTool(maker.binary)) GTEST_SKIP() << maker.binary << " is missing";
  const Files files = sampleFiles();
  writeTree(tmp / "src", files);
  const std::string zip = tmp / "theirs.zip";
  std::string output;
  ASSERT_EQ(shell("cd " + shellQuote(tmp / "src") + " && " + maker.make(zip), &output), 0)
      << output;

  // Which entries there must be, and what each holds.
  Files expected;
  if (maker.streamedFrom.empty()) {
    expected = files;
    for (const auto& folder : maker.extraNames) expected.emplace_back(folder, "");
  } else {
    for (const auto& name : maker.extraNames)
      expected.emplace_back(name, slurp(tmp / ("src/" + maker.streamedFrom)));
  }
  std::sort(expected.begin(), expected.end());

  EXPECT_EQ(hasDescriptors(zip), maker.descriptors);

  std::vector<ZipItem> items;
  std::string err;
  ASSERT_TRUE(listZip(zip, items, err)) << err;
  Files found;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ZipItem& item = items[i];
    SCOPED_TRACE(item.name);
    std::string text;
    ASSERT_TRUE(extractZip(zip, item.name, "", &text, err)) << err;
    EXPECT_EQ(text.size(), item.size);
    const std::string dest = tmp / ("out/" + std::to_string(i));
    ASSERT_TRUE(extractZip(zip, item.name, dest, nullptr, err)) << err;
    EXPECT_TRUE(slurp(dest) == text) << "file and memory differ";
    found.emplace_back(item.name, text);
  }
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].first, expected[i].first);
    EXPECT_TRUE(found[i].second == expected[i].second) << found[i].first << " differs";
  }
  EXPECT_EQ(checkZip(zip, static_cast<int>(expected.size())), "");
}

INSTANTIATE_TEST_SUITE_P(Tools, TheirArchives, ::testing::ValuesIn(kMakers),
                         [](const ::testing::TestParamInfo<Maker>& info) {
                           return info.param.name;
                         });

// What the tools can write beyond stored and deflate is refused by name.
TEST(TheirOtherArchives, AreRefusedWithAReason) {
  TempDir tmp;
  put(tmp / "src/data.gci", mixedBytes(50000, 4));
  struct Case {
    const char* what;
    const char* binary;
    std::string command;
    std::string reason;
  } cases[] = {
      {"7z bzip2 (method 12)", "7z", "7z a -tzip -mm=BZip2 -bd x.zip data.gci > /dev/null",
       "data.gci is packed in a way this can't read"},
      {"7z deflate64 (method 9)", "7z", "7z a -tzip -mm=Deflate64 -bd x.zip data.gci > /dev/null",
       "data.gci is packed in a way this can't read"},
      // Encrypted, stored or deflated: refused by name, not as a wrong CRC.
      {"zip encrypted", "zip", "zip -q -0 -P secret x.zip data.gci",
       "data.gci is encrypted, which this can't read"},
      {"zip encrypted deflate", "zip", "zip -q -9 -P secret x.zip data.gci",
       "data.gci is encrypted, which this can't read"},
      {"7z encrypted", "7z", "7z a -tzip -psecret -bd x.zip data.gci > /dev/null",
       "data.gci is encrypted, which this can't read"},
  };
  std::string missing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!haveTool(c.binary)) {
      missing += std::string(" ") + c.binary;
      continue;
    }
    std::string output;
    ASSERT_EQ(shell("cd " + shellQuote(tmp / "src") + " && rm -f x.zip && " + c.command, &output),
              0)
        << output;
    EXPECT_EQ(checkZip(tmp / "src/x.zip", 1), c.reason);
    std::string text, err;
    EXPECT_FALSE(extractZip(tmp / "src/x.zip", "data.gci", "", &text, err));
    EXPECT_EQ(err, c.reason);
  }
  if (!missing.empty()) GTEST_SKIP() << "missing:" << missing;
}

// More than 65,535 entries need ZIP64, whose records this reader doesn't
// read: the archive is refused by name before anything is unpacked, where
// the 16-bit count alone would list and check the first 65,535.
TEST(TheirArchivesOfManyEntries, AreRefusedAsZip64) {
  const char kZip64[] = "it uses ZIP64, which this can't read";
  const struct {
    const char* what;
    const char* binary;
    std::string command;  // runs in a folder holding the files e00000 .. e69999
  } makers[] = {
      {"python", "python3",
       "python3 -c " + shellQuote("import zipfile\n"
                                  "with zipfile.ZipFile('../many.zip', 'w') as z:\n"
                                  "    for i in range(70000): z.writestr('e%05d' % i, b'')\n")},
      {"zip", "zip", "zip -q -r -0 ../many.zip ."},
  };
  std::string missing;
  for (const auto& maker : makers) {
    SCOPED_TRACE(maker.what);
    if (!haveTool(maker.binary) || !haveTool("python3")) {
      missing += std::string(" ") + maker.binary;
      continue;
    }
    TempDir tmp;
    std::string output;
    ASSERT_EQ(shell("mkdir " + shellQuote(tmp / "src") + " && cd " + shellQuote(tmp / "src") +
                        " && python3 -c " +
                        shellQuote("for i in range(70000): open('e%05d' % i, 'wb').close()") +
                        " && " + maker.command,
                    &output),
              0)
        << output;
    const std::string zip = tmp / "many.zip";
    std::vector<ZipItem> items;
    std::string err;
    EXPECT_FALSE(listZip(zip, items, err));
    EXPECT_EQ(err, kZip64);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(checkZip(zip, -1), kZip64);
    EXPECT_EQ(checkZip(zip, 70000), kZip64);
    for (const char* name : {"e00000", "e69999"}) {
      err.clear();
      EXPECT_FALSE(extractZip(zip, name, tmp / "out/entry", nullptr, err));
      EXPECT_EQ(err, kZip64);
    }
    EXPECT_FALSE(exists(tmp / "out"));
  }
  if (!missing.empty()) GTEST_SKIP() << "missing:" << missing;
}

}  // namespace
