#include "connectors/connector.h"

#include <sys/stat.h>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "connectors/config.h"
#include "connectors/run.h"
#include "environment/environment.h"
#include "support/temp_home.h"

namespace quorvel::connectors {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBadName = "Use a name of up to 64 letters, digits, hyphens or underscores.";
constexpr const char* kUnparsed = "Enter the server’s full address, starting with https://.";
constexpr const char* kScheme = "Use an https:// address (http:// only for this computer).";
constexpr const char* kSignIn =
    "Leave sign-in details out of the address; you’ll sign in in your browser.";

TEST(Connector, CreateChecksTheNameBeforeTheAddress) {
  struct Case {
    std::string name, url;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {std::string(64, 'a'), "https://mcp.example/v1/mcp", nullptr},
      {std::string(65, 'a'), "https://mcp.example/v1/mcp", kBadName},
      {"   ", "https://mcp.example/v1/mcp", kBadName},
      {"my server", "https://mcp.example/v1/mcp", kBadName},
      {"caf\u00e9", "https://mcp.example/v1/mcp", kBadName},
      {"-x", "https://mcp.example/v1/mcp", kBadName},  // would read as an option
      {"--help", "ftp://x", kBadName},                 // the name is reported first
      {"Docs_2-b", "https://mcp.example/v1/mcp", nullptr},
      {"docs", "not an address", kUnparsed},
      {"docs", "http://localhost/mcp", nullptr},
      {"docs", "http://localhost:8080/mcp", nullptr},
      {"docs", "http://127.0.0.1/mcp", nullptr},
      {"docs", "http://127.0.0.1:3000", nullptr},
      {"docs", "http://[::1]/mcp", nullptr},
      {"docs", "http://[::1]:9000/mcp", nullptr},
      {"docs", "http://mcp.example/mcp", kScheme},
      {"docs", "http://localhost.example/mcp", kScheme},
      {"docs", "ftp://mcp.example/mcp", kScheme},
      {"docs", "https:mcp.example", kScheme},  // no host
      {"docs", "https://me@mcp.example/mcp", kSignIn},
      {"docs", "https://:secret@mcp.example/mcp", kSignIn},
      {"docs", "https://me:secret@mcp.example/mcp", kSignIn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.url);
    Result<Connector> made = Connector::create(c.name, c.url);
    if (c.error) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error().text(), c.error);
    } else {
      ASSERT_TRUE(made) << made.error().text();
      EXPECT_EQ(made->url, c.url);
    }
  }
  // Kept as typed, without the spaces around it.
  Result<Connector> spaced = Connector::create("  docs\t", "  https://MCP.example/x/ \n");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(*spaced, (Connector{"docs", "https://MCP.example/x/"}));
}

TEST(Connector, ReadsTheArrayFormToo) {
  auto document = json::Document::parse(R"([["docs", "https://a.example/mcp"],
                                            {"url": "https://b.example", "name": "b", "x": 1}])");
  ASSERT_TRUE(document);
  std::vector<Connector> read_back;
  ASSERT_TRUE(json::read(document->root(), read_back));
  EXPECT_EQ(read_back, (std::vector<Connector>{{"docs", "https://a.example/mcp"},
                                               {"b", "https://b.example"}}));
}

