#include "places.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "paths.h"

namespace fs = std::filesystem;

namespace cli {

bool buildPlaces(const Options& options, appdata::Places& places, std::string& problem) {
  std::string root = options.rootGiven ? absolutePath(options.root) : std::string();
  struct Field {
    const char* option;
    const char* inRoot;
    const std::string* value;
    bool given;
    std::string* out;
  };
  const Field fields[] = {
      {"--user", "Saves", &options.user, options.userGiven, &places.userDir},
      {"--backups", "Backups", &options.backups, options.backupsGiven, &places.backupDir},
      {"--state", "State", &options.state, options.stateGiven, &places.stateDir},
      {"--staging", "Staging", &options.staging, options.stagingGiven, &places.stagingDir},
  };
  std::string missing;
  for (const Field& field : fields) {
    if (field.given) {
      *field.out = absolutePath(*field.value);
    } else if (options.rootGiven) {
      *field.out = (root == "/" ? "" : root) + "/" + field.inRoot;
    } else {
      missing += missing.empty() ? "" : ", ";
      missing += field.option;
    }
  }
  if (!missing.empty()) {
    problem = "this command works on the places: give --root DIR (or " + missing + ")";
    return false;
  }
  if (options.releaseGiven) {
    places.releaseFile = absolutePath(options.release);
  } else if (options.rootGiven) {
    places.releaseFile = (root == "/" ? "" : root) + "/release.txt";
  }
  return true;
}

bool placesApart(const appdata::Places& places, std::string& problem) {
  struct Place {
    const char* what;
    std::string path;
    std::string real;
  };
  std::vector<Place> folders = {{"the user folder", places.userDir, ""},
                                {"the backup folder", places.backupDir, ""},
                                {"the state folder", places.stateDir, ""},
                                {"the staging folder", places.stagingDir, ""}};
  for (Place& folder : folders) folder.real = resolvedPath(folder.path);
  // Named as given, and as found where a link or ".." leads elsewhere.
  auto named = [](const Place& place) {
    return std::string(place.what) + " " + place.path +
           (place.real == place.path ? "" : " (" + place.real + ")");
  };
  for (std::size_t i = 0; i < folders.size(); ++i) {
    for (std::size_t j = i + 1; j < folders.size(); ++j) {
      const Place& a = folders[i];
      const Place& b = folders[j];
      const bool aInB = liesWithin(a.real, b.real);
      const bool bInA = liesWithin(b.real, a.real);
      if (aInB && bInA) {
        problem =
            named(a) + " and " + named(b) + " are one folder; give each place a folder of its own";
        return false;
      }
      if (aInB || bInA) {
        const Place& outer = aInB ? b : a;
        const Place& inner = aInB ? a : b;
        problem =
            named(outer) + " holds " + named(inner) + "; give places that don't lie in one another";
        return false;
      }
    }
  }
  if (!places.releaseFile.empty()) {
    const std::string release = resolvedPath(places.releaseFile);
    for (const Place& folder : folders) {
      if (liesWithin(release, folder.real)) {
        problem = "the release file " + places.releaseFile + " lies in " + named(folder) +
                  "; give it a place of its own";
        return false;
      }
    }
  }
  std::error_code ec;
  fs::path working = fs::current_path(ec);
  const Place& staging = folders[3];
  if (!ec && liesWithin(resolvedPath(working.string()), staging.real)) {
    problem = named(staging) + " holds the working folder " + working.string() +
              ", and the staging folder is removed whole; give another staging folder";
    return false;
  }
  return true;
}

bool placesThere(const Options& options, const appdata::Places& places, bool readsUserFolder,
                 std::string& problem) {
  std::error_code ec;
  if (options.rootGiven) {
    const std::string root = absolutePath(options.root);
    if (!fs::exists(root, ec)) {
      problem = "There is no folder at " + options.root + ".";
      return false;
    }
    if (!isDirectory(root)) {
      problem = options.root + " isn't a folder.";
      return false;
    }
  }
  struct Place {
    const char* what;
    const std::string& path;
  };
  const Place all[] = {{"the user folder", places.userDir},
                       {"the backup folder", places.backupDir},
                       {"the state folder", places.stateDir},
                       {"the staging folder", places.stagingDir},
                       {"the release file", places.releaseFile}};
  for (const Place& place : all) {
    if (place.path.empty()) continue;
    std::string parent = place.path.substr(0, place.path.rfind('/'));
    if (parent.empty()) parent = "/";
    if (!isDirectory(parent)) {
      problem = "There is no folder at " + parent + " to hold " + place.what + ".";
      return false;
    }
  }
  if (fs::exists(places.userDir, ec) && !isDirectory(places.userDir)) {
    problem = places.userDir + ", the user folder, isn't a folder.";
    return false;
  }
  if (readsUserFolder && !isDirectory(places.userDir)) {
    problem = "There is no user folder at " + places.userDir + ".";
    return false;
  }
  return true;
}

}  // namespace cli
