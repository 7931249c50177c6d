/*
 * Puts the usage page into a settings section and connects it both ways. Going out, the page's
 * refresh and month callbacks become settings actions run by the host; coming in, sync gathers
 * token data, loading state, time and appearance into one frame for the page. The body keeps no
 * usage data itself.
 */
#include <QVBoxLayout>

#include "app/command.h"
#include "app/host.h"
#include "app/settings/neighbours.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "app/settings/usage/page.h"
#include "app/shell.h"
#include "preferences/preferences.h"
#include "ui/glass/glass.h"

namespace quorvel::app::settings {

namespace {

// The Usage section: the page over the settings' usage state, its controls running the settings
// actions that refresh and choose the month.
class UsageBody final : public SectionBody {
 public:
  UsageBody(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    Host& host = context.host;
    // Both callbacks hold a copy of this lambda, and with it a reference to the host, so the host
    // must outlive the page. The position is the chosen month's index; refreshing passes 0.
    const auto act = [&host](SettingsAction::Code code, std::uint64_t position) {
      host.execute(Command::RunSettingsAction{SettingsAction{.code = code, .position = position}});
    };
    page_ = new usage::UsagePage(
        usage::Actions{
            .refresh = [act] { act(SettingsAction::Code::RefreshUsage, 0); },
            .choose_month =
                [act](std::size_t i) { act(SettingsAction::Code::ChooseUsageMonth, i); }},
        this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(page_);
  }

  void sync(const theme::Palette& palette) override {
    const Settings& settings = context().settings;
    const Shell& shell = settings.shell();
    const usage::Usage& usage = settings.usage();
    // Worked out on each sync, since the palette, the background preference and the backdrop can
    // each change the pane.
    const auto glass = glass::Surfaces::of(palette, shell.preferences().background.enabled,
                                           settings.neighbours().backdrop())
                           .glass_pane();
    // The frame is built afresh each time, so the page gets data and look from the same moment.
    page_->sync(usage::Frame{.tokens = usage.tokens(),
                             .fetches = usage.fetches(),
                             .loading = usage.loading(),
                             .now_ms = shell.now_ms(),
                             .look = usage::Look{.palette = palette,
                                                 .glass = glass,
                                                 .viewport = shell.window(),
                                                 .font_size = shell.preferences().font_size}});
  }

 private:
  usage::UsagePage* page_;
};

}  // namespace

SectionBody* usage_settings(const PageContext& context, QWidget* parent) {
  return new UsageBody(context, parent);
}

}  // namespace quorvel::app::settings
