#include "platform/core/LoaderHome.h"

#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace platform {

namespace {

std::filesystem::path DefaultHome() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::filesystem::path(xdg) / "loader";
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(geteuid());
    home = pw ? pw->pw_dir : "/";
  }
  return std::filesystem::path(home) / ".local" / "share" / "loader";
}

// mkdir -p where every folder we create is 0700; existing ones are kept.
// The folder is nearly always there already: one stat settles that, where
// walking the path would cost a failing mkdir per folder of it.
void CreatePrivateFolders(const std::filesystem::path& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  std::filesystem::path partial;
  for (const auto& piece : path) {
    partial /= piece;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
      throw std::runtime_error("cannot create folder " + partial.string());
  }
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error("not a folder: " + path.string());
}

}  // namespace

std::filesystem::path LoaderHomePath() {
  const char* env = std::getenv("LOADER_HOME");
  return (env && *env) ? std::filesystem::path(env) : DefaultHome();
}

std::filesystem::path LoaderHome() {
  std::filesystem::path home = LoaderHomePath();
  CreatePrivateFolders(home);
  return home;
}

// Making the sub-folder makes the home on the way.
std::filesystem::path LoaderHomeFolder(const std::filesystem::path& relative) {
  std::filesystem::path folder = LoaderHomePath() / relative;
  CreatePrivateFolders(folder);
  return folder;
}

}  // namespace platform
