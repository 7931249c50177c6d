// The settings page's costs, each beside what it stands next to in the same run:
// - showing a section until its frame is painted, and a render with nothing changed;
// - one machine-health tick (thread CPU) beside running `free -b` and `df -B1 $HOME`;
// - Preview to the first loud sample on a private sound server, beside `paplay ping.wav`
//   started from a shell.
// usage: bench_settings   (never run by CI)
#include <sys/wait.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QMainWindow>
#include <QThreadPool>

#include "app/command.h"
#include "app/quorvel.h"
#include "app/settings/settings.h"
#include "app/workspaces/workspaces.h"
#include "bench/support.h"
#include "health/machine.h"
#include "sounds/sounds.h"
#include "support/pulse.h"

namespace {

using namespace std::chrono;
using quorvel::app::Command;
using quorvel::app::settings::Section;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double wall_ms(steady_clock::time_point since) {
  return duration<double, std::milli>(steady_clock::now() - since).count();
}

// Runs a program to its end; gives the wall time in milliseconds.
double run_ms(const std::vector<std::string>& argv) {
  const auto start = steady_clock::now();
  pid_t pid = quorvel::testing::spawn_program(argv);
  int status = 0;
  if (pid > 0)
    ::waitpid(pid, &status, 0);
  return wall_ms(start);
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::bench::ScratchHome home;
  // Past the first-run guide, which would hold back the settings commands.
  std::filesystem::create_directories(home.path() / "data" / "Quorvel");
  std::FILE* settings =
      std::fopen((home.path() / "data" / "Quorvel" / "settings.json").c_str(), "w");
  if (settings) {
    std::fputs(R"({"onboarding_complete": true})", settings);
    std::fclose(settings);
  }
  QApplication app(argc, argv);
  QMainWindow window;
  window.resize(1120, 760);
  auto* view = new quorvel::app::Quorvel(&window);
  window.setCentralWidget(view);
  window.show();
  QApplication::processEvents();
  std::filesystem::create_directories(home.path() / "project");
  view->workspaces().set_project(view->workspaces().workspace().id, home.path() / "project");
  view->execute(Command::NewTab{quorvel::layout::ViewKind::Terminal});
  view->execute(Command::ShowSettings{});
  view->render();

  const Section sections[] = {Section::Appearance,        Section::Notifications,
                              Section::KeyboardShortcuts, Section::Agents,
                              Section::ConnectAgents,     Section::MachineHealth};
  std::vector<double> first, again, idle;
  for (int round = 0; round < quorvel::bench::rounds(20); ++round) {
    for (Section section : sections) {
      const auto start = steady_clock::now();
      view->execute(Command::SelectSettingsPage{section});
      view->render();
      window.repaint();
      (round == 0 ? first : again).push_back(wall_ms(start));
    }
    for (int i = 0; i < 20; ++i) {
      const double start = quorvel::bench::cpu_ms();
      view->render();
      idle.push_back(quorvel::bench::cpu_ms() - start);
    }
  }
  std::printf("show section to painted frame: first %.2f ms (max %.2f), again %.2f ms (max %.2f)\n",
              median(first), *std::max_element(first.begin(), first.end()), median(again),
              again.empty() ? 0.0 : *std::max_element(again.begin(), again.end()));
  std::printf("render with nothing changed: %.3f ms CPU\n", median(idle));

  auto machine = quorvel::health::Machine::open();
  if (!machine) {
    std::printf("health: %s\n", machine.error().text().c_str());
    return 1;
  }
  std::vector<double> tick, tools;
  const std::string home_folder = std::getenv("HOME");
  for (int round = 0; round < quorvel::bench::rounds(50); ++round) {
    const double start = quorvel::bench::cpu_ms();
    machine->refresh_cpu();
    machine->refresh_memory();
    machine->refresh_disks();
    tick.push_back(quorvel::bench::cpu_ms() - start);
    tools.push_back(run_ms({"/usr/bin/free", "-b"}) + run_ms({"/usr/bin/df", "-B1", home_folder}));
  }
  std::printf("health tick: %.3f ms CPU; free -b + df -B1: %.3f ms; ratio %.3f\n", median(tick),
              median(tools), median(tick) / median(tools));

  // Both players ask the server for a short buffer, so the first samples reach the monitor
  // soon after they are written rather than after the default two seconds.
  ::setenv("PULSE_LATENCY_MSEC", "20", 1);
  quorvel::testing::PulseServer server(home.path() / "pulse");
  if (!server.ready()) {
    std::printf("no sound server\n");
    return 1;
  }
  const auto ping = quorvel::sounds::write_builtin(home.path() / "cache" / "Quorvel" / "sounds",
                                                   "ping.wav", quorvel::sounds::ping_wav());
  std::vector<double> preview, shell;
  for (int round = 0; round < quorvel::bench::rounds(8); ++round) {
    server.start_recording();
    const auto start = steady_clock::now();
    view->execute(Command::RunSettingsAction{
        {quorvel::app::settings::SettingsAction::Code::PlaySound, 0, 0, 0}});
    const auto heard = server.wait_for_sound(milliseconds(3000));
    if (heard)
      preview.push_back(wall_ms(start));
    QApplication::processEvents();
    server.stop_recording();
    QThreadPool::globalInstance()->waitForDone();
    QApplication::processEvents();

    server.start_recording();
    const auto shell_start = steady_clock::now();
    pid_t pid =
        quorvel::testing::spawn_program({"/bin/sh", "-c", "paplay '" + ping->string() + "'"});
    if (server.wait_for_sound(milliseconds(3000)))
      shell.push_back(wall_ms(shell_start));
    int status = 0;
    ::waitpid(pid, &status, 0);
    server.stop_recording();
  }
  std::printf("preview to first sound: %.1f ms; paplay from a shell: %.1f ms; ratio %.2f\n",
              median(preview), median(shell), median(preview) / median(shell));
  return 0;
}
