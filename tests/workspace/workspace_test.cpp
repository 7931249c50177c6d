/*
 * Writes `workspace.json` and history files as raw text into a temporary home, then loads them and
 * checks what is accepted, repaired, set aside or reported. The small builders compose the JSON so
 * that a test can break one part and leave the rest valid. A refused file is moved to a copy whose
 * name is found by prefix, and the error or warning must name that copy. One test carries on into
 * the store to show that a later save leaves the copy alone, and the last covers labels and the
 * list of workspaces on offer, without files.
 */
#include "workspace/workspace.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "support/temp_home.h"
#include "workspace/folder.h"
#include "workspace/store.h"

namespace quorvel::workspace {
namespace {

namespace fs = std::filesystem;
using agent::Item;
using agent::Provider;
using testing::read_file;
using testing::write_file;

// Doubled braces are literal ones in fmt, so `tab(2, "Agent")` gives `{"id": 2, "kind": "Agent"}`.
// The spacing counts, because expected error messages name columns.
std::string tab(std::uint64_t id, std::string_view kind) {
  return fmt::format(R"({{"id": {}, "kind": "{}"}})", id, kind);
}

// One pane that is also the active one, with its first tab in front. `next` is written as given,
// even when it is too low for the ids in use, which the repair test relies on.
std::string layout(std::uint64_t pane, std::vector<std::string> tabs, std::uint64_t next) {
  return fmt::format(
      R"({{"root": {{"Pane": {{"id": {}, "tabs": [{}], "active": 0}}}}, "active_pane": {}, )"
      R"("next_id": {}}})",
      pane, fmt::join(tabs, ", "), pane, next);
}

// Workspace 1 (pane 1: coordinator 2, worker 3, terminal 4) and stored workspace 5 (pane 10:
// chat 11), with the given chats and terminal records.
std::string fixture(std::string_view agents, std::string_view terminals = R"({"4": "t-4"})",
                    std::uint64_t stored_id = 5) {
  // The active layout says its next id is 5 and the stored one says 12, so a loader has to
  // reconcile the two. All ids differ between the workspaces by default; `stored_id` is there to
  // force a clash.
  return fmt::format(R"({{"info": {{"id": 1, "name": "Main"}}, )"
                     R"("inactive": [{{"info": {{"id": {}}}, "layout": {}}}], )"
                     R"("layout": {}, "agents": {}, "terminals": {}}})",
                     stored_id, layout(10, {tab(11, "Agent")}, 12),
                     layout(1, {tab(2, "Agent"), tab(3, "Agent"), tab(4, "Terminal")}, 5), agents,
                     terminals);
}

// A valid pair: coordinator 2 has a plan and worker 3 points at it, both with tabs in workspace 1.
// Cases built on it fail for the workspace id alone.
constexpr std::string_view kTeam =
    R"({"2": {"orchestrator": {"goal": "Ship"}}, "3": {"worker": {"parent": 2, "skill": "fw-build"}}})";

// The last four fields are empty, matching history entries that leave them out.
Item item(std::string id, std::string text) {
  return Item{std::move(id), "userMessage", std::move(text), "completed", "", {}, {}, {}};
}

// The end of a copy's name is not known beforehand, so copies are found by what comes before it.
// Folder order is unspecified; callers expect exactly one match.
std::vector<fs::path> kept_copies(const fs::path& folder, std::string_view name) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(std::string(name) + ".unreadable-"))
      out.push_back(entry.path());
  }
  return out;
}

class WorkspaceFile : public testing::TempHomeTest {
 protected:
  fs::path data() const { return temp.quorvel_data(); }
  void store(std::string_view text) { write_file(data() / "workspace.json", text); }
  void history(std::uint64_t id, std::string_view text) {
    write_file(data() / "transcripts" / fmt::format("{}.json", id), text);
  }
};

