/*
 * Shows one chat message as a widget: the text is parsed into nodes, the nodes yield text blocks,
 * and both are laid out lazily, per width, when a size query, a paint or a pointer event asks
 * layout_for. Setters extend or drop what a change reaches and request an update. The selection
 * lives in a SelectionOwner that views can share, keyed by message id. Code buttons and the
 * selection bar are real widgets, brought in line with the layout afterwards by sync_buttons and
 * sync_bar. Views whose code lacks its grammar enlist themselves and are recoloured once a
 * background compile ends.
 */
#include "ui/markdown/message_view.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include "base/utf8.h"
#include "markdown/find.h"
#include "markdown/json.h"
#include "markdown/targets.h"
#include "syntax/fence_cache.h"
#include "ui/background/job.h"
#include "ui/desktop/opener.h"
#include "ui/markdown/buttons.h"
#include "ui/markdown/copy.h"
#include "ui/markdown/selection_bar.h"
#include "ui/markdown/selection_owner.h"
#include "ui/widgets/buttons.h"

namespace quorvel::markdown_view {

namespace {

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Views whose code waits for a grammar being compiled. Main thread only.
std::vector<QPointer<MessageView>>& waiting_views() {
  // Left alive on purpose, so the list still exists for views that go away during exit. A view
  // that dies while listed needs no removal: its QPointer turns null and recolour_waiting skips
  // it.
  static auto& views = *new std::vector<QPointer<MessageView>>;
  return views;
}

}  // namespace

// Chat messages that name no fence cache of their own share this one (main thread only, as the
// cache is). Never destroyed: a message view may still lay out while the process exits.
// A grammar takes tens of milliseconds to compile on its first use: that runs on the background
// pool, and a fence shown before it is done is drawn without colours until then.
const std::shared_ptr<syntax::FenceCache>& MessageView::shared_fences() {
  static const auto& cache = *new const std::shared_ptr<syntax::FenceCache>(
      std::make_shared<syntax::FenceCache>([](std::function<void()> work) {
        // The job is tied to the application object rather than to a view, so its completion does
        // not depend on the view that first needed the grammar.
        background::run_job(
            QCoreApplication::instance(),
            [work = std::move(work)] {
              work();
              return true;
            },
            [](bool) { recolour_waiting(); });
      }));
  return cache;
}

// Takes the whole list before walking it, because recolour may enlist a view again: the new entry
// then lands in the emptied shared list and waits for the next compile instead of growing the
// vector being iterated.
void MessageView::recolour_waiting() {
  std::vector<QPointer<MessageView>> views;
  views.swap(waiting_views());
  for (const QPointer<MessageView>& view : views) {
    if (!view)
      continue;
    // Cleared before recolour, or enlist would take the view as still listed and drop its request.
    view->enlisted_ = false;
    view->recolour();
  }
}

// Acts on the strongest outcome over the cached layouts; std::max works because kNo, kYes and
// kResized are declared in rising order. If one layout answers kYes and the other kResized, the
// message is laid out again, since changed lines can change its height.
void MessageView::recolour() {
  TextItem::Recoloured changed = TextItem::Recoloured::kNo;
  bool waiting = false;
  for (const std::unique_ptr<MessageLayout>& layout : layouts_) {
    changed = std::max(changed, layout->recolour());
    waiting = waiting || layout->waiting();
  }
  if (changed == TextItem::Recoloured::kResized)
    relayout();
  else if (changed == TextItem::Recoloured::kYes)
    update();
  // After kResized the layouts are gone, and layout_for enlists when it builds the next one. For
  // the other outcomes a fence still waiting has to be listed here.
  if (waiting && changed != TextItem::Recoloured::kResized)
    enlist();
}

// Const because layout_for calls it while answering const queries. The flag keeps the view at one
// entry per round, however many of its layouts wait.
void MessageView::enlist() const {
  if (enlisted_)
    return;
  enlisted_ = true;
  waiting_views().emplace_back(const_cast<MessageView*>(this));
}

namespace {

// Stands in as the message id while no chat context gives one, so that views sharing an owner do
// not mix up their selections: markdown-message-1, markdown-message-2 and so on.
std::string own_message_id() {
  static std::atomic<std::uint64_t> next{1};
  return "markdown-message-" + std::to_string(next.fetch_add(1));
}

}  // namespace

MessageView::MessageView(QWidget* parent)
    : QWidget(parent),
      palette_(theme::palette(theme::Theme::Dark)),
      colors_(colors(palette_)),
      own_id_(own_message_id()) {
  setObjectName(QStringLiteral("markdown-message"));
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Parent layouts ask heightForWidth because of this flag; updateGeometry in relayout and
  // set_text makes them ask again.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  own_owner_ = new SelectionOwner(this);
  // Null picks own_owner_, so from here on owner_ is set; selection(), dragging() and the mouse
  // handlers dereference it without a check.
  set_selection_owner(nullptr);
  connect(&Copied::instance(), &Copied::changed, this, [this] {
    sync_copy_icons();
    sync_bar();
  });
}

MessageView::~MessageView() {
  // The own selection owner dies with the children, after this part of the view is gone: its
  // signals must not reach this view any more.
  if (owner_)
    disconnect(owner_, nullptr, this, nullptr);
  if (own_owner_)
    disconnect(own_owner_, nullptr, this, nullptr);
  // The bar is a child of the window, not of this view, so Qt would not delete it along with the
  // view.
  delete bar_.data();
}

// Equal text does nothing, text that continues the old one ("Hel" to "Hello") grows the tree in
// place, and anything else is parsed afresh. An empty old text is a prefix of everything and is
// kept out of the growing path, so a first text gets the full parse.
void MessageView::set_text(std::string_view text) {
  if (text == text_)
    return;
  if (!text_.empty() && text.starts_with(text_)) {
    // A streamed reply grows at its end: the blocks the new text cannot reach keep their tree,
    // text blocks and layout.
    text_.append(text.substr(text_.size()));
    // The address of the node storage before extend_chat can reallocate it, held as an integer
    // because the old pointer may no longer be valid afterwards.
    const auto before = reinterpret_cast<std::uintptr_t>(nodes_.data());
    const std::size_t kept = markdown::json::extend_chat(nodes_, chat_state_, text_);
    // With no top-level node kept there is nothing to build on, so blocks and layouts start over.
    if (kept == 0) {
      make_blocks();
      relayout();
      return;
    }
    markdown::extend_text_blocks(blocks_, block_starts_, nodes_, kept, before, files());
    // The layout may lag several growths behind, so the smallest count since its last update
    // holds: kept 5 and then 3 gives 3, while 4 and then 6 stays 4, as the nodes from 4 on have
    // not reached the layout yet.
    stale_from_ = std::min(stale_from_.value_or(kept), kept);
    // The layout is extended in place and keeps its address, so comparing pointers would not
    // reveal the change. Null makes the next sync_buttons treat it as new and move the buttons.
    buttons_layout_ = nullptr;
    updateGeometry();
    update();
    sync_bar();
    return;
  }
  text_ = std::string(text);
  // Has to come before the pushes, see retire_later. The old tree is parked instead of being
  // destroyed by the assignment to nodes_.
  retire_later();
  retired_.nodes.push_back(std::move(nodes_));
  retired_.blocks.push_back(std::move(blocks_));
  nodes_ = markdown::json::parse_chat(text_, chat_state_);
  make_blocks();
  relayout();
}

// Needed when nodes_ is replaced and when files() flips, because the blocks are built for one
// value of it.
void MessageView::make_blocks() {
  blocks_.clear();
  block_starts_.clear();
  markdown::append_text_blocks(blocks_, nodes_, files(), block_starts_);
}

void MessageView::set_palette(const theme::Palette& palette) {
  if (palette == palette_)
    return;
  palette_ = palette;
  colors_ = colors(palette_);
  for (FenceButtons& b : buttons_)
    for (widgets::IconButton* button : {b.run, b.copy})
      if (button)
        button->set_palette(palette_);
  // Layouts hold the colours they were built with, so a repaint alone would show the old palette.
  relayout();
}

void MessageView::set_options(Options options) {
  if (options == options_)
    return;
  // files() reads options_, so the old value has to be taken before the assignment.
  const bool before = files();
  options_ = std::move(options);
  if (files() != before)
    make_blocks();
  relayout();
}

// Compares id, chrome and files() before and after and redoes what a difference reaches. Buttons
// and bar look up the callbacks in chat_ when used, so swapping one callback for another needs no
// rebuild.
void MessageView::set_chat(std::optional<ChatContext> chat) {
  const bool id_changed = chat_.has_value() != chat.has_value() || (chat && chat->id != chat_->id);
  const Chrome before = chrome();
  const bool had_files = files();
  chat_ = std::move(chat);
  if (files() != had_files)
    make_blocks();
  // Buttons and bar were created with the old id in their names, so they go with it. This also
  // covers a chat that is taken away, which is why the bar's copy action can use chat_->id
  // unchecked.
  if (id_changed) {
    for (FenceButtons& b : buttons_) {
      delete b.run;
      delete b.copy;
    }
    buttons_.clear();
    delete bar_.data();
  }
  if (before != chrome() || id_changed || files() != had_files)
    relayout();
  sync_bar();
}

const std::string& MessageView::id() const {
  return chat_ ? chat_->id : own_id_;
}

void MessageView::set_selection_owner(SelectionOwner* owner) {
  SelectionOwner* next = owner ? owner : own_owner_;
  if (next == owner_)
    return;
  if (owner_)
    disconnect(owner_, nullptr, this, nullptr);
  owner_ = next;
  connect(owner_, &SelectionOwner::changed, this, [this] {
    update();
    sync_bar();
  });
  // A shared owner may die before the view, which then falls back to its own. owner_ is nulled
  // first so that set_selection_owner does not call disconnect on the dying object.
  connect(owner_, &QObject::destroyed, this, [this] {
    if (owner_ != own_owner_)
      owner_ = nullptr, set_selection_owner(nullptr);
  });
  update();
  sync_bar();
}

// Queries are compared by pointer, not by content. The old matches are cleared here, and
// layout_for computes the new ones for the layout it next returns.
void MessageView::set_search(std::shared_ptr<const markdown::SearchQuery> query) {
  if (query == search_)
    return;
  search_ = std::move(query);
  for (const std::unique_ptr<MessageLayout>& layout : layouts_)
    layout->set_found({});
  update();
}

std::optional<QRect> MessageView::first_match() const {
  if (!search_ || !search_->valid())
    return std::nullopt;
  const MessageLayout& layout = layout_for(width());
  if (const std::optional<QRectF> box = layout.first_found())
    return box->toAlignedRect();
  return std::nullopt;
}

bool MessageView::files() const {
  return options_.files || (chat_ && chat_->open);
}

Chrome MessageView::chrome() const {
  if (!chat_)
    return {};
  return {.buttons = true, .run = static_cast<bool>(chat_->run)};
}

// For changes that reach the whole message: layouts of all widths go. A pending growth is
// forgotten too, since the next layout is built from the full tree.
void MessageView::relayout() {
  stale_from_.reset();
  if (!layouts_.empty()) {
    retire_later();
    for (std::unique_ptr<MessageLayout>& layout : layouts_)
      retired_.layouts.push_back(std::move(layout));
    layouts_.clear();
  }
  buttons_layout_ = nullptr;
  updateGeometry();
  update();
  sync_bar();
}

// Call this before pushing into retired_: layouts and nodes both being empty is the sign that no
// timer is pending. In set_text the nodes are pushed after the first call, so the call inside
// relayout starts no second timer. What is parked lives until the event loop runs again, so a
// layout reference held further up the stack survives a relayout.
void MessageView::retire_later() {
  if (retired_.layouts.empty() && retired_.nodes.empty())
    QTimer::singleShot(0, this, [this] {
      // Released in reverse of the order they were built in.
      retired_.layouts.clear();
      retired_.blocks.clear();
      retired_.nodes.clear();
    });
}

// Caches at most two layouts, least recently used first, so that a size query for one width and a
// paint at another do not evict each other. With 400 and 500 cached, a request for 400 rotates it
// to the back, and a request for 600 then drops 500. The reference must not be held across calls
// with other widths, which may evict its layout.
const MessageLayout& MessageView::layout_for(int width) const {
  const qreal w = std::max(width, 1);
  if (stale_from_) {
    // A grown text: the newest layout takes in the new blocks, the others are dropped.
    while (layouts_.size() > 1)
      layouts_.erase(layouts_.begin());
    // The layout is extended at the width it already has. If that is not the requested one, the
    // search below misses and a second layout is built.
    if (!layouts_.empty()) {
      Options options = options_;
      if (chat_ && !options.fences)
        options.fences = shared_fences();
      layouts_.back()->extend(*stale_from_, nodes_, blocks_, options, colors_, chrome());
      ++built_;
      if (layouts_.back()->waiting())
        enlist();
    }
    stale_from_.reset();
  }
  MessageLayout* found = nullptr;
  for (auto it = layouts_.begin(); it != layouts_.end(); ++it) {
    if ((*it)->width() == w) {
      if (it + 1 != layouts_.end())
        std::rotate(it, it + 1, layouts_.end());
      found = layouts_.back().get();
      break;
    }
  }
  if (!found) {
    if (layouts_.size() >= 2)
      layouts_.erase(layouts_.begin());
    Options options = options_;
    if (chat_ && !options.fences)
      options.fences = shared_fences();
    layouts_.push_back(
        std::make_unique<MessageLayout>(nodes_, blocks_, options, colors_, w, chrome()));
    ++built_;
    found = layouts_.back().get();
    if (found->waiting())
      enlist();
  }
  // Matches are computed on demand. The list gets an entry for each text item, also for those
  // without a match, so has_found() is true after a search without results and the work is not
  // repeated.
  if (search_ && search_->valid() && !found->has_found()) {
    std::vector<std::vector<markdown::Range>> matches;
    matches.reserve(found->texts().size());
    for (const TextItem& item : found->texts())
      matches.push_back(search_->matches(item.text));
    found->set_found(std::move(matches));
  }
  return *found;
}

MessageLayout& MessageView::current() {
  layout_for(width());
  return *layouts_.back();  // what layout_for answered: it keeps the newest last
}

// Rounded up so that a fraction of a pixel is not cut off: 101.2 gives 102.
int MessageView::heightForWidth(int width) const {
  return static_cast<int>(std::ceil(layout_for(width).height()));
}

QSize MessageView::sizeHint() const {
  const int w = width() > 0 ? width() : 600;
  return {w, heightForWidth(w)};
}

QSize MessageView::minimumSizeHint() const {
  return {0, 0};
}

std::optional<std::pair<markdown::Point, markdown::Point>> MessageView::selection() const {
  return owner_->range(id());
}

// Asks the owner whether this message's selection is being dragged; dragging_ merely records that
// a press in this view began one.
bool MessageView::dragging() const {
  const auto& s = owner_->selection();
  return s && s->id == id() && s->dragging;
}

std::optional<std::string> MessageView::selected_text() const {
  const auto range = selection();
  if (!range)
    return std::nullopt;
  // Block texts do not depend on the width, so any layout answers.
  const MessageLayout& layout = layouts_.empty() ? layout_for(width()) : *layouts_.back();
  return markdown::selected_text(layout.block_texts(), range->first, range->second);
}

void MessageView::select(markdown::Point anchor, markdown::Point head) {
  dragging_ = false;
  owner_->set(id(), text_, anchor, head);
}

void MessageView::clear_selection() {
  dragging_ = false;
  // A shared owner may hold the selection of another message, which has to survive this call.
  if (owner_->selection() && owner_->selection()->id == id())
    owner_->clear();
}

void MessageView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const MessageLayout& layout = layout_for(width());
  layout.paint(painter, QRectF(event->rect()), selection());
  // A layout not synced yet counts even without fences, because buttons left from the previous
  // layout then have to be deleted.
  if (chat_ && (buttons_layout_ != &layout || !layout.fences().empty())) {
    // Buttons are widgets: made after the paint, only for the fences that came into view.
    const QRect area = event->rect();
    QTimer::singleShot(0, this, [this, area] { sync_buttons(area); });
  }
  if (bar_ && bar_->isVisible())
    QTimer::singleShot(0, this, [this] { sync_bar(); });
}

