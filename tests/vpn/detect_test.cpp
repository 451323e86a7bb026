/*
 * Checks how the openconnect program is located. openconnectCandidates turns a base folder and a
 * second string into an ordered list of paths. findOpenconnect is run against a temporary
 * ProgramFiles folder or PATH, where a folder or a non-executable file named openconnect is passed
 * over. parentDir is checked with separators, the root and bare names.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"
#include "vpn/detect.hpp"

namespace orva::vpn {
namespace {

#ifdef _WIN32
TEST(FindOpenconnect, CandidatesInOrder) {
  EXPECT_EQ(openconnectCandidates("C:\\app", "D:\\Programs\\"),
            (std::vector<std::string>{"C:\\app\\openconnect\\openconnect.exe",
                                      "D:\\Programs\\OpenConnect\\openconnect.exe",
                                      "C:\\Program Files\\OpenConnect\\openconnect.exe"}));
  // An empty base and a null second argument add nothing, leaving only the fixed path.
  EXPECT_EQ(openconnectCandidates("", nullptr),
            (std::vector<std::string>{"C:\\Program Files\\OpenConnect\\openconnect.exe"}));
}

TEST(FindOpenconnect, LooksUnderProgramFilesAndNeedsAFile) {
  test::TempDir dir;
  test::setEnv("ProgramFiles", dir.str());
  auto missing = findOpenconnect();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "openconnect.exe not found \u2014 reinstall ORVA Lanestrider (the installer bundles it)");

  std::filesystem::create_directories(dir.path() / "OpenConnect" / "openconnect.exe");  // a folder is no program
  EXPECT_FALSE(findOpenconnect());
  std::filesystem::remove(dir.path() / "OpenConnect" / "openconnect.exe");
  // Once the folder is removed, a two-byte regular file at the same path is enough to be found.
  test::writeFile(dir.path() / "OpenConnect" / "openconnect.exe", "MZ");
  auto found = findOpenconnect();
  ASSERT_TRUE(found);
  EXPECT_TRUE(std::filesystem::equivalent(*found, dir.path() / "OpenConnect" / "openconnect.exe"));
}
#else
TEST(FindOpenconnect, CandidatesInOrder) {
  // The second argument splits on colons. The relative entry and the empty one between two colons
  // add nothing, the trailing slash of /b/ is not doubled, and the two system folders follow.
  EXPECT_EQ(openconnectCandidates("/opt/orva", "/a:relative::/b/"),
            (std::vector<std::string>{"/opt/orva/openconnect", "/a/openconnect", "/b/openconnect",
                                      "/usr/sbin/openconnect", "/usr/bin/openconnect"}));
  EXPECT_EQ(openconnectCandidates("", nullptr),
            (std::vector<std::string>{"/usr/sbin/openconnect", "/usr/bin/openconnect"}));
}

TEST(FindOpenconnect, TakesTheFirstExecutableFileOnPath) {
  test::TempDir dir;
  auto notExec = dir.path() / "a", isDir = dir.path() / "b", good = dir.path() / "c";
  std::filesystem::create_directories(notExec);
  std::filesystem::create_directories(isDir / "openconnect");
  std::filesystem::create_directories(good);
  test::writeFile(notExec / "openconnect", "#!/bin/sh\n");
  test::writeFile(good / "openconnect", "#!/bin/sh\n");
  // Only c's copy is made executable, so a's plain file and b's directory must both be skipped.
  std::filesystem::permissions(good / "openconnect", std::filesystem::perms::owner_all);
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  test::setEnv("PATH", notExec.string() + ":" + isDir.string() + ":" + good.string());
  auto found = findOpenconnect();
  // PATH is restored before the ASSERT, so a failure cannot leave it pointing at the temporary
  // folder.
  test::setEnv("PATH", saved);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (good / "openconnect").string());
}
#endif

TEST(ParentDir, OfPaths) {
#ifdef _WIN32
  EXPECT_EQ(parentDir("C:\\a b\\x.exe"), "C:\\a b");
  // Forward slashes count as separators on Windows too.
  EXPECT_EQ(parentDir("C:/a/x.exe"), "C:/a");
#else
  EXPECT_EQ(parentDir("/usr/sbin/openconnect"), "/usr/sbin");
  // A file directly under the root keeps / rather than an empty string.
  EXPECT_EQ(parentDir("/openconnect"), "/");
#endif
  // A bare name with no separator has the current directory as its parent.
  EXPECT_EQ(parentDir("openconnect"), ".");
}

}  // namespace
}  // namespace orva::vpn
