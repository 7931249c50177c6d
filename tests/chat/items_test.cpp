/*
 * Checks how a list of items reports the first place changed since a version its reader has seen.
 * A reader keeps version() and later passes it to changed_since(); an answer equal to the size
 * means no item still in the list needs another look. The last test runs an ItemCache over the
 * same list, where take_changed() answers in the same terms.
 */
#include "chat/items.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "chat/signature.h"

namespace quorvel::chat {
namespace {

agent::Item item(std::string id, std::string text = "text") {
  agent::Item made;
  made.id = std::move(id);
  made.kind = "agentMessage";
  made.text = std::move(text);
  return made;
}

Items five() {
  Items items;
  for (const char* id : {"a", "b", "c", "d", "e"})
    items.push_back(item(id));
  return items;
}

TEST(Items, EveryWayToChangeThemMarksTheFirstPlaceItCanReach) {
  const struct {
    const char* what;
    std::function<void(Items&)> change;
    // Lowest index the reader has to look at again. The list from five() has five items, so 5
    // stands for no change or for an item added at the end.
    std::size_t from;
  } cases[] = {
      {"read only", [](Items& items) { (void)std::as_const(items)[1].text.size(); }, 5},
      {"found by id", [](Items& items) { (void)items.find("d"); }, 5},
      {"one item through its reference", [](Items& items) { items[3].text += "more"; }, 3},
      {"the last one", [](Items& items) { items.back().status = "completed"; }, 4},
      {"appended", [](Items& items) { items.push_back(item("f")); }, 5},
      {"removed", [](Items& items) { items.pop_back(); }, 4},
      {"inserted in front", [](Items& items) { items.insert(items.cbegin(), item("z")); }, 0},
      {"erased in the middle", [](Items& items) { items.erase(items.cbegin() + 2); }, 2},
      {"iterated for writing", [](Items& items) { (void)items.begin(); }, 0},
      {"edited whole", [](Items& items) { (void)items.edit(); }, 0},
      {"replaced", [](Items& items) { items = {item("x")}; }, 0},
      {"two places, the lower counts",
       [](Items& items) {
         // The places are touched in the order 4, 1, 4, so neither the first nor the last change
         // gives the answer.
         items[4].text += "x";
         items[1].text += "y";
         items[4].text += "z";
       },
       1},
  };
  for (const auto& test : cases) {
    Items items = five();
    const std::uint64_t seen = items.version();
    test.change(items);
    // Removing the last of five items gives 4, which is also the new size.
    EXPECT_EQ(items.changed_since(seen), std::min(test.from, items.size())) << test.what;
    EXPECT_EQ(items.changed_since(items.version()), items.size()) << test.what;
  }
}

TEST(Items, ACopyOrALongHistoryIsNewToEveryReader) {
  Items items = five();
  const std::uint64_t seen = items.version();
  // More changes than are remembered one by one.
  for (int i = 0; i < 200; ++i)
    items[i % 2 == 0 ? 4 : 3].text += "x";
  // Only places 3 and 4 were touched, yet the answer is 0: when the history no longer reaches back
  // to the version, the whole list counts as changed.
  EXPECT_EQ(items.changed_since(seen), 0u);

  Items original = five();
  const std::uint64_t read = original.version();
  Items copy = original;
  EXPECT_EQ(copy.changed_since(read), 0u);
  EXPECT_EQ(original.changed_since(read), original.size());
}

TEST(Items, TheItemCacheSeesChangesMadeThroughThem) {
  Items items = five();
  ItemCache cache;
  const auto texts = handoff::Texts::progress_only();
  const std::uint64_t before = cache.update(agent::Provider::Codex, items, texts)[2].hash;
  // Takes away the report of the first update, so the 2 expected below comes from the edit alone.
  cache.take_changed();
  items[2].text = "other";
  const auto facts = cache.update(agent::Provider::Codex, items, texts);
  EXPECT_NE(facts[2].hash, before);
  EXPECT_EQ(cache.take_changed(), 2u);
  // Nothing changed: nothing is compared, nothing reported.
  cache.update(agent::Provider::Codex, items, texts);
  EXPECT_EQ(cache.take_changed(), items.size());
}

}  // namespace
}  // namespace quorvel::chat
