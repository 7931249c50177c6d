/*
 * Checks how the core program is found: on the search path, beside the application, or as a
 * managed copy that is downloaded and verified. Programs are small shell scripts that print a
 * version and exit with a chosen status, and a Plan tells resolve() where to look. For the managed
 * copy, local scripts take the place of the download and signature tools, so no network is needed.
 * Call counts and leftover files then show which steps really ran.
 */
#include "core/install.h"

#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "environment/environment.h"
#include "support/temp_home.h"

namespace quorvel::core::install {
namespace {

namespace fs = std::filesystem;

TEST(InstallVersion, AcceptsFw0121AndLater) {
  // The parts are compared as numbers, so 0.1.100 is later than 0.1.21. There must be exactly
  // three of them, all digits, after "fw "; a number too large for 64 bits is refused too.
  const std::pair<const char*, bool> cases[] = {
      {"fw 0.1.21", true},
      {"fw 0.2.0", true},
      {"fw 1.0.0", true},
      {"fw 0.1.100", true},
      {"fw 0.1.20", false},
      {"fw 0.1", false},
      {"fw 0.1.x", false},
      {"fw", false},
      {"Wexal 1.0.0", false},
      {"fw 0.1.21-beta", false},
      {"fw 0.1.21.1", false},
      {"fw 0..21", false},
      {"fw 99999999999999999999.0.0", false},
  };
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(compatible_version(text), ok) << text;
}

class InstallTest : public testing::TempHomeTest {
 protected:
  // Overwrites whatever the path held, which lets a test swap one version for another in place.
  // The execute bit is needed because the script is started as a program.
  fs::path program(const fs::path& path, const std::string& body) {
    testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
  fs::path fw(const fs::path& folder, const std::string& version, int status = 0) {
    return program(folder / "fw", "echo '" + version + "'\nexit " + std::to_string(status));
  }
  // Joins the folders with ":" and puts none before the first. No own copy or download is set
  // here, so a test that wants one adds it.
  Plan plan_with(std::vector<fs::path> folders) {
    Plan plan;
    for (const auto& f : folders)
      plan.search_path += (plan.search_path.empty() ? "" : ":") + f.string();
    plan.data = temp.data();
    return plan;
  }
};

TEST_F(InstallTest, SearchPathFirstThenOwnCopy) {
  const fs::path a = temp.home() / "a", b = temp.home() / "b", own = temp.home() / "own";
  fw(a, "fw 0.1.21");
  auto found = resolve(plan_with({a}));
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, a / "fw");
  EXPECT_FALSE(fs::exists(temp.data() / "Quorvel")) << "the managed root is not touched";

  // Four ways for the first fw to fail: too old, incomplete version, other program name, and a
  // good version with exit status 1.
  for (const auto& [version, status] : std::vector<std::pair<std::string, int>>{
           {"fw 0.1.20", 0}, {"fw 0.1", 0}, {"Wexal 1.0.0", 0}, {"fw 0.1.21", 1}}) {
    fw(a, version, status);
    fw(b, "fw 0.1.21");  // a later folder is not offered once the first one fails
    Plan plan = plan_with({a, b});
    plan.own = fw(own, "fw 0.1.30");
    // The first fw found decides for the search path. When it fails, the own copy is next,
    // although folder b holds a good one.
    EXPECT_EQ(*resolve(plan), own / "fw") << version;
  }

  // A folder named fw is not a program.
  fs::remove(a / "fw");
  // Folders usually carry the execute bit as well, so that bit alone does not make a program.
  // Unlike a failing fw, a folder is passed over and the search goes on to b.
  fs::create_directories(a / "fw");
  EXPECT_EQ(*resolve(plan_with({a, b})), b / "fw");

