/*
 * Builds signed release archives with openssl and tar, serves them from a local HTTPS server and
 * checks what prepare stages or refuses. release() packs, signs and serves one archive and returns
 * its address and digest; run() hands these to prepare together with the pinned key and the
 * installed copy. The refusal cases use the same two steps with one thing altered. The last test
 * replaces curl with a script to show that a stop request ends a running download.
 */
#include "updater/prepare.h"

#include <cstdlib>
#include <functional>
#include <thread>

#include <signal.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/staging.h"
#include "base/stop.h"
#include "support/https_server.h"
#include "support/temp_home.h"

namespace quorvel::updater {
namespace {

namespace fs = std::filesystem;

// ASSERT_EQ needs a void function, and its failure leaves only sh: the caller runs on in a test
// already marked as failed.
void sh(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class Prepare : public testing::TempHomeTest {
 protected:
  void SetUp() override {
    const std::string keys = (temp.home() / "keys").string();
    fs::create_directories(keys);
    // Makes two private keys. key.pem belongs to the pinned public key, while other.pem signs the
    // release that must be refused for its signature.
    sh(
        fmt::format("cd '{0}' && openssl genpkey -algorithm ed25519 -out key.pem 2>/dev/null && "
                    "openssl pkey -in key.pem -pubout -out pub.pem && openssl genpkey -algorithm "
                    "ed25519 -out other.pem 2>/dev/null",
                    keys));
    key = testing::read_file(temp.home() / "keys" / "pub.pem");
    testing::write_file(temp.home() / "apps/Quorvel/Info.json",
                        R"({"identifier": "dev.palomir.quorvel", "version": "0.1.41"})");
    // The second field is the id of the pinned key, the same id that opens each manifest made
    // below.
    copy = {temp.home() / "apps/Quorvel", key_id(key)};
  }

  // Packs a release folder of version `version`, lets `change` alter it before or after signing,
  // serves the archive and gives its address and digest.
  std::pair<std::string, std::string> release(
      const std::string& version, const std::function<void(const fs::path&)>& before = {},
      const std::function<void(const fs::path&)>& after = {},
      const std::string& signer = "key.pem") {
    const fs::path root = temp.home() / "release";
    // Files left by the previous case, such as bin/extra, would otherwise be packed and listed
    // again.
    fs::remove_all(root);
    const fs::path top = root / ("Quorvel-" + version);
    testing::write_file(top / "bin/quorvel", "#!/bin/sh\n");
    testing::write_file(top / "bin/fw", "fw\n");
    testing::write_file(top / "Info.json",
                        R"({"identifier": "dev.palomir.quorvel", "version": ")" + version + "\"}");
    // Edits made here are hashed and signed with the rest, so such a release has a valid signature
    // and has to fail on another check.
    if (before)
      before(top);
    // The manifest is the key id, then one line per file: digest, two spaces and the path relative
    // to the release folder. The lines follow the directory walk, which promises no order.
    std::string manifest = key_id(key) + "\n";
    for (const auto& entry : fs::recursive_directory_iterator(top))
      if (entry.is_regular_file())
        manifest += *base::sha256_file(entry.path()) + "  " +
                    fs::relative(entry.path(), top).generic_string() + "\n";
    // Written after the walk, so the manifest does not list itself; the signature file comes later
    // still.
    testing::write_file(top / "MANIFEST", manifest);
    // Ed25519 signs the message itself and not a digest made beforehand, hence -rawin. With
    // other.pem the manifest still names the pinned key's id, so only the signature is wrong.
    sh(fmt::format("openssl pkeyutl -sign -inkey '{}' -rawin -in '{}' -out '{}'",
                   (temp.home() / "keys" / signer).string(), (top / "MANIFEST").string(),
                   (top / "MANIFEST.sig").string()));
    // Edits made here contradict the signed manifest. The digest returned below still fits, as it
    // is taken from the finished archive.
    if (after)
      after(top);
    // Packing from inside root makes member names start at Quorvel-<version>, and the archive
    // lands outside the folder being packed.
    sh(fmt::format("cd '{}' && tar -czf ../release.tar.gz '{}'", root.string(),
                   top.filename().string()));
    const std::string bytes = testing::read_file(temp.home() / "release.tar.gz");
    // The path is the same for each release, so an address must be used before the next call puts
    // another archive behind it.
    server.serve("/quorvel/Quorvel.tar.gz", "200 OK", bytes, "Content-Type: application/gzip\r\n");
    return {server.address() + "/quorvel/Quorvel.tar.gz",
            *base::sha256_file(temp.home() / "release.tar.gz")};
  }

  // The feed's version has a leading v while Info.json has none; the two must still count as
  // equal.
  Result<Staged> run(const std::string& address, std::optional<std::string> digest,
                     const std::string& version = "v0.1.42") {
    return prepare(address, digest, version, copy, temp.home() / "cache/Quorvel/Updates",
                   {.key = key});
  }

  testing::HttpsServer server{temp.home() / "server"};
  std::string key;
  Installed copy;
};

TEST_F(Prepare, StagesASignedCopyAndRefusesEveryOther) {
  const auto [address, digest] = release("0.1.42");
  const auto staged = run(address, digest);
  ASSERT_TRUE(staged) << staged.error().text();
  // The leading v of the feed's version is gone from the result.
  EXPECT_EQ(staged->version, "0.1.42");
  // app is the place to be replaced, staged the folder that holds the new copy.
  EXPECT_EQ(staged->app, copy.bundle);
  EXPECT_TRUE(fs::exists(staged->staged / "bin/quorvel"));
  EXPECT_FALSE(fs::exists(temp.home() / "cache/Quorvel/Updates/mount"));
  std::string capitals = digest;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : capitals)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Digests compare without regard to case. This run also meets the copy staged just before in the
  // same updates folder and must cope with it.
  EXPECT_TRUE(run(address, capitals));