TEST_F(WorkspaceFile, FirstStartAndSmallestFile) {
  EXPECT_EQ(folder(), data());
  auto empty = Workspace::load();
  ASSERT_TRUE(empty) << empty.error().text();
  // With no file at all, loading succeeds with the defaults and, as checked below, does not even
  // create the data folder.
  EXPECT_EQ(empty->info, WorkspaceInfo{});
  EXPECT_EQ(empty->layout, layout::Layout::initial());
  EXPECT_TRUE(empty->agents.empty());
  EXPECT_FALSE(empty->warning);
  EXPECT_FALSE(fs::exists(data()));

  // `layout` and `terminals` are enough; the missing parts take defaults, such as workspace id 1,
  // and the unknown key `future` is passed over.
  store(R"({"layout": )" + layout(1, {}, 2) + R"(, "terminals": {}, "future": [1]})");
  auto smallest = Workspace::load();
  ASSERT_TRUE(smallest) << smallest.error().text();
  EXPECT_EQ(smallest->info.id, 1u);
  EXPECT_TRUE(smallest->inactive.empty());
  EXPECT_TRUE(smallest->agents.empty());
}

TEST_F(WorkspaceFile, RefusedFilesAreSetAsideWithTheirMessage) {
  // This text is 112 characters long, which fixes the columns in the cases below; a change in
  // spacing or ids moves them.
  const std::string other_layout = layout(1, {tab(2, "Agent")}, 3);
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // Columns count from 1. Without `terminals` the error is at the closing brace: 11 characters of
  // `{"layout": `, 112 of layout, then column 124. A repeated key is reported at its opening
  // quote. The later cases parse and fail the checks across workspaces: ids of panes and tabs
  // share one range, so stored pane 10 renamed to 4 collides with terminal 4, and a worker needs a
  // tab and a coordinator that has a plan, sits in the same workspace and is not itself a worker.
  const Case cases[] = {
      {"no terminals", R"({"layout": )" + other_layout + "}",
       "missing field `terminals` at line 1 column 124"},
      {"repeated key", R"({"terminals": {}, "layout": )" + other_layout + R"(, "terminals": {}})",
       "duplicate field `terminals` at line 1 column 143"},
      {"repeated chat",
       R"({"layout": )" + other_layout + R"(, "agents": {"2": {}, "2": {}}, )" +
           R"("terminals": {}})",
       "duplicate field `2` at line 1 column 146"},
      {"id key not decimal", R"({"layout": )" + other_layout + R"(, "terminals": {"x4": ""}})",
       "invalid type: string \"x4\", expected u64 at line 1 column 140"},
      {"wrong kind", R"({"info": [], "layout": )" + other_layout + R"(, "terminals": {}})",
       "invalid type: sequence, expected struct WorkspaceInfo at line 1 column 10"},
      {"same workspace id", fixture(kTeam, R"({"4": "t"})", 1), "Duplicate saved workspace"},
      {"workspace id 0", fixture(kTeam, R"({"4": "t"})", 0), "Duplicate saved workspace"},
      {"id shared across workspaces",
       fixture("{}").replace(fixture("{}").find(R"("id": 10)"), 8, R"("id": 4)"),
       "Duplicate identifier across workspaces"},
      {"worker of a coordinator elsewhere",
       fixture(
           R"({"2": {"orchestrator": {}}, "11": {"worker": {"parent": 2, "skill": "fw-build"}}})"),
       "Invalid orchestrator relationship"},
      {"coordinator without a plan",
       fixture(R"({"2": {}, "3": {"worker": {"parent": 2, "skill": "fw-build"}}})"),
       "Invalid orchestrator relationship"},
      {"worker without a tab",
       fixture(
           R"({"2": {"orchestrator": {}}, "42": {"worker": {"parent": 2, "skill": "fw-lab"}}})"),
       "Invalid orchestrator relationship"},
      {"coordinator is a worker",
       fixture(R"({"2": {"orchestrator": {}, "worker": {"parent": 3, "skill": "fw-lab"}},)"
               R"( "3": {"worker": {"parent": 2, "skill": "fw-build"}}})"),
       "Invalid orchestrator relationship"},
  };
  for (const Case& c : cases) {
    store(c.text);
    auto refused = Workspace::load();
    ASSERT_FALSE(refused) << c.name;
    const auto copies = kept_copies(data(), "workspace.json");
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(refused.error().text(),
              c.message + " (the unreadable file was kept as " + copies[0].string() + ")")
        << c.name;
    // The copy has the exact bytes of the refused file, and the original name is free again.
    EXPECT_EQ(read_file(copies[0]), c.text) << c.name;
    EXPECT_FALSE(fs::exists(data() / "workspace.json"));
    // Removed so that the next case again finds exactly one copy.
    fs::remove(copies[0]);
  }
}