void MessageView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

void MessageView::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  if (bar_)
    sync_bar();
}

// Moves wide code by 40 px per 120 units of wheel delta, with Shift turning the vertical wheel
// sideways: a delta of -120 adds 40 to the offset. The event is accepted even when the code is
// already at its end, so the history does not start to move there.
void MessageView::wheelEvent(QWheelEvent* event) {
  const QPoint delta = event->angleDelta();
  const int sideways = delta.x() != 0                                   ? delta.x()
                       : event->modifiers().testFlag(Qt::ShiftModifier) ? delta.y()
                                                                        : 0;
  MessageLayout& layout = current();
  const std::optional<std::uint64_t> code = layout.wide_code_at(event->position());
  if (sideways == 0 || !code) {
    event->ignore();  // the history scrolls
    return;
  }
  if (layout.set_scroll(*code, layout.scroll(*code) - sideways / 120.0 * 40))
    update();
  event->accept();
}

void MessageView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Being a child of the window, the bar would otherwise stay visible without its message.
  if (bar_)
    bar_->hide();
}

// Merges the existing buttons with the layout's fences in one pass, which relies on both being in
// rising block order. With buttons for blocks 2 and 5 and fences 2 and 7, those of 2 are taken
// over, those of 5 deleted, and 7 gets new ones once it is in view.
void MessageView::sync_buttons(const QRect& area) {
  if (!chat_)
    return;
  const MessageLayout& layout = layout_for(width());
  const bool moved = buttons_layout_ != &layout;
  buttons_layout_ = &layout;
  const QString c = qstring(chat_->id);
  std::vector<FenceButtons> kept;
  kept.reserve(layout.fences().size());
  auto old = buttons_.begin();
  for (const FenceBox& fence : layout.fences()) {
    while (old != buttons_.end() && old->block < fence.block) {
      delete old->run;
      delete old->copy;
      ++old;
    }
    FenceButtons b{fence.block};
    if (old != buttons_.end() && old->block == fence.block)
      b = *old++;
    const bool seen = fence.frame.intersects(QRectF(area));
    // A fence not seen yet keeps an entry without widgets, so a long message gains its buttons
    // step by step. Once made, they stay when the fence leaves the view.
    if (!b.copy && !seen) {
      kept.push_back(b);
      continue;
    }
    const QString n = QString::number(fence.block);
    if (fence.command && !b.run) {
      b.run = new widgets::IconButton(c + QStringLiteral("-run-") + n, icons::Icon::run,
                                      QStringLiteral("Run in terminal"),
                                      widgets::IconButton::Size::Small, this);
      b.run->set_palette(palette_);
      // What Run types, exactly: shown to assistive tools as the button's description.
      b.run->setAccessibleDescription(qstring(*fence.command));
      // Captures the block number instead of the command: the layout may have been replaced before
      // the click, so the fence is looked up again, and a block that no longer exists does
      // nothing.
      b.run->set_command([this, block = fence.block] {
        const MessageLayout& l = layout_for(width());
        for (const FenceBox& f : l.fences())
          if (f.block == block && f.command && chat_ && chat_->run) {
            const std::string command = *f.command;  // the callback may change the message
            chat_->run(command);
          }
      });
      b.run->show();
    } else if (!fence.command && b.run) {
      delete b.run;
      b.run = nullptr;
    }
    if (!b.copy) {
      const QString id = c + QStringLiteral("-copy-") + n;
      b.copy = new widgets::IconButton(id, copied(id) ? icons::Icon::check : icons::Icon::copy,
                                       QStringLiteral("Copy code"),
                                       widgets::IconButton::Size::Small, this);
      b.copy->set_palette(palette_);
      b.copy->set_command([this, block = fence.block, id] {
        const MessageLayout& l = layout_for(width());
        for (const FenceBox& f : l.fences())
          if (f.block == block)
            copy(f.code, id);
      });
      b.copy->show();
    }
    // Under an unchanged layout the buttons outside the area are already in place; a new layout
    // may have shifted any of them.
    if (moved || seen) {
      QPointF at = fence.buttons;
      if (b.run) {
        b.run->move(at.toPoint());
        at.rx() += 24 + 2;
      }
      b.copy->move(at.toPoint());
    }
    kept.push_back(b);
  }
  for (; old != buttons_.end(); ++old) {
    delete old->run;
    delete old->copy;
  }
  buttons_ = std::move(kept);
}