  using Change = std::function<void(const fs::path&)>;
  struct Case {
    const char* name;
    std::string version;
    Change before;
    Change after;
    std::string signer;
    std::string error;  // the start of the error text
  };
  // Each case spoils one thing and keeps the rest valid, so the error shows which check refused
  // it. The last one is correctly signed and even newer, but not the version the feed announced.
  const Case cases[] = {
      {"another key", "0.1.42", {}, {}, "other.pem", "The update's signature is invalid."},
      {"a file changed after signing",
       "0.1.42",
       {},
       [](const fs::path& top) { testing::write_file(top / "bin/fw", "changed\n"); },
       "key.pem",
       "The update's signature is invalid. bin/fw was changed."},
      {"an unlisted file",
       "0.1.42",
       {},
       [](const fs::path& top) { testing::write_file(top / "bin/extra", "x"); },
       "key.pem",
       "The update's signature is invalid. bin/extra is not listed."},
      {"a link member",
       "0.1.42",
       {},
       [](const fs::path& top) { fs::create_symlink("/etc/passwd", top / "bin/link"); },
       "key.pem",
       "Couldn\u2019t open the downloaded archive. It holds an unsafe entry"},
      {"another identifier",
       "0.1.42",
       [](const fs::path& top) {
         // Done before signing, so digests and signature agree with the new text and only the
         // identifier is wrong.
         testing::write_file(top / "Info.json",
                             R"({"identifier": "dev.other.app", "version": "0.1.42"})");
       },
       {},
       "key.pem",
       "The update is a different app."},
      {"copy 0.1.43 for feed 0.1.42",
       "0.1.43",
       {},
       {},
       "key.pem",
       "The update isn't Quorvel v0.1.42."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [at, sum] = release(c.version, c.before, c.after, c.signer);
    const auto refused = run(at, sum);
    ASSERT_FALSE(refused);
    // Only the start is compared, since some messages go on with details.
    EXPECT_TRUE(refused.error().text().starts_with(c.error)) << refused.error().text();
  }

  // A wrong digest, and the download page served in place of an archive.
  const auto [good, sum] = release("0.1.42");
  // The digest is well formed, 64 hex digits, but does not match, so the archive is refused as
  // damaged.
  EXPECT_EQ(run(good, std::string(64, '0')).error().text(),
            "The download is damaged. Quorvel will try again later.");
  // No digest is passed for this page, so it gets past that check and has to fail when opened as
  // an archive.
  server.serve("/quorvel/download/", "200 OK", "<html>Download Quorvel</html>",
               "Content-Type: text/html\r\n");
  EXPECT_TRUE(run(server.address() + "/quorvel/download/", std::nullopt)
                  .error()
                  .text()
                  .starts_with("Couldn\u2019t open the downloaded archive."));
  EXPECT_EQ(run("http://127.0.0.1/quorvel/Quorvel.tar.gz", std::nullopt).error().text(),
            "Updates download only over HTTPS.");
}

TEST_F(Prepare, QuittingEndsADownloadUnderWay) {
  const fs::path marker = temp.home() / "curl-ran";
  // The script writes its own pid and then becomes sleep through exec, which keeps the pid. The
  // marker therefore names the very process that plays the download.
  testing::write_file(temp.home() / "curl",
                      "#!/bin/sh\necho $$ > '" + marker.string() + "'\nexec sleep 30\n");
  fs::permissions(temp.home() / "curl", fs::perms::owner_all);
  Stop stop;
  std::thread quit([&] {
    // The shell creates the marker before echo fills it, so an empty file does not count yet.
    // Waiting for the text ensures that the stop arrives while the download runs.
    while (!fs::exists(marker) || testing::read_file(marker).empty())
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop.request();
  });
  const auto start = std::chrono::steady_clock::now();
  const auto abandoned = prepare("https://127.0.0.1:9/Quorvel.tar.gz", std::nullopt, "0.1.42", copy,
                                 temp.home() / "cache/Quorvel/Updates",
                                 {.curl = temp.home() / "curl", .key = key, .stop = &stop});
  quit.join();
  EXPECT_FALSE(abandoned);
  // Ten seconds is far more than the stop needs and far less than the script's 30, so a prepare
  // that waited for the download to finish would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const pid_t curl = std::stoi(testing::read_file(marker));
  // Signal 0 sends nothing and only asks whether the pid exists. A killed child that was not
  // reaped would still exist, so prepare has to wait for it too.
  EXPECT_NE(::kill(curl, 0), 0);  // gone
}

}  // namespace
}  // namespace quorvel::updater
