/*
 * Tests looking up a selected piece of text, both as a word in a dictionary and as a symbol in a
 * project. The selection is first cleaned and checked; only then is a dictionary or the external
 * search program asked, and the raw reply is cut down to a short definition or a list of places.
 * Opening a panel joins the two: it holds the definition at once and counts as searching until the
 * places are handed over. A fake dictionary and a fake search program make most results
 * independent of the machine.
 */
#include "lookup/lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "base/stop.h"
#include "environment/environment.h"
#include "lookup/mivok.h"
#include "support/temp_home.h"

namespace quorvel::lookup {
namespace {

TEST(Identifier, Selections) {
  struct Row {
    std::string_view selection;
    std::optional<std::string> expected;
  };
  // Only the last part after :: or a dot counts, so std::collections::HashMap gives HashMap.
  // Single letters, a leading underscore, non-ASCII letters and an empty last part are refused.
  const Row rows[] = {
      {"  std::collections::HashMap \n", "HashMap"},
      {"self.value", "value"},
      {"Vec2", "Vec2"},
      {"x1", "x1"},
      {"a", std::nullopt},
      {"x", std::nullopt},
      {"_private", std::nullopt},
      {"foo-bar", std::nullopt},
      {"Foo()", std::nullopt},
      {"two words", std::nullopt},
      {"std::", std::nullopt},
      {"a.", std::nullopt},
      {"\u00e9t\u00e9", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(identifier(row.selection), row.expected) << row.selection;
  // The longest accepted name has 80 characters: one letter and 79 more. One further character
  // refuses it rather than shortening it.
  std::string eighty = "a" + std::string(79, 'b'), eighty_one = eighty + "b";
  EXPECT_EQ(identifier(eighty), eighty);
  EXPECT_FALSE(identifier(eighty_one));
}

class FakeDictionary final : public Dictionary {
 public:
  // The transparent comparison std::less<> lets find take a string_view without building a string
  // first.
  std::map<std::string, std::string, std::less<>> entries;
  // Keeps each word that reaches the dictionary, so a test can tell a selection that was turned
  // away earlier from a word that has no entry.
  std::vector<std::string> asked;
  std::optional<std::string> definition(std::string_view word) override {
    asked.emplace_back(word);
    auto it = entries.find(word);
    return it == entries.end() ? std::nullopt : std::optional(it->second);
  }
};

TEST(Define, CleansAndCuts) {
  FakeDictionary dictionary;
  dictionary.entries["tag"] = "  <b>tag</b><i>noun</i>\n\n a   label\tattached ";
  dictionary.entries["long"] = std::string(500, 'y');
  dictionary.entries["empty"] = "<p> </p>";
  // Tags become gaps and runs of whitespace become one space; simply deleting the tags would give
  // "tagnoun". The selection is trimmed too, or " tag " would not match its entry.
  EXPECT_EQ(define(" tag ", dictionary), "tag noun a label attached");
  EXPECT_EQ(define("long", dictionary), std::string(320, 'y') + "…");
  // Once its tags and blanks are removed nothing is left, which counts as no definition.
  EXPECT_FALSE(define("empty", dictionary));
  EXPECT_FALSE(define("missing", dictionary));
  // Phrases and overlong selections are never asked.
  dictionary.asked.clear();
  EXPECT_FALSE(define("two words", dictionary));
  EXPECT_FALSE(define(std::string(81, 'z'), dictionary));
  EXPECT_TRUE(dictionary.asked.empty());
}

TEST(Define, WordNetOverview) {
  std::string_view output =
      "\nOverview of noun dog\n\nThe noun dog has 2 senses (first 1 from tagged texts)\n"
      "\n1. (42) dog, domestic dog -- (a member of the genus Canis; \"the dog barked\")\n"
      "2. frump, dog -- (a dull unattractive girl)\n\nOverview of verb dog\n\n"
      "The verb dog has 1 sense\n\n1. chase, dog -- (go after with the intent to catch)\n";
  // Only the text in brackets after the double dash survives. The use count (42) and the synonyms
  // go, and numbering starts again with each part of speech.
  EXPECT_EQ(parse_overview(output),
            "noun: 1. a member of the genus Canis; \"the dog barked\" 2. a dull unattractive "
            "girl verb: 1. go after with the intent to catch");
  EXPECT_FALSE(parse_overview(""));
}

TEST(Define, WordNetOnThisMachine) {
  auto wordnet = WordNet::find();
  if (!wordnet)
    GTEST_SKIP() << "wn is not installed";
  auto text = define("dog", *wordnet);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("noun: 1. a member of the genus Canis")) << *text;
  EXPECT_FALSE(define("zzzqqxj", *wordnet));
  // Asked of WordNet directly, so the refusal can't come from define. A leading dash would make wn
  // read the word as an option.
  EXPECT_FALSE(wordnet->definition("-over"));
}

TEST(Places, Reply) {
  std::string reply = R"({"groups": [
      {"symbol": {"name": "HashMapExt", "path": "x.rs"}, "hits": [{"line": 3}]},
      {"path": "src/main.c", "symbol": {"name": "HashMap"}, "hits": [{"line": 7}]},
      {"symbol": {"name": "HashMap", "path": "/abs/map.rs", "span": "L42-L50"}},
      {"symbol": {"name": "HashMap", "path": "b.rs", "span": "L"}},
      {"symbol": {"name": "HashMap", "path": "c.rs"}, "hits": [{"line": -4}]},
      {"symbol": {"name": "HashMap", "path": ""}},
      {"path": 5, "symbol": {"name": "HashMap", "path": "d.rs", "span": "L99999999999"}},
      {"symbol": {"name": "HashMap", "path": "e.rs"}},
      {"symbol": {"name": "HashMap", "path": "f.rs"}}]})";
  std::vector<Place> places = parse_places(reply, "/root", "HashMap");
  // HashMapExt is dropped for its name and one group for its empty path; e.rs and f.rs come after
  // the fifth place and are left out. A line comes from the hits or the span, and an unusable one,
  // such as -4 or L99999999999, becomes 1.
  ASSERT_EQ(places.size(), 5u);
  EXPECT_EQ(places[0], (Place{"/root/src/main.c", "src/main.c:7", 7}));
  EXPECT_EQ(places[1], (Place{"/abs/map.rs", "/abs/map.rs:42", 42}));
  EXPECT_EQ(places[2], (Place{"/root/b.rs", "b.rs:1", 1}));
  EXPECT_EQ(places[3], (Place{"/root/c.rs", "c.rs:1", 1}));
  // The group's own path is a number here, so the symbol's path is used instead.
  EXPECT_EQ(places[4], (Place{"/root/d.rs", "d.rs:1", 1}));
  EXPECT_TRUE(parse_places("not json", "/root", "HashMap").empty());
  EXPECT_TRUE(parse_places(R"({"groups": {}})", "/root", "HashMap").empty());
  EXPECT_TRUE(parse_places(R"({"groups": []} trailing)", "/root", "HashMap").empty());
}

