/*
 * Covers the life of an Item: built from an agent's JSON, merged into a list, labelled for
 * display, and read from and written to its stored form. Most tests are tables whose rows print
 * their input or expected text when they fail. The label tests change the process-wide time zone,
 * and one the locale, so they sit in a fixture that puts these back. Items are often written as
 * positional initializers in the order id, kind, text, status, description, timestamp,
 * completed_at, images, so a change to the field order touches nearly every test.
 */
#include "agent_records/item.h"

#include <clocale>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quorvel::agent {
namespace {

using json::Dynamic;

// Gives an empty optional when the JSON is not an acceptable item. Tests that apply -> to the
// result directly rely on their input being accepted.
std::optional<Item> remote(const char* text) {
  return Item::from_remote(Dynamic::parse(text));
}

TEST(Item, FromRemoteBuildsTextByKind) {
  struct Case {
    const char* remote;
    std::optional<std::string> text;
  };
  // A missing or mistyped text leaves the item with an empty text, but a missing type, a
  // non-string id or content that is no array rejects it. In fileChange each change is path,
  // newline, diff, and changes are joined by a newline: "a.c\n+x", then "\n" for the empty one,
  // gives "a.c\n+x\n\n". An empty web query is kept as it is; only an absent one gets the stock
  // text.
  const std::vector<Case> cases = {
      {R"({"type": "agentMessage", "id": "a", "text": "hi"})", "hi"},
      {R"({"type": "plan", "id": "a", "text": 5})", ""},
      {R"({"type": "reasoning", "id": "a", "summary": ["one", 2, "two"]})", "one\ntwo"},
      {R"({"type": "webSearch", "id": "a", "query": ""})", ""},
      {R"({"type": "webSearch", "id": "a"})", "Searching the web"},
      {R"({"type": "fileChange", "id": "a", "changes": [{"path": "a.c", "diff": "+x"}, {}]})",
       "a.c\n+x\n\n"},
      {R"({"type": "userMessage", "id": "a", "content": [{"type": "text", "text": "one"},
          {"type": "localImage", "path": "/i.png"}, {"text": "two"}]})",
       "one\ntwo"},
      {R"({"type": "mcpToolCall", "id": "a", "server": "s", "tool": "t",
          "error": {"message": "boom"}})",
       "s / t\nboom"},
      {R"({"type": "mcpToolCall", "id": "a", "error": null})", " / "},
      {R"({"type": "commandExecution", "id": "a", "command": "ls", "aggregatedOutput": "x"})",
       "ls\nx"},
      {R"({"type": "userMessage", "id": "a", "content": "text"})", std::nullopt},
      {R"({"type": "agentMessage", "id": 5, "text": "hi"})", std::nullopt},
      {R"({"type": "questionAnswer", "id": "a"})", std::nullopt},
      {R"({"id": "a", "text": "hi"})", std::nullopt},
      {R"(["agentMessage"])", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto item = remote(c.remote);
    // Stops the test on a mismatch, so the expected text below is read only when there is one.
    ASSERT_EQ(item.has_value(), c.text.has_value()) << c.remote;
    if (item) {
      EXPECT_EQ(item->text, *c.text) << c.remote;
    }
  }
}

TEST(Item, FromRemoteTakesIdsStatusTimesAndImages) {
  // The offset is taken off and the microseconds are cut: 16:05:00.123456+01:00 is 15:05:00.123
  // UTC, or 1709823900123. completedAt is already in milliseconds and passes unchanged. Only
  // localImage entries with a string path become images, which leaves /a.png and /c.png.
  const auto item = remote(R"({"type": "userMessage", "id": "u1", "status": "completed",
      "timestamp": "2024-03-07T16:05:00.123456+01:00", "completedAt": 1709823901000,
      "content": [{"type": "localImage", "path": "/a.png"}, {"type": "image", "path": "/b.png"},
                  {"type": "localImage", "path": 3}, {"type": "localImage", "path": "/c.png"}]})");
  ASSERT_TRUE(item);
  EXPECT_EQ(*item, (Item{"u1",
                         "userMessage",
                         "",
                         "completed",
                         "",
                         1709823900123,
                         1709823901000,
                         {"/a.png", "/c.png"}}));
  // A status that is not a string reads as empty and does not reject the item.
  EXPECT_EQ(remote(R"({"type": "plan", "id": "p", "status": 1})")->status, "");
}

