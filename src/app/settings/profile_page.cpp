#include <QVBoxLayout>

#include "app/host.h"
#include "app/settings/kit.h"
#include "app/settings/neighbours.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "ui/widgets/buttons.h"

namespace quorvel::app::settings {

namespace {

// The Profile section while the profile editor is closed: the way to open it. The open editor
// shows its own form.
class ProfileSettings final : public SectionBody {
 public:
  ProfileSettings(const PageContext& context, QWidget* parent) : SectionBody(context, parent) {
    auto* column = column_layout(this, 16);
    card_ = settings_card(this);
    auto* edit = new widgets::TextButton(QStringLiteral("edit-profile"),
                                         QStringLiteral("Edit profile"), card_);
    edit->set_primary(true);
    context.host.on_activate(edit, Command::EditProfile{});
    card_->column()->addWidget(edit, 0, Qt::AlignLeft);
    column->addWidget(card_);
  }

  void sync(const theme::Palette&) override {
    card_->setVisible(!context().settings.neighbours().profile_editor_open());
  }

 private:
  Card* card_;
};

}  // namespace

SectionBody* profile_settings(const PageContext& context, QWidget* parent) {
  return new ProfileSettings(context, parent);
}

}  // namespace quorvel::app::settings
