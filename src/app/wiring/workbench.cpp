/*
 * Connects the workbench to the meetings, the workspaces, the orchestration and the spelling
 * check. Files are remembered by the open workspace, so the workbench reads its list from there
 * and hands changes back. The tasks plan makes a round trip: the workbench asks for it, the
 * orchestration draws it from the workbench's own expanded rows, and clicks return as commands to
 * the root.
 */
#include "app/workbench/workbench.h"
#include "app/meeting/meeting.h"
#include "app/onboarding/onboarding.h"
#include "app/orchestration/orchestration.h"
#include "app/quorvel.h"
#include "app/spelling.h"
#include "app/wiring/wiring.h"
#include "app/workbench/neighbours.h"
#include "app/workspaces/workspaces.h"

namespace quorvel::app {

namespace {

class WorkbenchWiring final : public workbench::Neighbours {
 public:
  explicit WorkbenchWiring(Quorvel& root) : root_(root) {}

  // With no meeting there is no page to leave, so the call does nothing.
  void leave_meeting_page() override {
    if (root_.meetings().meeting())
      root_.meetings().hide_page();
  }
  Host& host() override { return root_.host(); }
  std::optional<std::filesystem::path> project_folder() const override {
    return root_.workspaces().project();
  }
  bool has_active_orchestrator() const override {
    return root_.orchestration().active_orchestrator().has_value();
  }
  std::vector<std::filesystem::path> remembered_files() const override {
    return root_.workspaces().workspace().files;
  }
  std::optional<std::filesystem::path> remembered_file() const override {
    return root_.workspaces().workspace().file;
  }
  // The list and the current file are handed over in one call, so the workspace does not hold a
  // new list with an old current file in between.
  void remember_files(std::vector<std::filesystem::path> files,
                      std::optional<std::filesystem::path> file) override {
    root_.workspaces().set_documents(std::move(files), std::move(file));
  }
  workbench::Document* notes_document() override { return root_.meetings().notes_document(); }
  void check_spelling(text_field::TextField& field) override { root_.spelling().check(field); }
  // The plan itself is the orchestration's to draw.
  void sync_tasks_plan(QWidget* area, const theme::Palette& palette) override {
    // The callback captures this object, so the object must live as long as anything drawn in the
    // area can still issue a command.
    root_.orchestration().sync_tasks_panel(area, palette,
                                           root_.workbench().inspector().expanded_tasks,
                                           [this](Command command) { root_.execute(command); });
  }

 private:
  Quorvel& root_;
};

}  // namespace

std::unique_ptr<workbench::Neighbours> workbench_neighbours(Quorvel& root) {
  return std::make_unique<WorkbenchWiring>(root);
}

}  // namespace quorvel::app