void MessageView::sync_copy_icons() {
  // Works because the button's object name is the id that its command passes to copy().
  for (FenceButtons& b : buttons_)
    if (b.copy)
      b.copy->set_icon(copied(b.copy->objectName()) ? icons::Icon::check : icons::Icon::copy);
}

// Shows, places or hides the bar from the present state, so it can be called after any change. The
// bar needs a chat, a visible view, no drag in progress and selected text in the block where the
// selection ends.
void MessageView::sync_bar() {
  const auto range = chat_ && !dragging() && isVisible() ? selection() : std::nullopt;
  std::optional<std::size_t> end_offset;
  const MessageLayout* layout = nullptr;
  if (range) {
    layout = &layout_for(width());
    if (const TextItem* end = layout->item(range->second.block)) {
      // Measures the selected part of the end block alone. From block 3, offset 5, to block 4,
      // offset 0, both s and e are 0 and the bar stays away; with end offset 2 it shows. The cut
      // to the text's size covers offsets beyond its end.
      const std::size_t s = range->first.block == range->second.block
                                ? std::min(range->first.offset, end->text.size())
                                : 0;
      const std::size_t e = std::min(range->second.offset, end->text.size());
      if (s < e)
        end_offset = e;
    }
  }
  if (!end_offset) {
    if (bar_)
      bar_->hide();
    return;
  }
  QWidget* host = window();
  if (!bar_) {
    SelectionBar::Actions actions;
    actions.copy = [this] {
      if (const std::optional<std::string> text = selected_text())
        copy(*text, qstring(chat_->id) + QStringLiteral("-copy"));
    };
    actions.quote = [this] {
      if (const std::optional<std::string> text = selected_text(); text && chat_ && chat_->quote)
        chat_->quote(*text);
    };
    actions.look_up = [this] {
      if (const std::optional<std::string> text = selected_text(); text && chat_ && chat_->look_up)
        chat_->look_up(*text);
    };
    actions.open = [this](const std::string& target) {
      if (chat_ && chat_->open)
        chat_->open(target);
    };
    bar_ = new SelectionBar(qstring(chat_->id), std::move(actions), host);
  } else if (bar_->parentWidget() != host) {
    // The view now sits in another window. setParent hides a widget, which the show() below
    // undoes.
    bar_->setParent(host);
  }
  // The panel shows while it belongs to this message and still names the selected text.
  std::optional<markdown::LookupPanel> panel = owner_->lookup();
  if (panel) {
    const std::optional<std::string> text = selected_text();
    if (panel->id != id() || !text || utf8::trim(*text) != panel->word)
      panel.reset();
  }
  bar_->sync(range->second.block, palette_, copied(qstring(chat_->id) + QStringLiteral("-copy")),
             panel);
  // Anchored at the top left of the block's text, 4 px up, kept 8 px inside the window.
  const TextItem* end = layout->item(range->second.block);
  QPoint at = mapTo(host, (end->origin - QPointF(0, 4)).toPoint());
  if (host == this)
    at = (end->origin - QPointF(0, 4)).toPoint();
  const QSize size = bar_->sizeHint().expandedTo(bar_->size());
  // std::clamp needs an upper bound no lower than 8, hence the inner max: a bar 240 px wide in a
  // window of 200 px would give -48.
  at.setX(std::clamp(at.x(), 8, std::max(8, host->width() - size.width() - 8)));
  at.setY(std::clamp(at.y(), 8, std::max(8, host->height() - size.height() - 8)));
  bar_->move(at);
  bar_->show();
  bar_->raise();
}

