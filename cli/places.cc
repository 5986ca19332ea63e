// SPDX-License-Identifier: MIT
#include "places.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "paths.h"

namespace fs = std::filesystem;

namespace cli {

namespace {

using appdata::Places;

// Each place as the command takes it: its option (without "--"), its name under --root, the
// words for it in sentences, the option's value (given when it isn't empty:
// the command line refuses an empty value) and where it goes.
struct PlaceOption {
  const char* option;
  const char* inRoot;
  const char* what;
  std::string Options::*value;
  std::string Places::*place;
};

// The four folders, then the release file, which is optional.
const PlaceOption kPlaceOptions[] = {
    {"user", "Saves", "the user folder", &Options::user, &Places::userDir},
    {"backups", "Backups", "the backup folder", &Options::backups, &Places::backupDir},
    {"state", "State", "the state folder", &Options::state, &Places::stateDir},
    {"staging", "Staging", "the staging folder", &Options::staging, &Places::stagingDir},
    {"release", "release.txt", "the release file", &Options::release, &Places::releaseFile},
};
constexpr std::size_t kFolders = 4;

// A place named as given, and as found where a link or ".." leads elsewhere.
std::string named(const char* what, const std::string& path) {
  const std::string real = resolvedPath(path);
  return std::string(what) + " " + path + (real == path ? "" : " (" + real + ")");
}

}  // namespace

std::string Options::*placeOption(const std::string& name) {
  for (const PlaceOption& field : kPlaceOptions) {
    if (name == field.option) return field.value;
  }
  return nullptr;
}

bool buildPlaces(const Options& options, appdata::Places& places, std::string& problem) {
  const bool rooted = !options.root.empty();
  std::string root = rooted ? absolutePath(options.root) : std::string();
  std::string missing;
  for (std::size_t i = 0; i < std::size(kPlaceOptions); ++i) {
    const PlaceOption& field = kPlaceOptions[i];
    if (!(options.*field.value).empty()) {
      places.*field.place = absolutePath(options.*field.value);
    } else if (rooted) {
      places.*field.place = (root == "/" ? "" : root) + "/" + field.inRoot;
    } else if (i < kFolders) {
      missing += missing.empty() ? "" : ", ";
      missing += std::string("--") + field.option;
    }
  }
  if (!missing.empty()) {
    problem = "this command works on the places: give --root DIR (or " + missing + ")";
    return false;
  }
  return true;
}

bool placesApart(const appdata::Places& places, std::string& problem) {
  // The library's rule: no folder is another or lies in one, and the release
  // file lies outside the staging folder.
  const std::string overlap = appdata::overlappingPlaces(places);
  if (!overlap.empty()) {
    problem = overlap + "; give places that don't lie in one another";
    return false;
  }
  // The command's own: the release file lies in none of the folders, and the
  // staging folder doesn't hold the working folder.
  if (!places.releaseFile.empty()) {
    const std::string release = resolvedPath(places.releaseFile);
    for (std::size_t i = 0; i < kFolders; ++i) {
      const PlaceOption& folder = kPlaceOptions[i];
      if (liesWithin(release, resolvedPath(places.*folder.place))) {
        problem = "the release file " + places.releaseFile + " lies in " +
                  named(folder.what, places.*folder.place) + "; give it a place of its own";
        return false;
      }
    }
  }
  std::error_code ec;
  fs::path working = fs::current_path(ec);
  if (!ec && liesWithin(resolvedPath(working.string()), resolvedPath(places.stagingDir))) {
    problem = named("the staging folder", places.stagingDir) + " holds the working folder " +
              working.string() +
              ", and the staging folder is removed whole; give another staging folder";
    return false;
  }
  return true;
}

namespace {

// The library's reason for a folder whose status can't be read, and the
// sentence of it: "Couldn't read the folder PATH (input/output error)."
bool cantLookAt(const std::string& path, int error, std::string& problem, appdata::Reason* unread) {
  appdata::Reason reason;
  reason.code = appdata::ReasonCode::folderUnreadable;
  reason.systemError = error;
  appdata::Param folder;
  folder.name = "folder";
  folder.type = appdata::ParamType::file;
  folder.text = path;
  reason.params.push_back(std::move(folder));
  problem = reason.text() + ".";
  problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
  if (unread != nullptr) *unread = std::move(reason);
  return false;
}

// What stands at `path`, from one look at it: `error` is the system's error
// when its status can't be read for a reason other than its absence.
enum class Standing { folder, other, absent, unknown };
Standing standingOf(const std::string& path, int& error) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0)
    return S_ISDIR(info.st_mode) ? Standing::folder : Standing::other;
  error = errno;
  return error == ENOENT || error == ENOTDIR ? Standing::absent : Standing::unknown;
}

}  // namespace

bool placesThere(const Options& options, const appdata::Places& places, bool readsUserFolder,
                 std::string& problem, appdata::Reason* unread) {
  std::error_code ec;
  if (!options.root.empty()) {
    const std::string root = absolutePath(options.root);
    int error = 0;
    const Standing standing = standingOf(root, error);
    if (standing == Standing::unknown) return cantLookAt(root, error, problem, unread);
    if (standing == Standing::absent) {
      problem = "There is no folder at " + options.root + ".";
      return false;
    }
    if (standing != Standing::folder) {
      problem = options.root + " isn't a folder.";
      return false;
    }
  }
  for (const PlaceOption& field : kPlaceOptions) {
    const std::string& path = places.*field.place;
    if (path.empty()) continue;
    std::string parent = path.substr(0, path.rfind('/'));
    if (parent.empty()) parent = "/";
    int error = 0;
    const Standing standing = standingOf(parent, error);
    if (standing == Standing::unknown) return cantLookAt(parent, error, problem, unread);
    if (standing != Standing::folder) {
      problem = "There is no folder at " + parent + " to hold " + field.what + ".";
      return false;
    }
  }
  int error = 0;
  const Standing user = standingOf(places.userDir, error);
  if (user == Standing::unknown) return cantLookAt(places.userDir, error, problem, unread);
  if (user == Standing::other) {
    problem = places.userDir + ", the user folder, isn't a folder.";
    return false;
  }
  if (readsUserFolder && user != Standing::folder) {
    problem = "There is no user folder at " + places.userDir + ".";
    return false;
  }
  // The start writes the release file over whatever stands there: only
  // Quillory's own, or a new one.
  const std::string& release = places.releaseFile;
  if (!release.empty() && fs::exists(fs::symlink_status(release, ec))) {
    const char* remedy = "; give --release the path of Quillory's release file, or of a new one.";
    if (!fs::is_regular_file(fs::symlink_status(release, ec))) {
      problem = "The release file " + release + " isn't a file" + remedy;
      return false;
    }
    std::ifstream in(release, std::ios::binary);
    char head[8];
    in.read(head, sizeof head);
    if (!appdata::isReleaseCode(std::string(head, static_cast<std::size_t>(in.gcount())))) {
      problem = "The release file " + release +
                " holds something other than a release code (jp, eu or us)" + remedy;
      return false;
    }
  }
  return true;
}

}  // namespace cli