TEST(Summary, TakesTheFirstLineThatSaysSomething) {
  const std::string long_line(300, 'x');
  const std::string accented = std::string(199, 'a') + "\u00e9\u00e9";
  struct Case {
    std::string text, summary;
  };
  const Case cases[] = {
      {"", "It stopped without saying why."},
      {"\n  \r\n\t\n", "It stopped without saying why."},
      {"\n\n    Error: the server refused\r\nmore\n", "Error: the server refused"},
      {"first\nsecond", "first"},
      {long_line, std::string(200, 'x')},
      {accented, std::string(199, 'a') + "\u00e9"},  // characters, not bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(summary(c.text), c.summary) << c.text;
}

Command shell(std::string script) {
  Command made = command("/bin/sh", {"-c", std::move(script)});
  return made;
}

TEST(Run, GivesBothStreamsAndTheExitStatus) {
  Result<Ran> ran = run(shell("echo out; echo err >&2; exit 3"), 5s, never());
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->text, "out\nerr\n");
  EXPECT_FALSE(ran->success);
  EXPECT_EQ(expect(ran).error().text(), "out");

  ran = run(shell("printf 'ok \\377'; exit 0"), 5s, never());
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->success);
  EXPECT_EQ(ran->text, "ok \uFFFD");  // invalid bytes replaced
  EXPECT_TRUE(expect(ran));

  Result<Ran> missing = run(command("/nonexistent/agent", {"mcp"}), 5s, never());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Couldn’t start it: No such file or directory");
  EXPECT_EQ(expect(missing).error().text(), missing.error().text());
}

TEST(Run, CapsEachStreamWithoutBlockingTheProgram) {
  const auto started = std::chrono::steady_clock::now();
  Result<Ran> ran = run(shell("head -c 3000000 /dev/zero | tr '\\0' a >&2 & "
                              "head -c 3000000 /dev/zero | tr '\\0' b; wait"),
                        20s, never());
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_EQ(ran->text.size(), 2 * kOutputLimit);
  EXPECT_EQ(ran->text.find_first_not_of('b'), kOutputLimit);  // standard output comes first
  EXPECT_EQ(ran->text.find_first_not_of('a', kOutputLimit), std::string::npos);
}

// Whether the process has ended, waiting up to a second. An orphan's zombie counts: who reaps it
// is the system's business.
bool ended(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
      return true;
    const auto close = line.rfind(')');
    if (close != std::string::npos && line.compare(close, 3, ") Z") == 0)
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t read_pid(const fs::path& file) {
  for (int i = 0; i < 200 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(10ms);
  return static_cast<pid_t>(std::stol(testing::read_file(file)));
}

TEST(Run, EndsAProgramAndWhatItStartedAtTheLimit) {
  testing::TempHome home;
  const fs::path pid = home.home() / "pid";
  const auto started = std::chrono::steady_clock::now();
  Result<Ran> ran = run(shell("sleep 30 & echo $! > '" + pid.string() + "'; wait"), 300ms, never());
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "It took too long to answer.");
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1s);
  EXPECT_TRUE(ended(read_pid(pid)));
}

TEST(Run, ACancelEndsItWithinAPoll) {
  Flag cancel{false};
  std::chrono::steady_clock::time_point asked;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    asked = std::chrono::steady_clock::now();
    cancel = true;
  });
  Result<Ran> ran = run(shell("sleep 30"), 60s, cancel);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "Cancelled.");
  EXPECT_LT(ended - asked, kPoll + 100ms);
}

TEST(Run, DoesNotWaitForWhatTheProgramLeftHoldingItsOutput) {
  testing::TempHome home;
  const fs::path pid = home.home() / "pid";
  const auto started = std::chrono::steady_clock::now();
  Result<Ran> ran =
      run(shell("sleep 30 & echo $! > '" + pid.string() + "'; echo done"), 20s, never());
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(ran->text, "done\n");
  EXPECT_TRUE(ran->success);
  EXPECT_TRUE(ended(read_pid(pid)));
}

TEST(Run, StartsInTheHomeFolderWithTheMergedPath) {
  testing::TempHome home;
  Result<Ran> ran = run(shell("pwd; echo \"$PATH\""), 5s, never());
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->text, fs::canonical(home.home()).string() + "\n" + environment::PATH() + "\n");
}

class Config : public testing::TempHomeTest {};

TEST_F(Config, ReadsAMissingFileAsNullAndRefusesWhatItCannotRead) {
  const fs::path file = temp.home() / "mcp.json";
  Result<json::Dynamic> missing = read_config(file);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());

  testing::write_file(file, "{\"mcpServers\": ");
  EXPECT_EQ(read_config(file).error().text(),
            "Couldn’t read " + file.string() + ". Fix it, then try again.");

  fs::remove(file);
  fs::create_directories(file);
  EXPECT_EQ(read_config(file).error().text(),
            "Couldn’t read " + file.string() + ": Is a directory");
}

