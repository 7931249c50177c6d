/*
 * Pins the JSON form of the settings record and how it is loaded and saved on disk. The in-memory
 * tests send text through from_text and records through to_text, comparing exact error messages
 * and layouts. The disk tests run on the SettingsFile fixture and go through Preferences::load and
 * save in a temporary data folder. Within each of those, order matters: later checks read the file
 * or the set-aside copy that earlier calls left behind.
 */
#include "preferences/preferences.h"

#include <sys/stat.h>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::preferences {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Turns a failed conversion into "error: ..." text, so a comparison fails with the reason shown
// instead of dereferencing a result that holds no value.
std::string text_of(const Preferences& preferences) {
  auto text = to_text(preferences);
  return text ? *text : "error: " + text.error().text();
}

mode_t mode_of(const fs::path& path) {
  // Zeroed first because the result of stat is not checked: for a missing path the mode stays 0
  // and the comparison with 0700 or 0600 fails.
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit
  // also breaks an exact comparison.
  return info.st_mode & 07777;
}

// Finds copies by name prefix because the rest of the name is not fixed. The folder must exist,
// since directory_iterator throws otherwise, and the order of the result is unspecified.
std::vector<fs::path> set_aside_copies(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("settings.json.unreadable-"))
      out.push_back(entry.path());
  }
  return out;
}

class SettingsFile : public testing::TempHomeTest {};

// Compares the whole text, so changing a default, the field order, the indentation or the final
// newline means updating the golden file too.
TEST(Preferences, DefaultRecordIsWrittenExactlyAsTheGoldenFile) {
  EXPECT_EQ(text_of(Preferences{}), read_file(fs::path(QUORVEL_GOLDEN) / "default_settings.json"));
}

TEST(Preferences, MalformedFilesFailWhole) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Positions count from 1. A bad value is reported where it starts: in {"font_size": 300} the 3
  // is at column 15. A duplicate is reported at the second key, and a missing field at the closing
  // brace of its object, column 35 for the microphone without a name. Numbers of the right type
  // but out of range (300, -1, 65536) are invalid values, while 14.5 and "14" are invalid types.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {" \t\r\n", "EOF while parsing a value at line 2 column 1"},
      {R"({"theme": "Dark"})",
       "unknown variant `Dark`, expected one of `light`, `rosepine`, `kanagawa`, `dark`, `zed` "
       "at line 1 column 11"},
      {R"({"archive_done_after": "days"})",
       "unknown variant `days`, expected one of `off`, `day`, `three_days`, `week`, `month` at "
       "line 1 column 24"},
      {R"({"reading_width": "full"})",
       "unknown variant `full`, expected `Comfortable` or `Full` at line 1 column 19"},
      {R"({"font_size": 300})", "invalid value: integer `300`, expected u8 at line 1 column 15"},
      {R"({"font_size": -1})", "invalid value: integer `-1`, expected u8 at line 1 column 15"},
      {R"({"font_size": 14.5})",
       "invalid type: floating point `14.5`, expected u8 at line 1 column 15"},
      {R"({"font_size": "14"})", "invalid type: string \"14\", expected u8 at line 1 column 15"},
      {R"({"sidebar_width": 65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 19"},
      {R"({"sidebar": null})", "invalid type: null, expected a boolean at line 1 column 13"},
      {R"({"theme": "zed", "theme": "dark"})", "duplicate field `theme` at line 1 column 18"},
      {R"({"background": {"blur": 2, "blur": 1}})", "duplicate field `blur` at line 1 column 28"},
      {R"({"notifications": {"needs_you": "custom"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 33"},
      {R"({"meeting_microphone": {"uid": "x"}})", "missing field `name` at line 1 column 35"},
      {R"({"agent_defaults": {"Grok Build": {}}})",
       "unknown variant `Grok Build`, expected one of `Codex`, `Cursor`, `Claude`, `Antigravity` "
       "at line 1 column 21"},
      {R"({"connected_providers": ["codex"]})",
       "unknown variant `codex`, expected one of `Codex`, `Cursor`, `Claude`, `Antigravity` at "
       "line 1 column 26"},
      {R"({"connectors": [{"name": "x"}]})", "missing field `url` at line 1 column 29"},
      {R"({"onboarding_complete": true} x)", "trailing characters at line 1 column 31"},
      {"[]", "invalid type: sequence, expected struct Preferences at line 1 column 1"},
  };
  for (const Case& c : cases) {
    auto read = from_text(c.text);
    // Stops here on an unexpected success, because the next line needs an error to read.
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().text(), c.message) << c.text;
  }
}

