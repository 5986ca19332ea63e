// SPDX-License-Identifier: MIT
#include "test_util.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace appdata_test {

// Gives tests a scratch folder, whole-file reads and writes, shell commands, and a way to run work
// without root's rights. Paths put into shell commands go through shellQuote first, then run.
// snapshot and stageByHand build on slurp and put. For permission tests the order is handOver,
// then lockAway, then asUnprivileged: handOver is recursive, so calling it last as root would undo
// the ownership lockAway set.
TempDir::TempDir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "appdata-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  } else {
    path_ = made;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may take permissions away; give them back so the folder can go.
  run("chmod -R u+rwx " + shellQuote(path_) + " 2>/dev/null");
  fs::remove_all(path_, ec);
}

void put(const std::string& path, const std::string& content) {
  std::error_code ec;
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing before the check flushes the buffer, so a write that fails only at that point still
  // fails the test.
  out.close();
  ASSERT_TRUE(out.good()) << "couldn't write " << path;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status doesn't follow the link, so a dangling symlink counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::pair<std::string, std::string>> snapshot(const std::string& root) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    // The library's own bookkeeping, not content: the lock it keeps in the
    // state folder, and the record of a staged move and the staging folder's
    // mark beside the staged files.
    const std::string name = it->path().filename().string();
    // "lock" is skipped only directly inside a folder named State; Saves/lock would still be
    // listed.
    if ((name == "lock" && it->path().parent_path().filename() == "State") ||
        name == ".quillory-staged.txt" || name == ".quillory-staging") {
      continue;
    }
    files.emplace_back(fs::relative(it->path(), root, ec).string(), slurp(it->path().string()));
  }
  // Directory iteration has no set order; sorting lets two snapshots be compared directly.
  std::sort(files.begin(), files.end());
  return files;
}

void stageByHand(const std::string& stagingDir, const std::string& name,
                 const std::string& content) {
  put(stagingDir + "/" + name, content);
  put(stagingDir + "/.quillory-staging", "");
  const std::string record = stagingDir + "/.quillory-staged.txt";
  std::string lines = exists(record) ? slurp(record) : "from jp\nfiles 0\n";
  const std::string tail = " " + name + "\n";
  std::string kept;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    end = end == std::string::npos ? lines.size() : end + 1;
    const std::string line = lines.substr(at, end - at);
    // The size starts at offset 67 (2 for "F ", 64 hash digits, a space), and the first space
    // after it must begin the tail. For name "b.txt", a line of size 5 for "a b.txt" ends the same
    // way, but its first space is at 68 and the tail starts at 70, so it is kept.
    const bool forName = line.rfind("F ", 0) == 0 && line.size() > tail.size() &&
                         line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                         line.find(' ', 2 + 64 + 1) == line.size() - tail.size();
    if (!forName) kept += line;
    at = end;
  }
  put(record, kept + "F " + appdata::sha256Bytes(content.data(), content.size()) + " " +
                  std::to_string(content.size()) + tail);
}

std::vector<std::string> entryNames(const std::string& zip) {
  std::vector<appdata::ZipItem> items;
  std::string err;
  EXPECT_TRUE(appdata::listZip(zip, items, err)) << err;
  std::vector<std::string> names;
  for (const auto& item : items) names.push_back(item.name);
  return names;
}

std::string entryText(const std::string& zip, const std::string& name) {
  std::string text;
  std::string err;
  EXPECT_TRUE(appdata::extractZip(zip, name, std::string(), &text, err)) << err;
  return text;
}

int run(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
  // The output is read to its end first; closing early could end the command with SIGPIPE and
  // change its status.
  int status = pclose(pipe);
  if (output != nullptr) *output = text;
  if (status == -1) return -1;
  // Death by a signal maps to 128 plus its number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool haveTool(const std::string& tool) {
  return run("command -v " + shellQuote(tool) + " >/dev/null") == 0;
}

std::string shellQuote(const std::string& text) {
  std::string q = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
      // and a new one opened: it's becomes 'it'\''s'.
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

namespace {
// handOver's chown spells out the same id; the two must agree.
const uid_t kNobody = 65534;
}  // namespace

void handOver(const std::string& root) {
  if (::geteuid() != 0) return;
  run("chown -R 65534:65534 " + shellQuote(root));
  ::chmod(root.c_str(), 0755);
}

void lockAway(const std::string& path) {
  // Mode bits don't stop root, so there the path is closed by ownership, and the child running as
  // kNobody is refused.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 0, 0), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), 0700), 0) << path;
  } else {
    ASSERT_EQ(::chmod(path.c_str(), 0), 0) << path;
  }
}

std::string asUnprivileged(const std::function<std::string()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return "<child failed>";
  // Otherwise the child would inherit unflushed output and print it a second time.
  std::fflush(stdout);
  const pid_t child = ::fork();
  if (child < 0) return "<child failed>";
  if (child == 0) {
    ::close(channel[0]);
    // The user id goes last, since giving it up also gives up the right to change groups.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(3);
    }
    // Only the returned text reaches the parent. Variables changed or test failures recorded in
    // here stay in the child, so assert on the result.
    const std::string text = work();
    // _exit skips stdio's own flush.
    std::fflush(stdout);
    std::size_t done = 0;
    // A write to a pipe may take only part of the text.
    while (done < text.size()) {
      const ssize_t wrote = ::write(channel[1], text.data() + done, text.size() - done);
      if (wrote <= 0) ::_exit(4);
      done += static_cast<std::size_t>(wrote);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[4096];
  // Reads until the child's end closes, before waiting: a child with more text than the pipe holds
  // would otherwise block forever.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<child failed>";
  return text;
}

void le16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

// Low half first, so 0x04034b50 is appended as 50 4b 03 04.
void le32(std::string& out, std::uint32_t v) {
  le16(out, v & 0xffff);
  le16(out, (v >> 16) & 0xffff);
}

}  // namespace appdata_test
