#pragma once

#include <QWidget>

#include "app/settings/section.h"
#include "theme/palette.h"

namespace quorvel::app {
class Host;
}

namespace quorvel::app::settings {

class Settings;

// What a section's body reads and runs: the settings (their state, the settings record and the
// neighbours' reads) and the window's commands.
struct PageContext {
  Host& host;
  Settings& settings;
};

// The body of one section under its head. It is made the first time its section shows and then
// kept, so that its scroll position and its rows live on; `sync` brings it to the state of the
// frame. Main thread only.
class SectionBody : public QWidget {
  Q_OBJECT
 public:
  SectionBody(const PageContext& context, QWidget* parent) : QWidget(parent), context_(context) {}
  virtual void sync(const theme::Palette& palette) = 0;
  // True once after the body made widgets that have not taken the frame's look yet.
  bool take_new_widgets() { return std::exchange(new_widgets_, false); }

 protected:
  void made_widgets() { new_widgets_ = true; }
  const PageContext& context() const { return context_; }

 private:
  PageContext context_;
  bool new_widgets_ = true;
};

// The body of `section`; none for a section whose body is not built here.
SectionBody* make_section_body(Section section, const PageContext& context, QWidget* parent);

// The bodies, one function each.
SectionBody* appearance_settings(const PageContext& context, QWidget* parent);
SectionBody* profile_settings(const PageContext& context, QWidget* parent);
SectionBody* shortcut_settings(const PageContext& context, QWidget* parent);
SectionBody* health_settings(const PageContext& context, QWidget* parent);
SectionBody* notification_settings(const PageContext& context, QWidget* parent);
SectionBody* agent_settings(const PageContext& context, QWidget* parent);
SectionBody* connect_settings(const PageContext& context, QWidget* parent);
// `Quorvel::usage_settings`.
SectionBody* usage_settings(const PageContext& context, QWidget* parent);

}  // namespace quorvel::app::settings
