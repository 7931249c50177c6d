/*
 * Checks the update feed in three layers: newer compares version texts, read_release turns a feed
 * body into a Release, and latest_release fetches the body through curl first. The first two are
 * tables of plain text. The Check tests run curl against a local HTTPS server and tell a failed
 * request, an unreadable answer and no published release apart. The last one puts a script in
 * place of curl to record its arguments.
 */
#include "updater/release.h"

#include <gtest/gtest.h>

#include "support/https_server.h"
#include "support/temp_home.h"

namespace quorvel::updater {
namespace {

namespace fs = std::filesystem;

// The address a Release gets when the feed offers no usable download for this platform.
constexpr std::string_view kPage = "https://palomir.dev/quorvel/download/";

// A version that cannot be read, on either side, makes the answer false, so a malformed feed never
// offers an update.
TEST(Versions, NewerReadsDottedNumbers) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  const Case cases[] = {
      {"v0.1.42", "0.1.41", true},
      {"0.1.41", "0.1.41", false},
      {"0.1.40", "0.1.41", false},
      {"0.1.41.0", "0.1.41", true},
      {"0.1.41.1", "0.1.41", true},
      {"0.2", "0.1.41", true},
      {"0.1.42-beta.1", "0.1.41", true},
      {"vv0.1.42", "0.1.41", true},
      {"0.1.+42", "0.1.41", true},
      {"0.1.x", "0.1.41", false},
      {"0..1", "0.0.1", false},
      {"1.-2", "0.1", false},
      {"", "0.1.41", false},
      {"0.1.18446744073709551616", "0.1.41", false},
      {"0.1.18446744073709551615", "0.1.41", true},
      {"0.1.42", "garbage", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// A bad optional field falls back to its own default and leaves the others as they were read.
TEST(Feed, FieldsFallBackOneByOne) {
  const std::string digest(64, 'a');
  struct Case {
    std::string body;
    Release expected;
  };
  // Wraps a value in an object keyed by platform, the form that downloads and sha256 share.
  auto target = [](std::string value) {
    return "{\"x86_64-unknown-linux-gnu\": \"" + value + "\"}";
  };
  const Case cases[] = {
      {R"({"version": "v0.1.42", "published": "2026-01-05", "notes": "  Faster.\n"})",
       {"v0.1.42", std::string(kPage), "5 Jan 2026", "  Faster.\n", std::nullopt}},
      {R"({"version": "0.1.42", "published": "2026-01-05T10:00:00Z"})",
       {"0.1.42", std::string(kPage), "", "", std::nullopt}},
      {R"({"version": "0.1.42", "published": "2026-02-30", "notes": 7})",
       {"0.1.42", std::string(kPage), "", "", std::nullopt}},
      {R"({"version": "0.1.42", "published": "2024-02-29"})",
       {"0.1.42", std::string(kPage), "29 Feb 2024", "", std::nullopt}},
      {R"({"version": "1", "downloads": )" + target("https://dl.example/q.tar.gz") +
           R"(, "sha256": )" + target(digest) + "}",
       {"1", "https://dl.example/q.tar.gz", "", "", digest}},
      {R"({"version": "1", "downloads": )" + target("http://dl.example/q.tar.gz") + "}",
       {"1", std::string(kPage), "", "", std::nullopt}},
      {R"({"version": "1", "downloads": )" + target("HTTPS://dl.example/q.tar.gz") + "}",
       {"1", std::string(kPage), "", "", std::nullopt}},
      {R"({"version": "1", "downloads": {"aarch64-apple-darwin": "https://dl.example/q.dmg"}})",
       {"1", std::string(kPage), "", "", std::nullopt}},
      {R"({"version": "1", "sha256": )" + target(std::string(63, 'a')) + "}",
       {"1", std::string(kPage), "", "", std::nullopt}},
      {R"({"version": "1", "sha256": )" + target(std::string(65, 'a')) + "}",
       {"1", std::string(kPage), "", "", std::nullopt}},
      {R"({"version": "1", "sha256": )" + target(std::string(63, 'A') + "g") + "}",
       {"1", std::string(kPage), "", "", std::nullopt}},
      {R"({"version": "1", "sha256": )" + target(std::string(64, 'F')) + "}",
       {"1", std::string(kPage), "", "", std::string(64, 'F')}},
      {R"({"version": ""})", {"", std::string(kPage), "", "", std::nullopt}},
  };
  for (const Case& c : cases) {
    const auto release = read_release(c.body, kPage);
    // Has to stop the test here, because the next line dereferences the release.
    ASSERT_TRUE(release) << c.body << ": " << release.error().text();
    EXPECT_EQ(*release, c.expected) << c.body;
  }
  // The version is the one field without a fallback: a number in its place fails, and so does a
  // body that is not an object.
  EXPECT_EQ(read_release(R"({"version": 42})", kPage).error().text(),
            "Unexpected update information: no version.");
  EXPECT_EQ(read_release(R"([1, 2])", kPage).error().text(),
            "Unexpected update information: no version.");
  EXPECT_TRUE(
      read_release("<html>", kPage).error().text().starts_with("Unexpected update information: "));
}

class Check : public testing::TempHomeTest {
 protected:
  // Leaves the curl field at its default, so these tests run whichever curl that default names.
  Feed at(std::string path) const { return {server.address() + path, std::string(kPage)}; }
  testing::HttpsServer server{temp.home() / "server"};
};

TEST_F(Check, ThroughCurlAndALocalServer) {
  server.serve("/quorvel/latest.json", "200 OK", R"({"version": "v0.1.42", "notes": "Faster."})");
  const auto found = latest_release(at("/quorvel/latest.json"));
  ASSERT_TRUE(found) << found.error().text();
  // Two layers: the outer result says whether the check worked, the inner optional whether a
  // release is published.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "v0.1.42");

  // Nothing published yet is no failure.
  server.serve("/none/latest.json", "404 Not Found", "");
  const auto none = latest_release(at("/none/latest.json"));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(*none);

  // The request succeeds here, so the error must speak of the content and not of the connection.
  server.serve("/html/latest.json", "200 OK", "<html>down for maintenance</html>");
  EXPECT_TRUE(latest_release(at("/html/latest.json"))
                  .error()
                  .text()
                  .starts_with("Unexpected update information: "));

  // A redirect to plain http is refused like any other failure to reach the feed.
  server.serve("/moved/latest.json", "302 Found", "",
               "Location: http://127.0.0.1:9/quorvel/latest.json\r\n");
  // The message names the host alone, without port or path, and is the same for a refused
  // redirect, a server error and a closed port.
  EXPECT_EQ(latest_release(at("/moved/latest.json")).error().text(),
            "Couldn\u2019t reach 127.0.0.1. Check your internet connection and try again.");
  server.serve("/error/latest.json", "500 Internal Server Error", "");
  EXPECT_EQ(latest_release(at("/error/latest.json")).error().text(),
            "Couldn\u2019t reach 127.0.0.1. Check your internet connection and try again.");

  // Nothing is started on the port that free_port picks, so the connection itself fails.
  const Feed refused{"https://127.0.0.1:" + std::to_string(testing::HttpsServer::free_port()) +
                         "/quorvel/latest.json",
                     std::string(kPage)};
  EXPECT_EQ(latest_release(refused).error().text(),
            "Couldn\u2019t reach 127.0.0.1. Check your internet connection and try again.");
  EXPECT_EQ(latest_release({"", std::string(kPage)}).error().text(),
            "Could not run curl to check for updates: this build has no update feed.");
  // A curl that cannot be started gets a message of its own, so it is not mistaken for a network
  // problem.
  Feed no_curl = at("/quorvel/latest.json");
  no_curl.curl = temp.home() / "no-curl";
  EXPECT_TRUE(latest_release(no_curl).error().text().starts_with(
      "Could not run curl to check for updates: "));
}

TEST_F(Check, CurlGetsExactlyItsArguments) {
  const fs::path log = temp.home() / "args";
  // The script logs one argument per line, then prints a minimal valid feed, because
  // latest_release has to succeed for the test to go on. The quoted "$@" keeps an argument with
  // spaces in one piece.
  testing::write_file(temp.home() / "curl", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" +
                                                log.string() + "'\necho '{\"version\": \"1\"}'\n");
  fs::permissions(temp.home() / "curl", fs::perms::owner_all);
  Feed feed{"https://feed.example/quorvel/latest.json", std::string(kPage), temp.home() / "curl"};
  ASSERT_TRUE(latest_release(feed));
  // Order and values must match exactly. The = before https allows that protocol alone, for the
  // first request and for redirects, and --fail turns an HTTP error status into a failed run
  // instead of a body to parse. Connecting may take 15 seconds, the whole request 30.
  EXPECT_EQ(testing::read_file(log),
            "--fail\n--silent\n--show-error\n--location\n--proto\n=https\n--proto-redir\n=https\n"
            "--connect-timeout\n15\n--max-time\n30\nhttps://feed.example/quorvel/latest.json\n");
}

}  // namespace
}  // namespace quorvel::updater
