/*
 * Table-driven check of ParseAppOptions against the folder "/home/u". Each case gives the
 * arguments, the expected file and flags, and a fragment the error text must contain. In error
 * cases the file is not compared, because parsing stops partway: in the "a.vpr b.vpr" case the
 * file is already set when the error is raised. The cases cover "--" making an option-like word
 * into a file name, relative and absolute names, and each kind of refusal.
 */
#include "viewer/project/app/AppOptions.h"

#include <gtest/gtest.h>

namespace tarvo::viewer {
namespace {

TEST(AppOptions, ProjectFileIsMadeAbsoluteAndOptionsAreChecked) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> file;
    bool help, trace, version;
    std::string errorPart;
  };
  const Case cases[] = {
      {{}, std::nullopt, false, false, false, ""},
      {{"demo.vpr"}, "/home/u/demo.vpr", false, false, false, ""},
      {{"../p/x.vpr"}, "/home/p/x.vpr", false, false, false, ""},
      {{"/abs/y.vpr"}, "/abs/y.vpr", false, false, false, ""},
      {{"--trace-status", "a.vpr"}, "/home/u/a.vpr", false, true, false, ""},
      {{"--", "-odd.vpr"}, "/home/u/-odd.vpr", false, false, false, ""},
      {{"--help"}, std::nullopt, true, false, false, ""},
      {{"--version"}, std::nullopt, false, false, true, ""},
      {{"--", "--version"}, "/home/u/--version", false, false, false, ""},
      {{"--bogus"}, std::nullopt, false, false, false, "unknown option '--bogus'"},
      {{"a.vpr", "b.vpr"}, "/home/u/a.vpr", false, false, false, "unexpected argument 'b.vpr'"},
      {{""}, std::nullopt, false, false, false, "empty project file name"},
  };
  for (const Case& c : cases) {
    const TAppOptions o = ParseAppOptions(c.args, "/home/u");
    // Failures are labelled with the first argument, or "(none)" for the empty list.
    const std::string shown = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(o.Help, c.help) << shown;
    EXPECT_EQ(o.TraceStatus, c.trace) << shown;
    EXPECT_EQ(o.Version, c.version) << shown;
    if (c.errorPart.empty()) {
      EXPECT_EQ(o.Error, "") << shown;
      EXPECT_EQ(o.ProjectFile, c.file) << shown;
    } else {
      // Only a fragment of the error must appear, so the full wording can change without breaking
      // the test.
      EXPECT_NE(o.Error.find(c.errorPart), std::string::npos) << shown << ": " << o.Error;
    }
  }
}

}  // namespace
}  // namespace tarvo::viewer
