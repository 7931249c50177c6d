/*
 * Exercises the setup of the skills bundle: checking a folder, downloading or taking the shipped
 * archive, verifying it and putting it in place under its commit. Each Ensure test starts from
 * offline(), changes the part of the Source it is about, calls ensure() and then looks at the
 * folders on disk. After a refusal there must be neither an installed copy nor stray files beside
 * it. Downloads go to a local HTTPS server, so no test needs the network.
 */
#include "orchestration/install.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/staging.h"
#include "orchestration/skills.h"
#include "support/https_server.h"
#include "support/temp_home.h"

namespace quorvel::orchestration::install {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const fs::path kShipped = fs::path(QUORVEL_BUILD_DIR) / "bin" / "fennow.tar.gz";
// The top folder of the archives packed below, named after the pinned commit.
const std::string kTop = fmt::format("fennow-{}", kCommit);

// ASSERT_EQ leaves only this function when the command fails; the calling test is marked as failed
// but goes on.
void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A valid bundle folder with every skill, to break one piece at a time.
void make_bundle(const fs::path& folder) {
  write_file(folder / "LICENSE", "MIT\n");
  for (const auto& skill : SKILLS)
    write_file(folder / "skills" / skill.id / "SKILL.md", "Do it.\n");
}

// Ties the archive in the build folder to the digest compiled into the installer. If one changes
// without the other, the shipped copy would no longer pass its own check.
TEST(Bundle, TheShippedArchiveMatchesTheBuiltInDigest) {
  const auto digest = base::sha256_file(kShipped);
  ASSERT_TRUE(digest) << digest.error().text();
  EXPECT_EQ(*digest, kDigest) << "assets/fennow changed: update kDigest in install.h";
}

TEST(Bundle, ValidationNamesTheFirstProblem) {
  testing::TempHome temp;
  const fs::path bundle = temp.home() / "bundle";
  make_bundle(bundle);
  EXPECT_TRUE(validate_bundle(bundle));
  fs::remove(bundle / "skills/fw-lab/SKILL.md");
  EXPECT_EQ(validate_bundle(bundle).error().message(),
            "Fennow skill fw-lab is missing from the download");
  write_file(bundle / "skills/fw-lab/SKILL.md", "x");
  // A file of nothing but blanks counts as empty, not as present.
  write_file(bundle / "skills/fw-pr/SKILL.md", " \n\t");
  EXPECT_EQ(validate_bundle(bundle).error().message(), "Fennow skill fw-pr is empty");
  // The blank fw-pr file is still there, so the expected message also shows that the license is
  // checked before the skills.
  fs::remove(bundle / "LICENSE");
  EXPECT_EQ(validate_bundle(bundle).error().message(), "Fennow's license is missing");
}

// The local HTTPS server of the tests, serving files as they are.
class Server {
 public:
  explicit Server(const fs::path& root) : server_(root, testing::HttpsServer::Mode::Www) {}
  std::string host() const { return server_.address(); }
  // Serves `archive` where the installer asks for the pinned commit.
  void serve(const fs::path& archive) const {
    const fs::path target = server_.www() / "Palomir/fennow/tar.gz" / kCommit;
    fs::create_directories(target.parent_path());
    // A test may serve a second archive at the same path; without overwriting, the copy would
    // throw.
    fs::copy_file(archive, target, fs::copy_options::overwrite_existing);
  }
  static int free_port() { return testing::HttpsServer::free_port(); }

 private:
  testing::HttpsServer server_;
};

class Ensure : public testing::TempHomeTest {
 protected:
  // Sets the shipped archive and the two folders and leaves host and digest at their defaults.
  // Tests that need a server or an archive of their own set those afterwards.
  Source offline() const {
    Source source;
    source.shipped = kShipped;
    source.home = temp.home();
    source.data = temp.quorvel_data();
    return source;
  }
  fs::path root() const { return temp.quorvel_data() / "skills/fennow"; }
  fs::path installed() const { return root() / kCommit; }
  // Nothing but the lock file and the copies named by commit is left in the install folder.
  std::vector<std::string> leftovers() const {
    // The directory iterator throws if the install folder does not exist, so call this only after
    // an ensure() that got as far as creating it.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) {
      const std::string name = entry.path().filename().string();
      if (name != "install.lock" && name != kCommit)
        names.push_back(name);
    }
    return names;
  }
};