void MessageView::open_target(const std::string& target) {
  const markdown::LinkAction action =
      markdown::link_action(target, chat_.has_value() && static_cast<bool>(chat_->open));
  // Uses chat_->open directly, which depends on link_action answering OpenFile only when its
  // second argument is true.
  if (const auto* file = std::get_if<markdown::OpenFile>(&action)) {
    chat_->open(file->path.string());
  } else if (const auto* url = std::get_if<markdown::OpenUrl>(&action)) {
    desktop::opener_for(this).open_url(url->url);
  }
}

void MessageView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const MessageLayout& layout = layout_for(width());
  const QPointF at = event->position();
  pressed_link_ = layout.link_at(at);
  // Kept after the release, as keyPressEvent scrolls this block; a press outside wide code clears
  // it.
  pressed_code_ = layout.wide_code_at(at);
  // The nearest text answers, so a press beside the text starts a selection too. A message without
  // text starts none, and later moves are ignored.
  if (const std::optional<markdown::Point> point = layout.point_at(at)) {
    dragging_ = true;
    owner_->start(id(), text_, *point);
  }
  if (chat_ && chat_->focus)
    chat_->focus();
  else
    setFocus(Qt::MouseFocusReason);
  update();
}

void MessageView::mouseMoveEvent(QMouseEvent* event) {
  const MessageLayout& layout = layout_for(width());
  const QPointF at = event->position();
  if (!(event->buttons() & Qt::LeftButton)) {
    setCursor(layout.link_at(at)     ? Qt::PointingHandCursor
              : layout.over_text(at) ? Qt::IBeamCursor
                                     : Qt::ArrowCursor);
    return;
  }
  if (!dragging_)
    return;
  if (const std::optional<markdown::Point> point = layout.point_at(at))
    owner_->drag(id(), *point);
}

