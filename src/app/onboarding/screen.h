#pragma once

#include <array>

#include <QWidget>

#include "app/host.h"
#include "app/onboarding/onboarding.h"
#include "theme/palette.h"

class QLabel;
class QScrollArea;

namespace quorvel::widgets {
class TextButton;
}
namespace quorvel::app::workspaces {
class TextLine;
}

namespace quorvel::app::onboarding {

class Card;

// What the guide's screen reads of the first run and asks of the window. Main thread only.
class ScreenHost : public Host {
 public:
  virtual const std::optional<Onboarding>& onboarding() const = 0;
  virtual const FennowSetup& fennow_setup() const = 0;
  virtual void type_profile_name(std::string name) = 0;
  // The user's profile has a name already.
  virtual bool profile_named() const = 0;
  virtual std::optional<std::string> profile_error() const = 0;
  // The form's name field is the profile form's; false when it was already.
  virtual bool set_profile_name_field(QWidget* field) = 0;
  virtual void focus_active() = 0;
};

// The first-run guide's screen ("onboarding-scroll" and what it holds): the profile form, the
// provider rows or the tour page, the error line and the footer. It keeps no state; `sync`
// draws the guide as it is. Main thread only.
class Screen final : public QWidget {
  Q_OBJECT
 public:
  Screen(ScreenHost& host, QWidget* region);

  void sync(const theme::Palette& palette);

 private:
  struct ProviderRow {
    Card* row = nullptr;
    QLabel* mark = nullptr;
    QLabel* name = nullptr;
    widgets::TextButton* connect = nullptr;
    widgets::TextButton* guide = nullptr;
  };

  ScreenHost& host_;
  QScrollArea* scroll_;
  QLabel* eyebrow_;
  QLabel* heading_;
  QLabel* body_;

  QWidget* profile_;
  QLabel* profile_title_;
  QLabel* profile_line_;
  QLabel* name_label_;
  workspaces::TextLine* name_;
  QLabel* name_hint_;
  QLabel* profile_error_;
  widgets::TextButton* save_;

  QWidget* connect_;
  std::array<ProviderRow, 4> rows_{};
  QLabel* connect_note_;

  QWidget* tour_;
  Card* card_;
  QLabel* icon_;
  QLabel* example_;
  QLabel* note_;
  QLabel* fennow_status_;
  widgets::TextButton* retry_;

  QLabel* error_;
  QWidget* footer_;
  widgets::TextButton* back_;
  widgets::TextButton* cancel_;
  widgets::TextButton* next_;
};

}  // namespace quorvel::app::onboarding
