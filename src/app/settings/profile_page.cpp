/*
 * Builds the body of the Profile section from two widgets in one column: a card with an edit
 * button, and the profile editor's form, which the neighbours supply. Both are made once in the
 * constructor; sync then shows one and hides the other, depending on whether the editor is open.
 */
#include <QVBoxLayout>

#include "app/host.h"
#include "app/settings/kit.h"
#include "app/settings/neighbours.h"
#include "app/settings/sections.h"
#include "app/settings/settings.h"
#include "ui/widgets/buttons.h"

namespace quorvel::app::settings {

namespace {

// The Profile section: the way to open the profile editor, or the editor's form while it is open
// here.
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
    form_ = context.settings.neighbours().profile_form(this);
    column->addWidget(form_);
  }

  void sync(const theme::Palette&) override {
    // Read anew at each sync, so this body keeps no open state of its own that could drift from
    // the editor's.
    const bool open = context().settings.neighbours().profile_editor_open();
    card_->setVisible(!open);
    form_->setVisible(open);
  }

 private:
  Card* card_;
  QWidget* form_;
};

}  // namespace

SectionBody* profile_settings(const PageContext& context, QWidget* parent) {
  return new ProfileSettings(context, parent);
}

}  // namespace quorvel::app::settings