TEST_F(WorkspaceFile, ChecksRepairWhatTheyMay) {
  // Terminal 4 has no record and the stored layout hands out higher ids.
  store(fixture(
      R"({"2": {"orchestrator": {}}, "3": {"worker": {"parent": 2, "skill": "fw-build"}}})", "{}"));
  auto loaded = Workspace::load();
  ASSERT_TRUE(loaded) << loaded.error().text();
  // A terminal tab without a record cannot be restored and is dropped, while agent tabs 3 and 11
  // stay.
  EXPECT_EQ(loaded->layout.tab(4), nullptr);
  ASSERT_NE(loaded->layout.tab(3), nullptr);
  EXPECT_NE(loaded->inactive.at(0).layout.tab(11), nullptr);  // an agent tab without a chat stays
  // The higher of the two counters, 5 and 12, wins, so a new tab in the active workspace cannot
  // take an id used in the stored one.
  EXPECT_EQ(loaded->layout.next_id, 12u);
  // No history files exist, so no chat counts as being on disk; and repairs like these raise no
  // warning.
  EXPECT_TRUE(loaded->saved.empty());
  EXPECT_FALSE(loaded->warning);

  // The chat of a deleted tab keeps its id from the next new tab.
  store(fixture(R"({"2": {}, "3": {}, "40": {}})"));
  auto deleted = Workspace::load();
  ASSERT_TRUE(deleted) << deleted.error().text();
  // Chat 40 has no tab but still owns its id, so the counter goes from 12 to 40 + 1.
  EXPECT_EQ(deleted->layout.next_id, 41u);
}

TEST_F(WorkspaceFile, HistoriesAreAdoptedOrReportedOnce) {
  store(fixture(R"({"2": {"provider": "Claude", "conversations": {"Codex": {}}}, "3": {},)"
                R"( "11": {}, "12": {}, "13": {}})"));
  // Chat 2: its current (Claude) and parked (Codex) histories, and one for a provider it never
  // used. Chat 3 has no file. Chats 11 to 13 have broken ones.
  history(2, R"({"Codex":[{"id":"c","kind":"userMessage","text":"old","status":"completed"}],)"
             R"("Claude":[["a","userMessage","now","completed"]],"Cursor":[]})");
  // Three kinds of damage: a repeated provider, text that ends too early, and a provider name that
  // is refused.
  history(11, R"({"Codex":[],"Codex":[]})");
  history(12, "{");
  history(13, R"({"Grok":[]})");
  auto loaded = Workspace::load();
  ASSERT_TRUE(loaded) << loaded.error().text();

  const agent::SavedChat& two = loaded->agents.at(2);
  // The Claude entry was written as a plain array, its fields in order, and reads the same as the
  // object form used for Codex.
  EXPECT_EQ(two.session.transcript, std::vector<Item>{item("a", "now")});
  EXPECT_EQ(two.conversations.at(Provider::Codex).transcript, std::vector<Item>{item("c", "old")});
  ASSERT_TRUE(loaded->saved.contains(2));
  // The snapshot holds what the chat really adopted: the empty `Cursor` list is left out because
  // the chat has no session for it.
  EXPECT_EQ(*loaded->saved.at(2), (ChatTranscripts{{Provider::Codex, {item("c", "old")}},
                                                   {Provider::Claude, {item("a", "now")}}}));
  // No file, so no entry: the store will treat the history as new and write it.
  EXPECT_FALSE(loaded->saved.contains(3));
  // An unreadable history counts as on disk, so the store writes it only once it changes.
  EXPECT_EQ(*loaded->saved.at(11), (ChatTranscripts{{Provider::Codex, {}}}));

  const fs::path transcripts = data() / "transcripts";
  std::vector<std::string> kept;
  // Each broken file gets its own copy next to the originals, gathered in id order because the
  // warning lists them that way.
  for (int id : {11, 12, 13}) {
    const auto copies = kept_copies(transcripts, fmt::format("{}.json", id));
    ASSERT_EQ(copies.size(), 1u) << id;
    kept.push_back(copies[0].string());
  }
  ASSERT_TRUE(loaded->warning);
  // One warning covers all three chats. It quotes the first error, from chat 11, whose second
  // `Codex` starts at column 13 after the 12 characters `{"Codex":[],`, and then names every copy.
  EXPECT_EQ(*loaded->warning,
            fmt::format("Could not read the history of 3 chats: duplicate field `Codex` at line 1 "
                        "column 13 (the unreadable files were kept as {})",
                        fmt::join(kept, ", ")));

  // The earlier `12.json` was moved aside, so this is a fresh file. A single broken history
  // changes the wording to "1 chat".
  history(12, "[");
  store(fixture(R"({"12": {}})"));
  auto one = Workspace::load();
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->warning);
  EXPECT_TRUE(one->warning->starts_with("Could not read the history of 1 chat: EOF while parsing"))
      << *one->warning;
}

