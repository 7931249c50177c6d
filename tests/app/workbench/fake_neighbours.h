/*
 * Stands in for everything around a workbench in tests. The neighbours answer its questions from
 * public fields a test sets, and count or keep what it reports back. The host records commands and
 * passes them on once a test has pointed it at a workbench. settle_jobs goes between an action and
 * the checks on its background results.
 */
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>

#include "app/host.h"
#include "app/workbench/neighbours.h"
#include "app/workbench/workbench.h"
#include "ui/widgets/control.h"

namespace quorvel::testing {

// The window's command runner as the workbench's panel sees it: commands go to the workbench.
class WorkbenchHost final : public app::Host {
 public:
  void execute(const app::Command& command) override {
    // Recorded before it is forwarded, so ran also holds commands sent while workbench is null.
    ran.push_back(command);
    if (workbench)
      workbench->run_command(command);
  }
  void on_activate(widgets::Control* control, app::Command command) override {
    // The command is captured by value because the control runs it after this call has returned.
    control->set_command([this, command] { execute(command); });
  }
  void on_activate(QWidget*, app::Command) override {}
  void tooltip(QWidget*, const QString&) override {}
  std::uint8_t font_size() const override { return 14; }

  app::workbench::Workbench* workbench = nullptr;
  std::vector<app::Command> ran;
};

class FakeWorkbenchNeighbours final : public app::workbench::Neighbours {
 public:
  void leave_meeting_page() override {}
  app::Host& host() override { return fake_host; }
  std::optional<std::filesystem::path> project_folder() const override { return project; }
  bool has_active_orchestrator() const override { return orchestrator; }
  void sync_tasks_plan(QWidget*, const theme::Palette&) override { ++plan_syncs; }
  app::workbench::Document* notes_document() override { return notes ? &*notes : nullptr; }
  void check_spelling(text_field::TextField&) override { ++spell_checks; }
  std::vector<std::filesystem::path> remembered_files() const override { return files; }
  std::optional<std::filesystem::path> remembered_file() const override { return file; }
  void remember_files(std::vector<std::filesystem::path> f,
                      std::optional<std::filesystem::path> shown) override {
    files = std::move(f);
    file = std::move(shown);
  }

  WorkbenchHost fake_host;
  std::optional<std::filesystem::path> project;
  bool orchestrator = false;
  int plan_syncs = 0;
  std::vector<std::filesystem::path> files;
  std::optional<std::filesystem::path> file;
  std::optional<app::workbench::Document> notes;
  int spell_checks = 0;
};

// Runs the event loop until the background jobs are done and their results delivered.
inline void settle_jobs() {
  QElapsedTimer clock;
  clock.start();
  do {
    QThreadPool::globalInstance()->waitForDone(50);
    // Each wait lasts at most 50 ms so that events get a turn in between; after 10 seconds the
    // loop gives up instead of hanging the test run.
    QCoreApplication::processEvents();
  } while (QThreadPool::globalInstance()->activeThreadCount() > 0 && clock.elapsed() < 10000);
  // A job may end between the last event pass and the thread count, with its result still queued.
  QCoreApplication::processEvents();
}

}  // namespace quorvel::testing