TEST(Item, CommandDescriptions) {
  struct Case {
    const char* members;
    const char* description;
  };
  // The sources are tried in order: description, title, then commandActions; one that is blank
  // after trimming gives way to the next. Runs of whitespace shrink to one space. The two equal
  // reads of a.c in a row show up once, and a read with an empty name falls back to its path.
  const std::vector<Case> cases = {
      {R"("description": "  Build   the\tproject ")", "Build the project"},
      {R"("description": "   ", "title": "Listing")", "Listing"},
      {R"("description": " ", "commandActions": [{"type": "read", "name": "a.c"},
          {"type": "read", "name": "a.c"}, {"type": "read", "name": "", "path": "b.c"}])",
       "Read a.c · Read b.c"},
      {R"("commandActions": [{"type": "read", "name": ""}, {}])", "Read file · Run command"},
      {R"("commandActions": [{"type": "search", "query": "x"}, {"type": "search"},
          {"type": "listFiles", "path": "src"}, {"type": "listFiles", "path": ""},
          {"type": "other", "command": "make"}])",
       "Search for x · Search files · List files in src · List project files · Run make"},
      {R"("commandActions": "none")", ""},
      {R"("title": 5)", ""},
  };
  for (const auto& c : cases) {
    // Each row supplies only the members that vary; they are pasted after a fixed type and id to
    // form one object.
    const std::string text =
        std::string(R"({"type": "commandExecution", "id": "c", )") + c.members + "}";
    EXPECT_EQ(remote(text.c_str())->description, c.description) << c.members;
  }
  // Other kinds never carry a description.
  EXPECT_EQ(remote(R"({"type": "plan", "id": "p", "description": "x"})")->description, "");
}

TEST(Item, ShortDescriptionAndCommandLabel) {
  const std::string hundred(100, 'a');
  // The limit is 100 characters: exactly 100 pass untouched, while the 101st is replaced by an
  // ellipsis, so a shortened text is 101 characters long.
  EXPECT_EQ(short_description(hundred), hundred);
  EXPECT_EQ(short_description(hundred + "b"), hundred + "…");
  std::string accents;
  // At two bytes each, 99 accented letters are 198 bytes, so a limit in bytes would cut far too
  // early.
  for (int i = 0; i < 99; ++i)
    accents += "é";
  // Characters are counted, not bytes; the space kept as the 100th is followed by the ellipsis.
  EXPECT_EQ(short_description(accents + " x"), accents + " …");
  // No-break and ideographic spaces count as whitespace too, not only the ASCII ones.
  EXPECT_EQ(short_description(" a\t\n\u00a0b\u3000c  "), "a b c");

  // Without a description the label takes the first line of the text, and the carriage return
  // before the newline must not end up in it.
  Item item{"c", "commandExecution", "make all\r\noutput", "", "", {}, {}, {}};
  EXPECT_EQ(item.command_label(), "Run make all");
  item.text.clear();
  EXPECT_EQ(item.command_label(), "Run command");
  item.description = "Build  it";
  // A description stands alone, without "Run " in front, and its double space is collapsed.
  EXPECT_EQ(item.command_label(), "Build it");
}

