/*
 * Works out the viewer's settings folder from environment variables in a fixed order of
 * precedence. The folder is created on first use with owner-only access, and the settings file's
 * mode can be narrowed. PelagonHome is the only place the folder is made; PelagonIniFileName falls
 * back to a bare name in the current folder when no folder can be told.
 */
#include "viewer/client/SettingsFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tarvo::viewer {
namespace {

namespace fs = std::filesystem;

std::string_view Env(const char* name) {
  // A variable that is set but empty gives the same empty view as an unset one, so it is passed
  // over too.
  const char* v = std::getenv(name);
  return v ? std::string_view(v) : std::string_view();
}

std::string WithoutTrailingSlash(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string HomeFolder() {
  if (const auto own = Env("PELAGON_HOME"); !own.empty()) return WithoutTrailingSlash(own);
  // A relative XDG_CONFIG_HOME is invalid and is passed over.
  if (const auto xdg = Env("XDG_CONFIG_HOME"); xdg.starts_with('/'))
    return WithoutTrailingSlash(xdg) + "/Tarvo/Pelagon";
  if (const auto home = Env("HOME"); !home.empty())
    return WithoutTrailingSlash(home) + (home == "/" ? "" : "/") + ".config/Tarvo/Pelagon";
  return {};
}

}  // namespace

std::string PelagonHome() {
  const std::string dir = HomeFolder();
  if (dir.empty()) return dir;
  std::error_code ec;
  // create_directories is true only when it made something, so an existing folder keeps its mode.
  // Intermediate folders it made are not narrowed. Errors land in ec and the path is still
  // returned.
  if (fs::create_directories(dir, ec))
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return dir;
}

std::string PelagonIniFileName() {
  const std::string dir = PelagonHome();
  return dir.empty() ? "Pelagon.ini" : dir + "/Pelagon.ini";
}

bool RestrictToOwner(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // Created empty and closed at once: no settings are in it before its mode is narrowed.
    std::ofstream create(path, std::ios::app);
    if (!create) return false;
  }
  // Replace drops every group and other bit; the result reports only whether this call failed.
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                  ec);
  return !ec;
}

}  // namespace tarvo::viewer