TEST_F(WorkspaceFile, UnreadableWorkspaceSurvivesStartAndSave) {
  // Valid JSON except that `info` appears twice; picking either one silently could lose the user's
  // workspace.
  const std::string bad = R"({"info": {"id": 1}, "info": {"id": 2}, "layout": )" +
                          layout(1, {tab(2, "Agent")}, 3) + R"(, "terminals": {}})";
  store(bad);
  auto refused = Workspace::load();
  ASSERT_FALSE(refused);

  // The application starts empty and saves over workspace.json.
  const Workspace empty;
  // The empty snapshot says that no history is on disk, as after a start that loaded nothing.
  auto writer = Store::create(data(), {}, std::make_shared<Errors>());
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->save(Saving::of(empty)));
  writer->flush();

  // Still one copy with the old bytes after the save, so the refused workspace can be recovered by
  // hand.
  const auto copies = kept_copies(data(), "workspace.json");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(copies[0]), bad);
  auto reloaded = Workspace::load();
  ASSERT_TRUE(reloaded) << reloaded.error().text();
  // The new `workspace.json` loads normally; the copy beside it does not get in the way.
  EXPECT_EQ(reloaded->layout, empty.layout);
}

TEST(WorkspaceInfo, LabelsAndPresence) {
  const auto label = [](std::string name, std::optional<fs::path> project) {
    WorkspaceInfo info;
    info.name = std::move(name);
    return info.label(project);
  };
  // A name with any visible text is used as it is, outer spaces included. A blank one falls back
  // to the last folder of the project, ignoring a trailing slash, with bytes that are not UTF-8
  // shown as U+FFFD, and then to "Workspace".
  EXPECT_EQ(label("  Docs  ", "/src/app"), "  Docs  ");
  EXPECT_EQ(label("   ", fs::path("/src/app")), "app");
  EXPECT_EQ(label("", fs::path("/src/app/")), "app");
  EXPECT_EQ(label("", fs::path("/src/\xff")), "\xEF\xBF\xBD");
  EXPECT_EQ(label(" ", std::nullopt), "Workspace");

  // A layout with nothing but settings does not make a workspace present; a terminal, a project or
  // a name does.
  layout::Layout settings_only = layout::Layout::initial();
  settings_only.settings();
  layout::Layout with_terminal = layout::Layout::initial();
  with_terminal.add(layout::ViewKind::Terminal);
  const WorkspaceInfo unnamed;
  WorkspaceInfo spaces;
  // For presence a single space counts as a name, although `label` treats it as blank.
  spaces.name = " ";
  EXPECT_FALSE(unnamed.is_present(settings_only, std::nullopt));
  EXPECT_TRUE(unnamed.is_present(settings_only, fs::path("/p")));
  EXPECT_TRUE(unnamed.is_present(with_terminal, std::nullopt));
  EXPECT_TRUE(spaces.is_present(settings_only, std::nullopt));

  // Closed workspaces and the Meetings workspace are never offered; the active one only when
  // present.
  WorkspaceState closed{.info = {.id = 2, .closed = true}};
  WorkspaceState meetings{.info = {.id = 3, .name = "Meetings", .meetings = true}};
  WorkspaceState other{.info = {.id = 4}, .project = fs::path("/q")};
  const std::vector<WorkspaceState> stored = {closed, meetings, other};
  // The active workspace has id 1 by default and is left out here because it has no name, project
  // or tab that counts.
  EXPECT_EQ(choices(unnamed, settings_only, std::nullopt, stored),
            (std::vector<Choice>{{4, fs::path("/q"), "q"}}));
  // With a terminal the active workspace is offered, ahead of the stored ones and under the
  // fallback label.
  EXPECT_EQ(choices(unnamed, with_terminal, std::nullopt, stored),
            (std::vector<Choice>{{1, std::nullopt, "Workspace"}, {4, fs::path("/q"), "q"}}));
}

}  // namespace
}  // namespace quorvel::workspace