TEST_F(Config, WritesPrettyInOrderAndKeepsTheFilesMode) {
  const fs::path file = temp.home() / "a" / "b" / "mcp.json";
  const json::Dynamic value = json::Dynamic::parse(R"({"z": 1, "a": {"y": [1, 2], "b": "é"}})");
  ASSERT_TRUE(write_json(file, value));
  EXPECT_EQ(testing::read_file(file),
            "{\n  \"z\": 1,\n  \"a\": {\n    \"y\": [\n      1,\n      2\n    ],\n"
            "    \"b\": \"é\"\n  }\n}\n");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  // Bits the process's mask would take off are kept as well.
  ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
  ASSERT_TRUE(write_json(file, json::Dynamic::object()));
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  EXPECT_EQ(testing::read_file(file), "{}\n");

  EXPECT_EQ(write_json("mcp.json", value).error().text(), "Couldn’t save mcp.json: no folder");
  testing::write_file(temp.home() / "plain", "");
  const fs::path blocked = temp.home() / "plain" / "mcp.json";
  Result<> refused = write_json(blocked, value);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Couldn’t save " + blocked.string() + ": "));
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
            1);  // no temporary file left
}

TEST(GrokFile, EditsOnlyTheServer) {
  const Connector docs{"docs", "https://docs.example/mcp"};
  Result<json::Dynamic> fresh = with_server(json::Dynamic(), docs);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->dump(), R"({"mcpServers":{"docs":{"url":"https://docs.example/mcp"}}})");

  const json::Dynamic other = json::Dynamic::parse(
      R"({"theme": "dark", "mcpServers": {"a": {"command": "x"}, "docs": {"url": "old"},
          "c": {"url": "https://c"}}, "z": true})");
  Result<json::Dynamic> replaced = with_server(other, docs);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(
      replaced->dump(),
      R"({"theme":"dark","mcpServers":{"a":{"command":"x"},"docs":{"url":"https://docs.example/mcp"},"c":{"url":"https://c"}},"z":true})");
  Result<json::Dynamic> appended = with_server(json::Dynamic::parse(R"({"theme": 1})"), docs);
  ASSERT_TRUE(appended);
  EXPECT_EQ(appended->dump(),
            R"({"theme":1,"mcpServers":{"docs":{"url":"https://docs.example/mcp"}}})");

  for (const char* wrong : {"[1]", R"({"mcpServers": []})", "\"text\""}) {
    Result<json::Dynamic> refused = with_server(json::Dynamic::parse(wrong), docs);
    ASSERT_FALSE(refused) << wrong;
    EXPECT_EQ(refused.error().text(),
              "Grok Build’s MCP settings in ~/.cursor/mcp.json aren’t in the expected shape.");
  }

  const json::Dynamic three = json::Dynamic::parse(
      R"({"x": 1, "mcpServers": {"a": {"url": "1"}, "b": {"url": "2"}, "c": {"url": "3"}}})");
  struct Case {
    const char* name;
    const char* servers;
  };
  const Case cases[] = {
      {"a", R"({"c":{"url":"3"},"b":{"url":"2"}})"},  // the last takes the first's place
      {"b", R"({"a":{"url":"1"},"c":{"url":"3"}})"},
      {"c", R"({"a":{"url":"1"},"b":{"url":"2"}})"},
      {"d", R"({"a":{"url":"1"},"b":{"url":"2"},"c":{"url":"3"}})"},
  };
  for (const Case& c : cases) {
    const json::Dynamic left = without_server(three, c.name);
    EXPECT_EQ(left["mcpServers"].dump(), c.servers) << c.name;
    EXPECT_EQ(left.begin().key(), "x");
  }
  EXPECT_EQ(without_server(json::Dynamic::parse("[1]"), "a").dump(), "[1]");
}

}  // namespace
}  // namespace quorvel::connectors