void MessageView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  const MessageLayout& layout = layout_for(width());
  dragging_ = false;
  const std::optional<LinkHit> released = layout.link_at(event->position());
  const std::optional<LinkHit> pressed = std::exchange(pressed_link_, std::nullopt);
  std::optional<std::string> target;
  // The layout may have been replaced since the press. Equality with a hit on the present one
  // means the stored indices fit it, so they can be used to read the target.
  if (pressed && released == pressed)
    target = layout.texts()[pressed->item].links[pressed->link].target;
  owner_->release();
  // After the release: the handler may change the message, which drops this layout.
  if (target)
    open_target(*target);
  update();
}

void MessageView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    if (const std::optional<std::string> text = selected_text())
      QGuiApplication::clipboard()->setText(qstring(*text));
    return;
  }
  if (pressed_code_ && event->modifiers() == Qt::NoModifier) {
    // The wide code block last pressed scrolls sideways; the message does not move.
    MessageLayout& layout = current();
    const qreal x = layout.scroll(*pressed_code_);
    std::optional<qreal> to;
    switch (event->key()) {
      case Qt::Key_Home:
        to = 0;
        break;
      case Qt::Key_End:
        to = layout.max_scroll(*pressed_code_);
        break;
      case Qt::Key_Left:
        to = x - 40;
        break;
      case Qt::Key_Right:
        to = x + 40;
        break;
      default:
        break;
    }
    // Targets may lie out of range, as set_scroll clamps them: Left at offset 10 asks for -30 and
    // ends at 0. The key is consumed even when nothing moved.
    if (to) {
      if (layout.set_scroll(*pressed_code_, *to))
        update();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace quorvel::markdown_view