  Plan nothing = plan_with({temp.home() / "none"});
  EXPECT_EQ(resolve(nothing).error().text(),
            "Wexal Core was not found: install fw 0.1.21 or later on the search path, or beside "
            "Quorvel");
}

TEST_F(InstallTest, FirstAnswerIsKeptForTheProcess) {
  const fs::path a = temp.home() / "a";
  fw(a, "fw 0.1.21");
  // resolve() without a plan takes its search path from the environment, so the path has to be
  // replaced before the first call.
  environment::replace_for_testing(a.string());
  install::replace_for_testing(std::nullopt);
  ASSERT_EQ(*install::resolve(), a / "fw");
  fs::remove(a / "fw");
  // The program is gone by now, so the same answer can only come from memory and not from a new
  // search.
  EXPECT_EQ(*install::resolve(), a / "fw");
}

// The managed copy's download, with stand-ins for curl and codesign and a real archive.
class ManagedTest : public InstallTest {
 protected:
  void SetUp() override {
    const fs::path app = temp.home() / "release" / "Wexal Core.app/Contents/MacOS/wexal-core";
    program(app, "echo 'fw 0.1.21'");
    archive = temp.home() / "release.tar.gz";
    // With -C the archive holds "Wexal Core.app" at its top level, without the temporary folder's
    // path.
    ASSERT_EQ(std::system(("tar -czf '" + archive.string() + "' -C '" +
                           (temp.home() / "release").string() + "' 'Wexal Core.app'")
                              .c_str()),
              0);
    calls = temp.home() / "curl-calls";
    Plan::Download d;
    d.url = "https://example.invalid/core/0.1.21/wexal-core-macos-aarch64.tar.gz";
    // This curl adds a line to the calls file, then walks its arguments and copies the archive to
    // the path after --output. The closing sleep of 0.2 seconds gives two simultaneous resolutions
    // time to overlap.
    d.curl = program(temp.home() / "tools/curl",
                     "echo call >> '" + calls.string() +
                         "'\nwhile [ $# -gt 0 ]; do [ \"$1\" = --output ] && cp '" +
                         archive.string() + "' \"$2\"; shift; done\nsleep 0.2");
    d.codesign = program(temp.home() / "tools/codesign", "exit 0");
    d.requirement = "=anchor apple generic";
    // The archive is built anew for each test, so its digest must be computed after tar has run
    // and cannot be a constant.
    d.sha256 = digest(archive);
    // The search path leads nowhere, so resolve() has to go on to the managed copy.
    plan = plan_with({temp.home() / "none"});
    plan.download = d;
  }
  // sha256sum prints 64 hex digits first, and the 65th byte of the buffer stays zero to end the
  // string. A failed start or a short read gives an empty string.
  static std::string digest(const fs::path& file) {
    std::string command = "sha256sum '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char hex[65] = {};
    if (pipe != nullptr && std::fread(hex, 1, 64, pipe) != 64)
      hex[0] = 0;
    if (pipe != nullptr)
      ::pclose(pipe);
    return hex;
  }
  std::size_t curl_calls() {
    const std::string text = testing::read_file(calls);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  fs::path root() { return temp.data() / "Quorvel/runtime/core"; }
  fs::path archive, calls;
  Plan plan;
};

TEST_F(ManagedTest, DownloadsChecksAndInstallsOnce) {
  auto first = resolve(plan);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, root() / "0.1.21/Wexal Core.app/Contents/MacOS/wexal-core");
  EXPECT_TRUE(fs::exists(root() / "install.lock"));
  // The second call must find the installed copy, so the download count stays at one.
  EXPECT_EQ(*resolve(plan), *first);
  EXPECT_EQ(curl_calls(), 1u);
}

TEST_F(ManagedTest, TwoResolutionsAtOnceDownloadOnce) {
  // Both results start as failures, so a thread that never stored an answer would be noticed.
  Result<fs::path> a = fail("not run"), b = fail("not run");
  std::thread one([&] { a = resolve(plan); });
  std::thread two([&] { b = resolve(plan); });
  one.join();
  two.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Whichever thread comes second must use the copy installed by the first instead of fetching its
  // own.
  EXPECT_EQ(curl_calls(), 1u);
}

TEST_F(ManagedTest, WrongDigestLeavesNothing) {
  // Has the length of a digest but does not match the archive.
  plan.download->sha256 = std::string(64, '0');
  EXPECT_EQ(resolve(plan).error().text(),
            "Could not set up Wexal Core. Check your internet connection and reconnect: Core "
            "download checksum mismatch; nothing was installed");
  // The lock file may stay, but neither the download nor a half-made version folder may.
  for (const auto& entry : fs::directory_iterator(root())) {
    EXPECT_EQ(entry.path().filename(), "install.lock") << entry.path();
  }
}

TEST_F(ManagedTest, DamagedCopyIsNamedAndNotReplaced) {
  // The version folder is already there, but its program exits with 1 and prints no version.
  program(root() / "0.1.21/Wexal Core.app/Contents/MacOS/wexal-core", "exit 1");
  EXPECT_EQ(resolve(plan).error().text(),
            "Could not set up Wexal Core. Check your internet connection and reconnect: The "
            "installed Core is damaged; reinstall it from " +
                (root() / "0.1.21").string());
  // The damage is reported without a new download, so the existing folder is left for the user to
  // deal with.
  EXPECT_EQ(curl_calls(), 0u);
}

TEST_F(ManagedTest, FailingToolReportsItsOutput) {
  // The message goes to standard error and still has to end up in the reported text.
  plan.download->codesign =
      program(temp.home() / "tools/bad-sign", "echo 'not signed' >&2\nexit 1");
  EXPECT_EQ(resolve(plan).error().text(),
            "Could not set up Wexal Core. Check your internet connection and reconnect: Core setup "
            "failed: not signed");
  // The version folder must not appear before the signature check has passed, or a later call
  // would take it for an installed copy.
  EXPECT_FALSE(fs::exists(root() / "0.1.21"));
}

}  // namespace
}  // namespace quorvel::core::install