TEST(Preferences, ReadingRules) {
  auto empty = from_text("{}");
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_EQ(*empty, Preferences{});

  // Foreign keys are skipped whatever they hold, and gone from the next save.
  auto dark = from_text(R"({"theme": "dark", "sidebarWidth": {"a": [1, 2]}})");
  ASSERT_TRUE(dark) << dark.error().text();
  Preferences expected;
  // The stored spelling and the enumerator differ: "dark" in the file is Dracula in code, so
  // renaming either must not disturb the other.
  expected.theme = theme::Theme::Dracula;
  EXPECT_EQ(*dark, expected);
  EXPECT_EQ(text_of(*dark).find("sidebarWidth"), std::string::npos);

  // Each nested object names only some of its fields, to show that the absent ones take their
  // defaults one by one. Repeated keys are accepted in skill_agents, which is a map, whereas a
  // repeated field of a record is an error.
  auto parts = from_text(R"({
    "background": {"enabled": true},
    "notifications": {"completed": {"custom": "/sounds/done.wav"}},
    "meeting_microphone": null,
    "agent_defaults": {"Claude": {}},
    "connected_providers": ["Antigravity", "Codex", "Antigravity"],
    "closed_meetings": ["/m/b", "/m/a", "/m/b"],
    "skill_agents": {"fw-build": {"provider": "Codex"}, "fw-build": {"model": "opus"}}
  })");
  ASSERT_TRUE(parts) << parts.error().text();
  // Only enabled was given; the other three values are the defaults for a missing field.
  EXPECT_EQ(parts->background, (Background{std::nullopt, true, 100, 0}));
  EXPECT_EQ(parts->notifications.needs_you, Sound::of(Sound::Kind::Ping));
  EXPECT_EQ(parts->notifications.completed, Sound::file("/sounds/done.wav"));
  EXPECT_FALSE(parts->meeting_microphone);
  // An empty object still creates the entry for Claude, filled with defaults, rather than being
  // dropped.
  EXPECT_EQ(parts->agent_defaults,
            (std::map<agent::Provider, AgentDefaults>{{agent::Provider::Claude, AgentDefaults{}}}));
  // Three array items become two, since the repeated Antigravity collapses in the set.
  EXPECT_EQ(parts->connected_providers,
            (std::set{agent::Provider::Codex, agent::Provider::Antigravity}));
  EXPECT_EQ(parts->closed_meetings, (std::set<fs::path>{"/m/a", "/m/b"}));
  // A repeated skill keeps the value read last, whole.
  EXPECT_EQ(parts->skill_agents,
            (std::map<std::string, SkillAgent>{{"fw-build", SkillAgent{{}, "opus", "", {}}}}));
}

TEST(Preferences, WrittenInTheirOwnOrders) {
  Preferences p;
  // Assigned in the reverse of the expected output. Codex must still come first, which rules out
  // both insertion order and alphabetical order.
  p.connected_providers = {agent::Provider::Antigravity, agent::Provider::Codex};
  p.agent_defaults[agent::Provider::Claude].model = "opus";
  p.agent_defaults[agent::Provider::Codex].permissions = agent::Permissions::FullAccess;
  // The two sounds cover both written forms: a custom file becomes an object with one key, a
  // built-in kind a plain string.
  p.notifications.needs_you = Sound::file("/s/ping.wav");
  p.notifications.completed = Sound::of(Sound::Kind::Off);
  p.meeting_microphone = MeetingMicrophone{"mic-1", "Desk"};
  p.connectors = {{"docs", "https://mcp.example/docs"}};
  const std::string text = text_of(p);
  // The raw strings hold real line breaks and two-space indentation, so reindenting them changes
  // what is searched for.
  EXPECT_NE(text.find(R"("connected_providers": [
    "Codex",
    "Antigravity"
  ],)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("notifications": {
    "needs_you": {
      "custom": "/s/ping.wav"
    },
    "completed": "off"
  },)"),
            std::string::npos)
      << text;
  // Ends at the opening of the Claude entry to fix its place after Codex. The Codex entry also
  // shows that fields left at their defaults are written out.
  EXPECT_NE(text.find(R"("agent_defaults": {
    "Codex": {
      "model": "",
      "effort": "",
      "permissions": "fullAccess",
      "fast": false
    },
    "Claude": {)"),
            std::string::npos)
      << text;
  // Reading the text back must give an equal record, so nothing set above may be lost on the way.
  auto back = from_text(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
}

TEST_F(SettingsFile, PreferencesLoadAndSave) {
  const fs::path folder = temp.quorvel_data();
  // A fatal check, so the test ends before any load or save if the folder is not the temporary
  // one.
  ASSERT_EQ(Preferences::folder(), folder);

  // No file: the defaults, and nothing is created.
  auto first = Preferences::load();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, Preferences{});
  EXPECT_FALSE(fs::exists(folder));

  Preferences p;
  p.theme = theme::Theme::Light;
  ASSERT_TRUE(p.save());
  // save creates the missing folder as well as the file, and both are open to their owner only.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "settings.json"), 0600u);
  auto again = Preferences::load();
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->theme, theme::Theme::Light);

  // A path that is not UTF-8 fails the save and leaves the file as it was.
  const std::string before = read_file(folder / "settings.json");
  // The byte 0xFF never occurs in valid UTF-8, so this path cannot be put into the JSON text.
  p.artifacts = fs::path("/art/\xff");
  auto refused = p.save();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(folder / "settings.json"), before);
}

TEST_F(SettingsFile, UnreadableSettingsAreSetAsideBeforeAnySave) {
  const fs::path file = temp.quorvel_data() / "settings.json";
  // The font size is valid on its own, but the repeated theme makes the whole record fail, so only
  // the kept bytes still hold it.
  const std::string bad = R"({"theme": "zed", "theme": "light", "font_size": 18})";
  write_file(file, bad);

  // A reader that never saves leaves the file alone.
  auto left = Preferences::load(Preferences::Unreadable::Leave);
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().text(), "duplicate field `theme` at line 1 column 18");
  EXPECT_EQ(read_file(file), bad);

  // Must follow the Leave call: load without an argument sets the file aside, after which there
  // would be nothing left to prove about leaving it.
  auto refused = Preferences::load();
  ASSERT_FALSE(refused);
  const auto copies = set_aside_copies(temp.quorvel_data());
  // Fatal because copies[0] is used below.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), bad);
  EXPECT_EQ(refused.error().text(),
            "duplicate field `theme` at line 1 column 18 (the unreadable file was kept as " +
                copies[0].string() + ")");

  // The application goes on with the defaults; saving them loses nothing.
  ASSERT_TRUE(Preferences{}.save());
  EXPECT_EQ(read_file(copies[0]), bad);
  EXPECT_TRUE(Preferences::load());
}

}  // namespace
}  // namespace quorvel::preferences
