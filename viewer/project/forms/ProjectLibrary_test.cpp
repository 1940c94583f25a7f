// The library's lookup of a project for a device name.

#include "viewer/project/forms/ProjectLibrary.h"

#include <gtest/gtest.h>

namespace tarvo::viewer {
namespace {

TEST(MemoryLibrary, FindsTheFirstProjectOfTheFirstMatchingCategoryWithProjects) {
  TMemoryLibrary lib;
  // Position 0 and the trailing unnamed category hold projects only to show that neither is ever
  // returned.
  lib.Categories() = {
      {"", {"loose.vpr"}, {{}}},  // never searched
      {"TARVO 01", {}, {}},       // matches, but holds nothing
      {"TARVO", {"tarvo.vpr", "other.vpr"}, {{}, {}}},
      {"01.02", {"first-matching-later.vpr"}, {{}}},
      {"", {"unnamed.vpr"}, {{}}},  // an empty name matches nothing
  };
  const std::pair<const char*, const char*> cases[] = {
      {"TARVO 01.02.03.04", "tarvo.vpr"},
      {"XX 01.02", "first-matching-later.vpr"},
      {"tarvo 01.02", "first-matching-later.vpr"},  // case counts
      {"tarvo", ""},
      {"", ""},
      {"loose.vpr", ""},
  };
  for (auto [device, project] : cases)
    EXPECT_EQ(lib.FindProjectForDevice(device), project) << device;
}

TEST(MemoryLibrary, AddProjectAppendsToAnExistingCategoryOnly) {
  TMemoryLibrary lib;
  // With no categories, position 0 is out of range and the call changes nothing.
  lib.AddProject(0, "a.vpr");
  EXPECT_TRUE(lib.Categories().empty());
  lib.Categories().push_back({});
  lib.Categories().push_back({"DEV", {"x.vpr"}, {{"note"}}});
  lib.AddProject(0, "a.vpr");
  lib.AddProject(1, "b.vpr");
  lib.AddProject(2, "c.vpr");
  EXPECT_EQ(lib.Categories()[0].Projects, (std::vector<std::string>{"a.vpr"}));
  EXPECT_EQ(lib.Categories()[1].Projects, (std::vector<std::string>{"x.vpr", "b.vpr"}));
  // The new project gets an empty comment list, keeping Comments in step with Projects.
  EXPECT_EQ(lib.Categories()[1].Comments, (std::vector<std::vector<std::string>>{{"note"}, {}}));
  // Appending after x.vpr leaves the first project as the lookup's answer.
  EXPECT_EQ(lib.FindProjectForDevice("DEV 1"), "x.vpr");
}

}  // namespace
}  // namespace tarvo::viewer