class Mivok : public ::testing::Test {
 protected:
  // The fake program finds its log and reply files through environment variables. Clearing the
  // sleep as well keeps a value from outside from slowing the tests.
  void SetUp() override {
    auto found = environment::find_program("mivok", QUORVEL_FIXTURES);
    ASSERT_TRUE(found) << found.error().text();
    program = *found;
    root = home.home() / "project";
    std::filesystem::create_directories(root);
    log = home.home() / "mivok.log";
    reply = home.home() / "reply.json";
    ::setenv("FAKE_MIVOK_LOG", log.c_str(), 1);
    ::setenv("FAKE_MIVOK_REPLY", reply.c_str(), 1);
    ::unsetenv("FAKE_MIVOK_SLEEP");
  }
  // The environment belongs to the whole process, so variables left behind would reach later
  // tests.
  void TearDown() override {
    ::unsetenv("FAKE_MIVOK_LOG");
    ::unsetenv("FAKE_MIVOK_REPLY");
    ::unsetenv("FAKE_MIVOK_SLEEP");
  }
  testing::TempHome home;
  std::filesystem::path program, root, log, reply;
};

TEST_F(Mivok, RunsInTheProjectWithTheSymbolAsOneArgument) {
  testing::write_file(reply, R"({"groups": [{"path": "a.rs", "symbol": {"name": "Vec2"},
                                 "hits": [{"line": 12}]}]})");
  std::vector<Place> places = mivok_places(program, root, "Vec2");
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(places[0], (Place{root / "a.rs", "a.rs:12", 12}));
  // The log holds the working directory, then one argument per line. The symbol on a line of its
  // own shows that it was passed as a single argument.
  EXPECT_EQ(testing::read_file(log),
            root.string() + "\ngrep\n--fixed\n--json\n--no-refresh\nVec2\n" + root.string() + "\n");
}

TEST_F(Mivok, RefusesOptionsAndGivesUpAtTheLimit) {
  testing::write_file(reply, R"({"groups": []})");
  // The prepared reply has no groups, so an empty list alone proves little. The absent log file
  // shows that the program never ran, which is why this check comes before any call that starts
  // it.
  EXPECT_TRUE(mivok_places(program, root, "--help").empty());
  EXPECT_FALSE(std::filesystem::exists(log));  // never started
  ::setenv("FAKE_MIVOK_SLEEP", "5", 1);
  auto start = std::chrono::steady_clock::now();
  // The limit is 200 ms and the program sleeps for 5 s. A bound of 3 s leaves room for a slow
  // machine but still fails if the call waits for the program to finish.
  EXPECT_TRUE(mivok_places(program, root, "Vec2", std::chrono::milliseconds(200)).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(mivok_places(home.home() / "missing", root, "Vec2").empty());
}

TEST(Panel, OpensWithTheDefinitionAndSearchesForIdentifiers) {
  FakeDictionary dictionary;
  dictionary.entries["HashMap"] = "a map";
  Panel panel = open("HashMap", &dictionary);
  EXPECT_EQ(panel.definition, "a map");
  EXPECT_EQ(panel.identifier, "HashMap");
  EXPECT_TRUE(panel.searching);
  // Handing over the places ends the search; until then the panel already shows its definition.
  found(panel, {Place{"/r/a.rs", "a.rs:1", 1}});
  EXPECT_FALSE(panel.searching);
  EXPECT_EQ(panel.places.size(), 1u);
  // The dictionary may be null, which just leaves the definition empty. A phrase is no identifier,
  // so no search is due either.
  Panel phrase = open("two words", nullptr);
  EXPECT_FALSE(phrase.definition);
  EXPECT_FALSE(phrase.searching);
}

}  // namespace
}  // namespace quorvel::lookup
