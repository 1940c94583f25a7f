#pragma once
// Where the viewer keeps Pelagon.ini and its other files.

#include <string>

namespace tarvo::viewer {

// $PELAGON_HOME when set, else $XDG_CONFIG_HOME/Tarvo/Pelagon (an absolute XDG_CONFIG_HOME),
// else $HOME/.config/Tarvo/Pelagon; without a trailing slash. The folder is made when missing,
// readable by its owner only, since the settings hold a proxy password. "" when no folder can
// be told.
std::string PelagonHome();

// PelagonHome() + "/Pelagon.ini".
std::string PelagonIniFileName();

// Makes the file exist readable and writable by its owner only, whatever its mode was; the
// settings file keeps a mode across rewrites. False when that could not be done.
bool RestrictToOwner(const std::string& path);

}  // namespace tarvo::viewer
