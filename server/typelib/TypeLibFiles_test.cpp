// The registered type library as its readers see it: the stamp of the library in the tree and
// the version rule.

#include "server/typelib/TypeLibFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "server/typelib/TypeLib.h"

namespace tarvo {
namespace {

// The file named by TYPELIB_XML must carry exactly the GUID and version constants that the proxies
// and the server use.
TEST(TypeLibStamp, TheLibraryInTheTreeCarriesItsOwnGuidAndVersion) {
  const auto stamp = ReadTypeLibStamp(TYPELIB_XML);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->Guid, typelib::kLibraryGuid);
  EXPECT_EQ(stamp->Version, typelib::kLibraryVersion);
}

// A missing file and a file stamped with a version but no GUID both give nullopt; the temporary
// folder is removed afterwards.
TEST(TypeLibStamp, MissingOrUnstampedFilesGiveNothing) {
  const auto dir = std::filesystem::temp_directory_path() / "tarvo-typelib-stamp";
  std::filesystem::create_directories(dir);
  EXPECT_FALSE(ReadTypeLibStamp((dir / "absent.xml").string()));
  std::ofstream(dir / "bare.xml") << "<node><annotation name=\"org.tarvo.TypeLib.Version\" "
                                     "value=\"2.0\"/></node>";
  EXPECT_FALSE(ReadTypeLibStamp((dir / "bare.xml").string()));
  std::filesystem::remove_all(dir);
}

TEST(VersionAtLeast, ComparesNumbersNotTexts) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"2.0", true},  {"2.1", true},   {"10.0", true},  {"3.0", true},
               {"1.9", false}, {"1.10", false}, {"2", false},    {"", false},
               {"x.0", false}, {"2.x", false},  {"-3.0", false}, {"2.0.1", false}};
  // "2.0.1" fails because "0.1" is not a whole number, and "-3.0" parses as -3, which is below 2.
  for (const auto& c : cases) EXPECT_EQ(VersionAtLeast(c.text, 2, 0), c.ok) << c.text;
}

TEST(RegistrationFiles, SessionAndSystemBusFolders) {
  const TRegistration s = RegistrationFiles(false, "/x/dbus-1");
  EXPECT_EQ(s.TypeLibFile, "/x/dbus-1/interfaces/org.tarvo.TarvoSrv.xml");
  EXPECT_EQ(s.ServiceFile, "/x/dbus-1/services/org.tarvo.TarvoSrv.service");
  EXPECT_TRUE(s.PolicyFile.empty());
  // With an empty folder the system bus falls back to /usr/share/dbus-1 and also gets a policy
  // file, which the session bus never has.
  const TRegistration y = RegistrationFiles(true, "");
  EXPECT_EQ(y.TypeLibFile, "/usr/share/dbus-1/interfaces/org.tarvo.TarvoSrv.xml");
  EXPECT_EQ(y.PolicyFile, "/usr/share/dbus-1/system.d/org.tarvo.TarvoSrv.conf");
}

}  // namespace
}  // namespace tarvo