TEST_F(Ensure, InstallsTheShippedArchiveOwnerOnlyWithNoHost) {
  const auto done = ensure(offline());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(validate_bundle(installed()));
  EXPECT_TRUE(fs::exists(root() / "install.lock"));
  // The mask keeps the nine read, write and execute bits. owner_all is 0700, so a single bit for
  // group or others fails the test.
  EXPECT_EQ(fs::status(root()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(leftovers().empty());
  EXPECT_TRUE(skill_context("fw-build", std::nullopt));

  // A damaged copy is replaced; a valid one is kept as it is.
  fs::remove(installed() / "skills/fw-plan/SKILL.md");
  ASSERT_TRUE(ensure(offline()));
  EXPECT_TRUE(validate_bundle(installed()));
  EXPECT_TRUE(leftovers().empty());
}

// With every skill present in the home folder, setup succeeds without touching the data folder:
// not even the lock file's folder is created.
TEST_F(Ensure, SkillsInTheHomeFoldersNeedNoBundle) {
  for (const auto& skill : SKILLS)
    write_file(temp.home() / ".claude/skills" / skill.id / "SKILL.md", "Mine.\n");
  ASSERT_TRUE(ensure(offline()));
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(Ensure, DownloadsVerifiesAndFallsBack) {
  Server server(temp.home() / "server");
  server.serve(kShipped);
  Source source = offline();
  source.host = server.host();
  // Without a shipped archive, success can only come from the server.
  source.shipped.reset();
  auto done = ensure(source);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(validate_bundle(installed()));

  // Another archive than the pinned one is refused and nothing changes in place.
  fs::remove_all(installed());
  const fs::path other = temp.home() / "other.tar.gz";
  write_file(other, "not the bundle");
  server.serve(other);
  EXPECT_EQ(ensure(source).error().message(),
            "Fennow download failed verification; nothing was installed. Retry setup.");
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_TRUE(leftovers().empty());

  // A failed download takes the shipped archive, checked the same way.
  source.host = fmt::format("https://127.0.0.1:{}", Server::free_port());
  // The port is a free one, so the connection fails. With no shipped archive to fall back on yet,
  // that failure is what the caller gets to see.
  EXPECT_EQ(ensure(source).error().message(),
            "Could not download Fennow. Check your internet connection and retry.");
  // The host still cannot be reached, so the install that follows has to come from this file.
  source.shipped = kShipped;
  done = ensure(source);
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_TRUE(validate_bundle(installed()));
}

// An archive far larger than any bundle is refused by its size alone, before it is copied or
// read, so the setup (which quitting waits for) ends at once.
TEST_F(Ensure, RefusesAHugeArchiveByItsSize) {
  const fs::path huge = temp.home() / "huge.tar.gz";
  write_file(huge, "");
  // 8 << 30 bytes are 8 GiB, 512 times the limit of 16 MiB.
  fs::resize_file(huge, std::uintmax_t{8} << 30);  // sparse: takes no room on disk
  Source source = offline();
  source.shipped = huge;
  const auto started = std::chrono::steady_clock::now();
  const auto done = ensure(source);
  // The time limit is the real check here: hashing or copying 8 GiB would take longer than a
  // second, whereas looking up the size takes next to none.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "Fennow download is larger than 16 MiB; nothing was installed. Retry setup.");
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Ensure, RefusesAnArchiveWithALinkOrAPathOutside) {
  for (const std::string hostile : {"link", "outside"}) {
    const fs::path work = temp.home() / ("hostile-" + hostile);
    make_bundle(work / kTop);
    if (hostile == "link") {
      // The link sits inside an otherwise complete bundle, so only the kind of entry can be the
      // reason for the refusal.
      fs::create_symlink("/etc/passwd", work / kTop / "skills/fw-build/extra.md");
    } else {
      write_file(work / "escape.md", "x");
    }
    const fs::path archive = temp.home() / (hostile + ".tar.gz");
    // The transform renames the entry escape.md to ../escape.md while packing. It is anchored to
    // the start of the name, so the bundle's own entries keep theirs.
    run(fmt::format("tar -C {} -czf {} {}{}", work.string(), archive.string(), kTop,
                    hostile == "outside" ? " --transform=s,^escape,../escape, escape.md" : ""));
    Source source = offline();
    source.shipped = archive;
    // The digest is that of the archive just built. Otherwise the verification would refuse it
    // first and its entries would never be examined.
    source.digest = *base::sha256_file(archive);
    const auto done = ensure(source);
    ASSERT_FALSE(done) << hostile;
    EXPECT_TRUE(done.error().message().starts_with("Fennow download holds an unsafe entry"))
        << done.error().text();
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(temp.home() / "data/Quorvel/skills/escape.md"));
    // Also catches an escape.md written straight into the install folder.
    EXPECT_TRUE(leftovers().empty());
  }
}

}  // namespace
}  // namespace quorvel::orchestration::install