// Sets TZ (and optionally a locale) for one test, restoring both afterwards.
class LocalTime : public ::testing::Test {
 protected:
  // An unset TZ leaves saved_tz_ empty, which TearDown tells apart from a TZ set to an empty
  // string. The value is copied because later setenv calls may invalidate the pointer.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ"))
      saved_tz_ = tz;
  }
  void TearDown() override {
    if (saved_tz_)
      ::setenv("TZ", saved_tz_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    // "C" is the locale a C program starts in, so later tests see the default again.
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  // Without tzset the C library may go on using the zone it loaded before.
  static void zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

// Turns a missing label into "none", so that the tables can hold plain strings and still tell it
// from an empty label.
std::string label(const char* kind, const char* status, std::optional<std::int64_t> timestamp,
                  std::optional<std::int64_t> completed_at) {
  Item item{"i", kind, "", status, "", timestamp, completed_at, {}};
  return item.time_label().value_or("none");
}

// 2024-03-07 20:05 UTC.
constexpr std::int64_t kEvening = 1709841900000;

TEST_F(LocalTime, TimeLabelsInTwoZones) {
  struct Case {
    const char* kind;
    const char* status;
    std::optional<std::int64_t> timestamp;
    std::optional<std::int64_t> completed_at;
    const char* utc;
    const char* india;
  };
  // Each moment is printed in both zones: 20:05 UTC is 1:35 AM on the next day at +5:30, so the
  // date has to be taken from local time as well. When both times are present the completion wins:
  // the agentMessage started an hour earlier shows 8:05 PM. The value -1 is one millisecond before
  // 1970 and must round down to 31 Dec, 11:59 PM, not up to midnight.
  const std::vector<Case> cases = {
      {"userMessage",
       "sending",
       kEvening,
       {},
       "Sending · 7 Mar · 8:05 PM",
       "Sending · 8 Mar · 1:35 AM"},
      {"userMessage",
       "queued",
       kEvening,
       {},
       "Sent · Waiting for agent · 7 Mar · 8:05 PM",
       "Sent · Waiting for agent · 8 Mar · 1:35 AM"},
      {"userMessage",
       "unconfirmed",
       kEvening,
       {},
       "Asked · 7 Mar · 8:05 PM",
       "Asked · 8 Mar · 1:35 AM"},
      {"questionAnswer",
       "completed",
       {},
       kEvening,
       "Answered · 7 Mar · 8:05 PM",
       "Answered · 8 Mar · 1:35 AM"},
      {"agentMessage", "", kEvening - 3600000, kEvening, "Completed · 7 Mar · 8:05 PM",
       "Completed · 8 Mar · 1:35 AM"},
      {"agentMessage",
       "",
       kEvening - 8 * 3600000 - 5 * 60000,
       {},
       "7 Mar · 12:00 PM",
       "7 Mar · 5:30 PM"},
      {"agentMessage", "", -1, {}, "31 Dec · 11:59 PM", "1 Jan · 5:29 AM"},
      {"agentMessage", "", {}, {}, "none", "none"},
  };
  zone("UTC0");
  for (const auto& c : cases)
    EXPECT_EQ(label(c.kind, c.status, c.timestamp, c.completed_at), c.utc) << c.utc;
  // POSIX zone strings count west of Greenwich as positive, so "IST-5:30" lies five and a half
  // hours ahead of UTC.
  zone("IST-5:30");
  for (const auto& c : cases)
    EXPECT_EQ(label(c.kind, c.status, c.timestamp, c.completed_at), c.india) << c.india;
  // A moment some 292 million years ahead gives no label.
  EXPECT_EQ(label("plan", "", INT64_MAX, {}), "none");
}

TEST_F(LocalTime, TimeLabelsStayEnglishUnderAGermanLocale) {
  // Compile the German locale into a private folder: the machine need not have it installed.
  quorvel::testing::TempHome temp;
  const auto folder = temp.home() / "locales";
  std::filesystem::create_directories(folder);
  const std::string command =
      "localedef -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
  // Where the locale cannot be built the test is skipped, not failed.
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  ::setenv("LOCPATH", folder.c_str(), 1);
  // LOCPATH has to be set before this call, since setlocale looks the locale up there.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  zone("UTC0");
  // The locale is in force: the C library now names March in German.
  std::tm march{};
  // tm_mon counts from zero, so 2 is March.
  march.tm_mon = 2;
  char month[16];
  std::strftime(month, sizeof month, "%b", &march);
  // Guards the check below: if the locale were not active, an English label would prove nothing.
  EXPECT_EQ(std::string(month), "Mär");
  EXPECT_EQ(label("agentMessage", "", kEvening, {}), "7 Mar · 8:05 PM");
}

TEST(Item, Timestamps) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> millis;
  };
  // Numbers must be whole and fit 64 bits: one past INT64_MAX is refused, and so is
  // 1700000000000.0 despite its whole value. Strings need a full date, a time and a zone with a
  // colon, though a lower-case t or z or a space as separator will do. Digits past milliseconds
  // are cut toward the past, so .9999 gives 999 and 23:59:59.9995 before 1970 gives -1. An offset
  // of -00:30 adds half an hour: 15:05 becomes 15:35 UTC, 1709825700000.
  const std::vector<Case> cases = {
      {"-5", -5},
      {"1700000000000", 1700000000000},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"12.5", std::nullopt},
      {"1700000000000.0", std::nullopt},
      {R"("2024-03-07T16:05:00+01:00")", 1709823900000},
      {R"("2024-03-07T15:05:00.9999Z")", 1709823900999},
      {R"("2024-03-07t15:05:00z")", 1709823900000},
      {R"("2024-03-07 15:05:00-00:30")", 1709825700000},
      {R"("1969-12-31T23:59:59.9995Z")", -1},
      {R"("2024-02-29T00:00:00Z")", 1709164800000},
      {R"("2023-02-29T00:00:00Z")", std::nullopt},
      {R"("2024-03-07T15:05:00")", std::nullopt},
      {R"("2024-03-07T24:00:00Z")", std::nullopt},
      {R"("2024-03-07T15:05:00.Z")", std::nullopt},
      {R"("2024-03-07T15:05:00+0100")", std::nullopt},
      {R"("2024-3-07T15:05:00Z")", std::nullopt},
      {R"("2024-03-07T15:05:00Z ")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(timestamp(Dynamic::parse(c.value)), c.millis) << c.value;
}

TEST(Item, UpsertAndCompleteTurn) {
  std::vector<Item> items;
  // The second call has the same id, so it updates the item in place: text and status are replaced
  // and completed_at is filled in, while its empty description, timestamp and images leave the old
  // ones standing. The third id is new and is appended.
  upsert(items, {"c", "commandExecution", "ls", "inProgress", "List", 10, {}, {"/a.png"}});
  upsert(items, {"c", "commandExecution", "ls\nout", "completed", "", {}, 20, {}});
  upsert(items, {"d", "agentMessage", "done", "", "", 30, {}, {}});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0],
            (Item{"c", "commandExecution", "ls\nout", "completed", "List", 10, 20, {"/a.png"}}));

  std::vector<Item> turn = {{"u", "userMessage", "", "", "", 1, {}, {}},
                            {"a", "agentMessage", "", "", "", 2, {}, {}},
                            {"c", "commandExecution", "", "", "", 3, {}, {}}};
  // Only the agentMessage after the last userMessage is stamped; the command stays without a
  // completion time although it comes last.
  complete_turn(turn, 99);
  EXPECT_EQ(turn[1].completed_at, 99);
  EXPECT_EQ(turn[2].completed_at, std::nullopt);
  // With no time given, the message's own timestamp, 2, is used, and it overwrites the 99 set
  // before.
  complete_turn(turn, std::nullopt);
  EXPECT_EQ(turn[1].completed_at, 2);

  // A new userMessage opens a turn that has no agentMessage yet. The older answer belongs to the
  // turn before it and must not be stamped again.
  turn.push_back({"u2", "userMessage", "", "", "", 4, {}, {}});
  const auto before = turn;
  complete_turn(turn, 100);
  EXPECT_EQ(turn, before);
  std::vector<Item> empty;
  complete_turn(empty, 1);
  EXPECT_TRUE(empty.empty());
}

TEST(Item, BackgroundRunning) {
  // Both the kind and the status have to match exactly: a running commandExecution does not count,
  // nor does "Running" with a capital.
  EXPECT_TRUE((Item{"", "backgroundShell", "", "running", "", {}, {}, {}}.background_running()));
  EXPECT_TRUE((Item{"", "backgroundTask", "", "running", "", {}, {}, {}}.background_running()));
  EXPECT_FALSE((Item{"", "backgroundTask", "", "completed", "", {}, {}, {}}.background_running()));
  EXPECT_FALSE((Item{"", "commandExecution", "", "running", "", {}, {}, {}}.background_running()));
  EXPECT_FALSE((Item{"", "backgroundShell", "", "Running", "", {}, {}, {}}.background_running()));
}

TEST(Item, ReaderAndValueForm) {
  // Unknown members are skipped, null is allowed for a time, and description, times and images may
  // be absent.
  auto minimal = json::parse_as<Item>(R"({"id": "i", "kind": "k", "text": "t", "status": "s",
      "other": {"x": [1]}, "timestamp": null})");
  ASSERT_TRUE(minimal) << minimal.error().text();
  EXPECT_EQ(*minimal, (Item{"i", "k", "t", "s", "", {}, {}, {}}));
  // An array is read by position in field order, and the last four elements may be left out.
  auto positional = json::parse_as<Item>(R"(["i", "k", "t", "s", "d", -5, null, ["/a"]])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(*positional, (Item{"i", "k", "t", "s", "d", -5, {}, {"/a"}}));
  EXPECT_EQ(*json::from_dynamic<Item>(Dynamic::parse(R"(["i", "k", "t", "s"])")),
            (Item{"i", "k", "t", "s", "", {}, {}, {}}));

  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count from 1 and point at the start of the offending token: the second "id" key begins
  // at column 54 and the ninth array element at 42. Something missing is reported at the closing
  // bracket instead, such as column 26 in the first row, where id is named before the equally
  // absent status. Null is fine for a time but not for description.
  const std::vector<Case> errors = {
      {R"({"kind": "k", "text": "t"})", "missing field `id` at line 1 column 26"},
      {R"({"id": "i", "kind": "k", "text": "t", "status": "s", "id": "j"})",
       "duplicate field `id` at line 1 column 54"},
      {R"({"id": "i", "kind": "k", "text": "t", "status": "s", "description": null})",
       "invalid type: null, expected a string at line 1 column 69"},
      {R"({"id": "i", "kind": "k", "text": "t", "status": "s", "timestamp": 1700000000000.0})",
       "invalid type: floating point `1700000000000.0`, expected i64 at line 1 column 67"},
      {R"({"id": "i", "kind": "k", "text": "t", "status": "s", "completed_at": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 70"},
      {R"({"id": "i", "kind": "k", "text": "t", "status": "s", "images": [1]})",
       "invalid type: integer `1`, expected path string at line 1 column 65"},
      {R"(["i", "k", "t"])",
       "invalid length 3, expected struct Item with 8 elements at line 1 "
       "column 15"},
      {R"(["i", "k", "t", "s", "", null, null, [], 0])",
       "invalid length 9, expected fewer elements in array at line 1 column 42"},
      {R"("i")", "invalid type: string \"i\", expected struct Item at line 1 column 1"},
  };
  for (const auto& c : errors)
    EXPECT_EQ(json::parse_as<Item>(c.text).error().text(), c.error) << c.text;
  // A Dynamic value has no text position, so the same fault is reported without line and column.
  EXPECT_EQ(
      json::from_dynamic<Item>(Dynamic::parse(R"(["i", "k", "t", "s", "", null, null, [], 0])"))
          .error()
          .text(),
      "invalid length 9, expected fewer elements in array");

  const auto value = json::to_dynamic(Item{"i", "k", "t", "s", "", -5, {}, {}});
  ASSERT_TRUE(value);
  // The written form holds all eight fields in order, with null for an absent time and [] for no
  // images, so nothing is left for a reader to default.
  EXPECT_EQ(value->dump(), R"({"id":"i","kind":"k","text":"t","status":"s","description":"",)"
                           R"("timestamp":-5,"completed_at":null,"images":[]})");
  // The byte 0xff cannot occur in UTF-8. Such a path makes the conversion fail, as JSON text could
  // not carry it unchanged.
  auto bad = json::to_dynamic(Item{"i", "k", "t", "s", "", {}, {}, {std::string("/\xff.png")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quorvel::agent
