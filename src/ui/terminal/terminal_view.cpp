#include "ui/terminal/terminal_view.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QRegion>
#include <QTimer>
#include <QUrl>

#include "attachments/attachments.h"
#include "base/folders.h"
#include "terminal/colors.h"
#include "terminal/keys.h"
#include "terminal/title.h"
#include "ui/assets/fonts.h"
#include "ui/icons/icons.h"
#include "ui/widgets/color.h"
#include "ui/widgets/control.h"

namespace quorvel::terminal {

namespace {

using terminal_engine::Cell;
using terminal_engine::Keystroke;

constexpr int kPadding = 6;
constexpr int kStatusHeight = 28;
constexpr std::size_t kRecordLimit = 524'288;
constexpr std::size_t kPasteLimit = 1'048'576;
constexpr float kFontSize = 15;
// The longest a synchronized update holds the screen.
constexpr std::chrono::milliseconds kHoldLimit{200};
// A new shell's prompt: its first text once the output went quiet this long, or nothing for
// this long.
constexpr std::chrono::milliseconds kPromptQuiet{150};
constexpr std::chrono::milliseconds kPromptWait{3000};

QFont grid_font(bool bold, bool italic) {
  QFont font(assets::mono_family());
  font.setPixelSize(static_cast<int>(kFontSize));
  font.setWeight(bold ? QFont::Bold : QFont::Medium);
  font.setItalic(italic);
  font.setKerning(false);
  font.setStyleHint(QFont::Monospace);
  return font;
}

// The grid font as raw glyphs, one per weight and style.
const QRawFont& raw_font(bool bold, bool italic) {
  static std::array<std::optional<QRawFont>, 4> fonts;
  std::optional<QRawFont>& font = fonts[(bold ? 2 : 0) + (italic ? 1 : 0)];
  if (!font)
    font = QRawFont::fromFont(grid_font(bold, italic));
  return *font;
}

// The grid font's measures, taken once: the font does not change while the program runs.
struct Metrics {
  QFontMetricsF font;
  float cell_width;
  qreal baseline;
};

const Metrics& metrics() {
  static const Metrics measured = [] {
    QFontMetricsF font(grid_font(false, false));
    const auto cell = static_cast<float>(font.horizontalAdvance(QStringLiteral("M")));
    return Metrics{font, usable_cell_width(cell),
                   (kLineHeight - font.height()) / 2 + font.ascent()};
  }();
  return measured;
}

QColor rgb(vt::Rgb c) {
  return QColor(c.r, c.g, c.b);
}

bool single_ascii_text(const std::string& text) {
  return text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80;
}

// The underline in its style (single, double, curly, dotted, dashed) and the strike-through of
// one run whose cells span `area`; `underline` and `strike` are their colours.
void paint_decoration(QPainter& painter, const Cell& cell, const QRectF& area, qreal baseline,
                      const QFontMetricsF& metrics, const QColor& underline, const QColor& strike) {
  const qreal thickness = std::max<qreal>(1, std::round(metrics.lineWidth()));
  const qreal left = area.left(), right = area.right();
  const qreal under = std::min(area.top() + baseline + std::max<qreal>(metrics.underlinePos(), 1),
                               area.bottom() - 2 * thickness);
  painter.save();
  painter.setPen(Qt::NoPen);
  switch (cell.underline) {
    case 0:
      break;
    case 2:
      painter.fillRect(QRectF(left, under - thickness, area.width(), thickness), underline);
      painter.fillRect(QRectF(left, under + thickness, area.width(), thickness), underline);
      break;
    case 3: {
      // A wave whose period is a third of the line height.
      QPainterPath wave;
      const qreal amplitude = 1.5 * thickness, period = std::max<qreal>(area.height() / 3, 4);
      wave.moveTo(left, under);
      for (qreal x = left; x < right; x += period) {
        wave.quadTo(x + period / 4, under - amplitude, x + period / 2, under);
        wave.quadTo(x + 3 * period / 4, under + amplitude, x + period, under);
      }
      painter.setClipRect(area);
      painter.setRenderHint(QPainter::Antialiasing);
      painter.strokePath(wave, QPen(underline, thickness));
      break;
    }
    case 4:
    case 5: {
      const qreal dash = cell.underline == 4 ? thickness : 3 * thickness;
      const qreal gap = cell.underline == 4 ? thickness : 2 * thickness;
      for (qreal x = left; x < right; x += dash + gap)
        painter.fillRect(QRectF(x, under, std::min(dash, right - x), thickness), underline);
      break;
    }
    default:
      painter.fillRect(QRectF(left, under, area.width(), thickness), underline);
      break;
  }
  if (cell.flags.strikethrough) {
    const qreal y = area.top() + baseline - metrics.strikeOutPos();
    painter.fillRect(QRectF(left, y, area.width(), thickness), strike);
  }
  painter.restore();
}

QString qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The engine's name of a key the window system reports.
std::string key_name(const QKeyEvent& event) {
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key >= Qt::Key_0 && key <= Qt::Key_9)
    return std::string(1, static_cast<char>('0' + (key - Qt::Key_0)));
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
    return "f" + std::to_string(key - Qt::Key_F1 + 1);
  switch (key) {
    case Qt::Key_Space:
      return "space";
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return "enter";
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return "tab";
    case Qt::Key_Backspace:
      return "backspace";
    case Qt::Key_Delete:
      return "delete";
    case Qt::Key_Escape:
      return "escape";
    case Qt::Key_Home:
      return "home";
    case Qt::Key_End:
      return "end";
    case Qt::Key_Insert:
      return "insert";
    case Qt::Key_PageUp:
      return "pageup";
    case Qt::Key_PageDown:
      return "pagedown";
    case Qt::Key_Up:
      return "up";
    case Qt::Key_Down:
      return "down";
    case Qt::Key_Left:
      return "left";
    case Qt::Key_Right:
      return "right";
    case Qt::Key_QuoteLeft:
      return "`";
    case Qt::Key_Backslash:
      return "\\";
    case Qt::Key_BracketLeft:
      return "[";
    case Qt::Key_BracketRight:
      return "]";
    case Qt::Key_Comma:
      return ",";
    case Qt::Key_Equal:
      return "=";
    case Qt::Key_Minus:
      return "-";
    case Qt::Key_Period:
      return ".";
    case Qt::Key_Apostrophe:
      return "'";
    case Qt::Key_Semicolon:
      return ";";
    case Qt::Key_Slash:
      return "/";
    default:
      break;
  }
  // Other keys are named by the one character they type, if any.
  const QString text = event.text();
  if (text.size() == 1 && text[0].isPrint())
    return text.toLower().toStdString();
  return {};
}

Modifiers modifiers_of(Qt::KeyboardModifiers m) {
  return {m.testFlag(Qt::ControlModifier), m.testFlag(Qt::AltModifier),
          m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::MetaModifier)};
}

// The key under a shifted punctuation symbol on a US keyboard.
std::optional<Qt::Key> unshifted(Qt::Key symbol) {
  switch (symbol) {
    case Qt::Key_Less:
      return Qt::Key_Comma;
    case Qt::Key_Greater:
      return Qt::Key_Period;
    case Qt::Key_Bar:
      return Qt::Key_Backslash;
    case Qt::Key_Question:
      return Qt::Key_Slash;
    case Qt::Key_Colon:
      return Qt::Key_Semicolon;
    case Qt::Key_QuoteDbl:
      return Qt::Key_Apostrophe;
    case Qt::Key_BraceLeft:
      return Qt::Key_BracketLeft;
    case Qt::Key_BraceRight:
      return Qt::Key_BracketRight;
    case Qt::Key_Plus:
      return Qt::Key_Equal;
    case Qt::Key_Underscore:
      return Qt::Key_Minus;
    case Qt::Key_AsciiTilde:
      return Qt::Key_QuoteLeft;
    default:
      return std::nullopt;
  }
}

Keystroke keystroke_of(const QKeyEvent& event) {
  return keystroke(key_name(event), event.text().toStdString(), modifiers_of(event.modifiers()));
}

// Mouse modifier bits: shift 1, control 2, alt 4, platform 8.
std::uint16_t mouse_modifiers(Qt::KeyboardModifiers m) {
  const terminal_engine::Keystroke k = keystroke({}, {}, modifiers_of(m));
  return static_cast<std::uint16_t>((k.shift ? 1 : 0) | (k.control ? 2 : 0) | (k.alt ? 4 : 0) |
                                    (k.platform ? 8 : 0));
}

std::string title_of(vt::Terminal& terminal) {
  return terminal.title().value_or(std::string());
}
std::string pwd_of(vt::Terminal& terminal) {
  return terminal.pwd().value_or(std::string());
}

// "Reconnect terminal" with the connection icon.
class ReconnectButton final : public widgets::Control {
 public:
  explicit ReconnectButton(QWidget* parent) : Control(parent) {
    setObjectName(QStringLiteral("reconnect"));
    setAccessibleName(label());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
  }
  static QString label() { return QStringLiteral("Reconnect terminal"); }
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(QFontMetricsF(font()).horizontalAdvance(label()))) + 36, 22};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const theme::Palette& p = palette_in_use();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovered() || focus_visible()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(widgets::qcolor(p.surfaces[theme::kHover]));
      painter.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QColor colour = widgets::qcolor(p.text);
    const QPixmap icon =
        icons::pixmap(icons::Icon::connection, QSize(14, 14), colour, devicePixelRatioF());
    painter.drawPixmap(QPointF(8, (height() - 14) / 2.0), icon);
    painter.setPen(colour);
    painter.drawText(QRectF(28, 0, width() - 30, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     label());
  }
};

}  // namespace

// The line under the grid while the program has exited or the connection failed.
class TerminalView::StatusBar final : public QWidget {
 public:
  explicit StatusBar(TerminalView* view) : QWidget(view) {
    setObjectName(QStringLiteral("terminal-status"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 3, 6, 3);
    row->setSpacing(8);
    row->addStretch(1);
    reconnect_ = new ReconnectButton(this);
    row->addWidget(reconnect_);
    reconnect_->set_command([view] {
      view->connect();
      view->update();
    });
    hide();
  }

  void set(const QString& text, bool reconnect, const theme::Palette& palette) {
    if (text_ != text || palette_ != palette) {
      text_ = text;
      palette_ = palette;
      setAccessibleName(text);
      reconnect_->set_palette(palette);
      update();
    }
    reconnect_->setVisible(reconnect);
  }
  const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), widgets::qcolor(palette_.surfaces[theme::kButton]));
    painter.setPen(widgets::qcolor(palette_.text_secondary));
    const qreal right = reconnect_->isVisible() ? reconnect_->x() - 8 : width() - 10;
    const QRectF area(10, 0, std::max<qreal>(right - 10, 0), height());
    const QString shown = QFontMetricsF(font()).elidedText(text_, Qt::ElideRight, area.width());
    painter.drawText(area, Qt::AlignLeft | Qt::AlignVCenter, shown);
  }

 private:
  QString text_;
  theme::Palette palette_;
  ReconnectButton* reconnect_;
};

Result<TerminalView*> TerminalView::create(core::Config config, std::optional<std::string> address,
                                           std::filesystem::path cwd, theme::Theme theme,
                                           QWidget* parent) {
  auto engine = terminal_engine::Engine::create();
  if (!engine)
    return fail(engine.error());
  const TerminalColors& colors = terminal_colors(theme);
  if (auto set = engine->colors(colors.foreground, colors.background, colors.ansi); !set)
    return fail(set.error());
  return new TerminalView(std::move(*engine), std::move(config), std::move(address), std::move(cwd),
                          theme, parent);
}

TerminalView::TerminalView(terminal_engine::Engine engine, core::Config config,
                           std::optional<std::string> address, std::filesystem::path cwd,
                           theme::Theme theme, QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      cwd_(std::move(cwd)),
      engine_(std::move(engine)),
      address_(std::move(address)),
      theme_(theme) {
  setObjectName(QStringLiteral("terminal-view"));
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setMouseTracking(true);
  setAcceptDrops(true);
  setCursor(Qt::IBeamCursor);
  status_bar_ = new StatusBar(this);
  prompt_timer_ = new QTimer(this);
  prompt_timer_->setSingleShot(true);
  QObject::connect(prompt_timer_, &QTimer::timeout, this, [this] { type_pending(); });
  connect();
}

TerminalView::~TerminalView() {
  // The connection goes first, so its thread never wakes a view being torn down.
  connection_.reset();
}

void TerminalView::connect() {
  connection_.reset();
  connection_.emplace(core::Connection::start(config_, address_, cwd_, display(theme_), [this] {
    if (!drain_posted_.exchange(true))
      QMetaObject::invokeMethod(
          this, [this] { drain(); }, Qt::QueuedConnection);
  }));
  connection_->set_size(size_.columns, size_.rows);
  exited_ = false;
  failed_ = false;
  // Held input waits for the prompt of the terminal attached next.
  awaiting_prompt_ = false;
  prompt_timer_->stop();
  // A draft that never showed up in the input box must not hold back every later one.
  draft_in_flight_.reset();
  status_ = "Connecting…";
  changed();
}

void TerminalView::drain() {
  drain_posted_ = false;
  const QPointer<TerminalView> alive(this);
  while (connection_) {
    std::optional<core::Event> next = connection_->try_receive();
    if (!next)
      break;
    apply(std::move(*next));
    if (!alive)
      return;
  }
  // One comparison of the screen for all the output taken in this turn.
  if (std::exchange(rows_changed_, false))
    refresh();
}

void TerminalView::apply(core::Event event) {
  if (auto* attached = std::get_if<core::event::Attached>(&event)) {
    status_ = fmt::format("{} · Core {}", attached->address, attached->version);
    address_ = attached->address;
    send(core::input::Resize{size_.columns, size_.rows});
    if (kill_requested_) {
      send(core::input::Kill{});
    } else {
      if (reset_record_on_attach_) {
        // A shell that has not printed its prompt yet would echo the command before it, and the
        // prompt would end up in front of the output: the command waits for the prompt.
        awaiting_prompt_ = true;
        prompt_timer_->start(kPromptWait);
      } else {
        input(std::exchange(pending_input_, {}));
      }
    }
    emit_event(event::Status{});
    changed();
  } else if (auto* output = std::get_if<core::event::Output>(&event)) {
    vt::Terminal& terminal = engine_.terminal();
    const std::string title = title_of(terminal), pwd = pwd_of(terminal);
    engine_.feed(output->bytes);
    if (record_) {
      record_->append(output->bytes);
      if (record_->size() > kRecordLimit)
        record_->erase(0, record_->size() - kRecordLimit);
    }
    if (draft_in_flight_ && !input_empty(*draft_in_flight_))
      draft_in_flight_.reset();
    if (title_of(terminal) != title || pwd_of(terminal) != pwd)
      emit_event(event::Title{auto_title()});
    send(core::input::Ack{static_cast<std::uint32_t>(output->bytes.size())});
    if (std::string replies = engine_.responses(); !replies.empty())
      send(core::input::Replies{std::move(replies)});
    // The runtime's restore of the empty screen comes first; the prompt is the first text.
    if (awaiting_prompt_ && engine_.read_screen().find_first_not_of(" \n") != std::string::npos)
      prompt_timer_->start(kPromptQuiet);
    emit_event(event::Output{});
    // A program that draws in synchronized updates is shown only whole frames: the screen is
    // held until it ends the update, or for a short while at most.
    if (engine_.terminal().mode(2026).value_or(false)) {
      if (!held_since_) {
        held_since_ = std::chrono::steady_clock::now();
        QTimer::singleShot(kHoldLimit, this, [this] { update(); });
      }
      return;
    }
    held_since_.reset();
    changed(true);
  } else if (auto* exited = std::get_if<core::event::Exited>(&event)) {
    status_ = exited->text;
    exited_ = true;
    emit_event(event::Status{});
    changed();
  } else if (std::holds_alternative<core::event::Closed>(event)) {
    emit_event(event::Closed{});
  } else if (auto* failure = std::get_if<core::event::Failed>(&event)) {
    status_ = failure->text;
    failed_ = true;
    connection_.reset();
    emit_event(event::Status{});
    changed();
  }
}

bool TerminalView::send(core::Input in) {
  if (!connection_)
    return true;
  if (auto sent = connection_->send(std::move(in)); !sent) {
    status_ = sent.error().text();
    failed_ = true;
    emit_event(event::Status{});
    changed();
    return false;
  }
  return true;
}

void TerminalView::input(std::string bytes) {
  if (bytes.empty() || exited_ || failed_)
    return;
  vt::Terminal& terminal = engine_.terminal();
  if (terminal.viewport_offset() > 0) {
    terminal.scroll_viewport(vt::Terminal::Scroll::Bottom);
    update();
  }
  clear_selection();
  // The echo repaints its own rows when it comes back.
  if (send(core::input::Bytes{std::move(bytes)}))
    emit_event(event::Input{});
}

void TerminalView::run(std::string_view command) {
  std::string line = std::string(command) + "\r";
  if (address_ && !awaiting_prompt_)
    input(std::move(line));
  else
    pending_input_ += line;
}

void TerminalView::type_pending() {
  awaiting_prompt_ = false;
  prompt_timer_->stop();
  // The record starts with the command's echo, as it does for a terminal at its prompt.
  if (reset_record_on_attach_) {
    record_ = std::string();
    reset_record_on_attach_ = false;
  }
  input(std::exchange(pending_input_, {}));
}

std::vector<std::string> TerminalView::run_recorded(std::string_view command) {
  std::vector<std::string> lines;
  if (address_ && !awaiting_prompt_) {
    engine_.terminal().scroll_viewport(vt::Terminal::Scroll::Bottom);
    if (auto screen = engine_.screen())
      lines = prompt_context(*screen);
    record_ = std::string();
  } else {
    reset_record_on_attach_ = true;
  }
  run(command);
  return lines;
}

void TerminalView::stop_recording() {
  record_.reset();
  reset_record_on_attach_ = false;
}

bool TerminalView::input_empty(agent::Provider kind) {
  vt::Terminal& terminal = engine_.terminal();
  const std::size_t scrolled = terminal.viewport_offset();
  const bool empty = engine_.agent_input_empty(kind);
  if (scrolled > 0)
    terminal.scroll_viewport(vt::Terminal::Scroll::Delta, -static_cast<std::int64_t>(scrolled));
  return empty;
}

Result<> TerminalView::prefill_draft(agent::Provider kind, std::string_view text) {
  if (draft_in_flight_)
    return fail("The previous draft is still reaching CLI. Your text is saved in Chat.");
  if (exited_ || failed_ || !connection_)
    return fail("CLI is not connected. Your draft is saved in Chat.");
  vt::Terminal& terminal = engine_.terminal();
  const std::size_t scrolled = terminal.viewport_offset();
  Result<std::string> bytes = engine_.draft_paste(kind, text);
  if (scrolled > 0)
    terminal.scroll_viewport(vt::Terminal::Scroll::Delta, -static_cast<std::int64_t>(scrolled));
  if (!bytes)
    return fail(bytes.error());
  if (auto sent = connection_->send(core::input::Bytes{std::move(*bytes)}); !sent)
    return fail(sent.error());
  draft_in_flight_ = kind;
  selection_.reset();
  update();
  return {};
}

bool TerminalView::accepts_draft(agent::Provider kind) {
  return !draft_in_flight_ && !exited_ && !failed_ && input_empty(kind);
}

void TerminalView::kill() {
  kill_requested_ = true;
  if (!failed_)
    send(core::input::Kill{});
  else if (!address_)
    emit_event(event::Closed{});
  else
    connect();
}

void TerminalView::set_theme(theme::Theme theme) {
  if (theme == theme_)
    return;
  theme_ = theme;
  const TerminalColors& colors = terminal_colors(theme);
  if (auto set = engine_.colors(colors.foreground, colors.background, colors.ansi); !set) {
    status_ = set.error().text();
    failed_ = true;
  }
  send(core::input::Display{display(theme)});
  changed();
}

std::string TerminalView::auto_title() {
  vt::Terminal& terminal = engine_.terminal();
  return terminal::auto_title(title_of(terminal), pwd_of(terminal), cwd_, folders::home());
}

void TerminalView::layout_grid(const QRectF& bounds) {
  cell_width_ = metrics().cell_width;
  bounds_ = bounds;
  const GridSize size = grid_size(static_cast<float>(bounds.width()),
                                  static_cast<float>(bounds.height()), cell_width_);
  if (size == size_)
    return;
  size_ = size;
  if (auto resized = engine_.resize(size.columns, size.rows,
                                    static_cast<std::uint32_t>(std::ceil(cell_width_)),
                                    static_cast<std::uint32_t>(kLineHeight));
      !resized)
    status_ = resized.error().text();
  if (connection_)
    connection_->set_size(size.columns, size.rows);
  send(core::input::Resize{size.columns, size.rows});
  if (std::string replies = engine_.responses(); !replies.empty())
    send(core::input::Replies{std::move(replies)});
  selection_.reset();
}

QRectF TerminalView::grid_area() const {
  const int bottom = status_bar_->isVisible() ? status_bar_->y() : height();
  return QRectF(kPadding, kPadding, std::max(width() - 2 * kPadding, 0),
                std::max(bottom - 2 * kPadding, 0));
}

const terminal_engine::Screen& TerminalView::prepare(const QRectF& bounds) {
  const std::string before = status_;
  layout_grid(bounds);
  const bool held = held_since_ && std::chrono::steady_clock::now() - *held_since_ < kHoldLimit;
  if (!held)
    held_since_.reset();
  if (held) {
    // The frame the program is still drawing stays hidden.
  } else if (auto screen = engine_.screen()) {
    screen_ = std::move(*screen);
  } else {
    status_ = screen.error().text();
    failed_ = true;
  }
  // Widgets are not rearranged while painting: the status bar follows on the next turn.
  if (status_ != before)
    QMetaObject::invokeMethod(
        this, [this] { changed(); }, Qt::QueuedConnection);
  return screen_;
}

void TerminalView::changed(bool rows_only) {
  const bool shown = exited_ || failed_;
  status_bar_->set(qstring(status_), failed_ && address_.has_value(), theme::palette(theme_));
  if (status_bar_->isVisible() != shown) {
    status_bar_->setVisible(shown);
    status_bar_->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
  }
  const Qt::CursorShape pointer =
      engine_.terminal().is_mouse_tracking() ? Qt::PointingHandCursor : Qt::IBeamCursor;
  if (cursor().shape() != pointer)
    setCursor(pointer);
  if (rows_only)
    rows_changed_ = true;
  else
    update();
}

void TerminalView::refresh() {
  // A hidden view is painted whole when it is shown.
  if (!isVisible())
    return;
  const terminal_engine::Screen before = screen_;
  const GridSize size = size_;
  const QRectF bounds = bounds_;
  prepare(grid_area());
  if (size_ != size || bounds_ != bounds || before.rows.size() != screen_.rows.size() ||
      engine_.terminal().viewport_offset() > 0 || !marked_.empty()) {
    update();
    return;
  }
  const auto row_rect = [&](std::size_t r) {
    return QRect(0, static_cast<int>(std::floor(bounds_.top() + r * kLineHeight)), width(),
                 static_cast<int>(std::ceil(kLineHeight)) + 1);
  };
  QRegion dirty;
  for (std::size_t r = 0; r < screen_.rows.size(); ++r)
    if (before.rows[r] != screen_.rows[r] && *before.rows[r] != *screen_.rows[r])
      dirty += row_rect(r);
  if (before.cursor != screen_.cursor) {
    if (before.cursor)
      dirty += row_rect(before.cursor->row);
    if (screen_.cursor)
      dirty += row_rect(screen_.cursor->row);
  }
  if (!dirty.isEmpty())
    update(dirty);
}

void TerminalView::clear_selection() {
  if (!selection_)
    return;
  selection_.reset();
  update();
}

void TerminalView::set_backing(const QColor& colour) {
  std::optional<QColor> backing;
  if (colour.alpha() == 255)
    backing = colour;
  if (backing == backing_)
    return;
  backing_ = backing;
  setAttribute(Qt::WA_OpaquePaintEvent, backing_.has_value());
  update();
}

void TerminalView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  status_bar_->setGeometry(0, height() - kStatusHeight, width(), kStatusHeight);
  // The grid follows the widget before the first paint, so a terminal is attached at the size it
  // is shown at, hidden tabs included.
  const std::string before = status_;
  layout_grid(grid_area());
  if (status_ != before)
    changed();
}

void TerminalView::replace_and_mark_text_in_range(std::optional<Range>, std::string text,
                                                  std::optional<Range>) {
  marked_ = std::move(text);
  update();
}

std::optional<TerminalView::Range> TerminalView::marked_text_range() const {
  if (marked_.empty())
    return std::nullopt;
  return Range{0, static_cast<std::size_t>(qstring(marked_).size())};
}

TerminalView::Range TerminalView::selected_text_range() const {
  const auto end = static_cast<std::size_t>(qstring(marked_).size());
  return {end, end};
}

std::string TerminalView::text_for_range(Range range, Range* adjusted) const {
  const QString text = qstring(marked_);
  const auto length = static_cast<std::size_t>(text.size());
  const std::size_t start = std::min(range.start, length);
  const std::size_t end = std::clamp(range.end, start, length);
  if (adjusted)
    *adjusted = {start, end};
  return text.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(end - start)).toStdString();
}

QRectF TerminalView::bounds_for_range(Range) const {
  const QPointF origin = bounds_.topLeft();
  if (!screen_.cursor)
    return QRectF(origin, QSizeF(0, 0));
  return QRectF(origin.x() + screen_.cursor->column * cell_width_,
                origin.y() + screen_.cursor->row * kLineHeight, cell_width_, kLineHeight);
}

void TerminalView::unmark_text() {
  marked_.clear();
  update();
}

void TerminalView::replace_text_in_range(std::optional<Range>, std::string_view text) {
  marked_.clear();
  Result<std::string> bytes = engine_.text(text);
  if (!bytes) {
    status_ = bytes.error().text();
    failed_ = true;
    changed();
    return;
  }
  input(std::move(*bytes));
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty())
    replace_text_in_range(std::nullopt, event->commitString().toStdString());
  if (event->preeditString().isEmpty())
    unmark_text();
  else
    replace_and_mark_text_in_range(std::nullopt, event->preeditString().toStdString(),
                                   std::nullopt);
  event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImCursorRectangle:
      return bounds_for_range(selected_text_range());
    case Qt::ImSurroundingText:
    case Qt::ImCurrentSelection:
      return QString();
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
      return 0;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    default:
      return QWidget::inputMethodQuery(query);
  }
}

bool TerminalView::key_down(const Keystroke& keystroke) {
  // The main screen's history pages with Shift; a full-screen program gets the key instead.
  if (const int page = scroll_page(keystroke);
      page != 0 && !engine_.terminal().alternate_screen()) {
    engine_.terminal().scroll_viewport(vt::Terminal::Scroll::Delta,
                                       -page * std::max<std::int64_t>(size_.rows - 1, 1));
    update();
    return true;
  }
  switch (key_action(keystroke)) {
    case KeyAction::Copy:
      if (selection_) {
        if (auto screen = engine_.screen())
          QApplication::clipboard()->setText(
              qstring(selected_text(*screen, *selection_, size_.columns)));
      }
      return true;
    case KeyAction::Paste: {
      const std::string text = QApplication::clipboard()->text().toStdString();
      if (text.size() > kPasteLimit) {
        status_ = "Paste exceeds 1 MiB";
        emit_event(event::Status{});
        changed();
      } else {
        input(engine_.paste(text));
      }
      return true;
    }
    case KeyAction::PassOn:
      return false;
    case KeyAction::Commit:
      // A program that takes every key as an escape code gets typing keys as keys too.
      if ((engine_.terminal().keyboard_flags() & 8) == 0) {
        replace_text_in_range(std::nullopt, *keystroke.text);
        return true;
      }
      [[fallthrough]];
    case KeyAction::Encode:
      if (Result<std::string> bytes = engine_.key(keystroke); bytes) {
        input(std::move(*bytes));
      } else {
        status_ = bytes.error().text();
        emit_event(event::Status{});
        changed();
      }
      return true;
  }
  return false;
}

bool TerminalView::event(QEvent* event) {
  // The terminal takes its keys before the application's shortcuts see them, except those it
  // passes on.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key_action(keystroke_of(*key)) != KeyAction::PassOn) {
      event->accept();
      return true;
    }
  }
  return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
  Keystroke keystroke = keystroke_of(*event);
  if (event->isAutoRepeat())
    keystroke.action = vt::key::Action::Repeat;
  if (key_down(keystroke)) {
    event->accept();
    return;
  }
  // Control alone belongs to the shell here, so Control with Shift reaches the application's
  // Control shortcut that no binding of its own took.
  if (kOs == Os::Other && keystroke.platform && window()) {
    const auto key = static_cast<Qt::Key>(event->key());
    // Shift turns the punctuation key under it into another symbol ("Ctrl+Shift+," arrives as
    // "<"): the shortcut is looked up under the symbol first, then under the unshifted key.
    QList<QKeySequence> plain{QKeySequence(QKeyCombination(Qt::ControlModifier, key))};
    if (const auto base = unshifted(key))
      plain.append(QKeySequence(QKeyCombination(Qt::ControlModifier, *base)));
    for (const QKeySequence& sequence : plain)
      for (QAction* action : window()->actions())
        if (action->isEnabled() && action->shortcuts().contains(sequence)) {
          action->trigger();
          event->accept();
          return;
        }
  }
  event->ignore();
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
  // Releases reach only a program that asked for key events; a held key's repeats come as
  // release and press pairs, of which the press tells.
  Keystroke keystroke = keystroke_of(*event);
  keystroke.action = vt::key::Action::Release;
  const KeyAction action = key_action(keystroke);
  if (event->isAutoRepeat() || (engine_.terminal().keyboard_flags() & 2) == 0 ||
      action == KeyAction::Copy || action == KeyAction::Paste || action == KeyAction::PassOn ||
      exited_ || failed_) {
    QWidget::keyReleaseEvent(event);
    return;
  }
  if (Result<std::string> bytes = engine_.key(keystroke); bytes && !bytes->empty())
    send(core::input::Bytes{std::move(*bytes)});
  event->accept();
}

bool TerminalView::focusNextPrevChild(bool) {
  // Tab belongs to the program.
  return false;
}

void TerminalView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  send(core::input::Focus{true});
  update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  send(core::input::Focus{false});
  update();
}

vt::mouse::Size TerminalView::mouse_size() const {
  const auto cell = static_cast<std::uint32_t>(std::ceil(cell_width_));
  return {cell * size_.columns, static_cast<std::uint32_t>(size_.rows * kLineHeight), cell,
          static_cast<std::uint32_t>(kLineHeight)};
}

QPointF TerminalView::grid_point(QPointF position) const {
  return position - bounds_.topLeft();
}

void TerminalView::report_mouse(vt::mouse::Action action, std::uint8_t button,
                                std::uint16_t modifiers, QPointF position) {
  if (exited_ || failed_ || !engine_.terminal().is_mouse_tracking())
    return;
  const QPointF at = grid_point(position);
  float x = static_cast<float>(at.x());
  // Without SGR pixel positions, positions line up with whole-pixel cells.
  if (!engine_.terminal().mode(1016).value_or(false))
    x *= std::ceil(cell_width_) / cell_width_;
  Result<std::string> bytes =
      engine_.mouse(action, button, modifiers, mouse_size(), x, static_cast<float>(at.y()));
  if (!bytes) {
    status_ = bytes.error().text();
    changed();
    return;
  }
  if (!bytes->empty()) {
    clear_selection();
    send(core::input::Bytes{std::move(*bytes)});
  }
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() == Qt::MiddleButton) {
    paste_selection(event->modifiers().testFlag(Qt::ShiftModifier));
    return;
  }
  if (event->button() != Qt::LeftButton)
    return;
  setFocus(Qt::MouseFocusReason);
  const QPointF position = event->position();
  if (!bounds_.contains(position))
    return;
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  if (!shift && engine_.terminal().is_mouse_tracking()) {
    mouse_pressed_ = true;
    selecting_ = false;
    report_mouse(vt::mouse::Action::Press, 1, mouse_modifiers(event->modifiers()), position);
    return;
  }
  const QPointF at = grid_point(position);
  const std::size_t index =
      cell_index(static_cast<float>(at.x()), static_cast<float>(at.y()), cell_width_, size_);
  selection_ = Selection{index, index};
  selecting_ = true;
  update();
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  const QPointF position = event->position();
  if (selecting_ && event->buttons().testFlag(Qt::LeftButton)) {
    const QPointF at = grid_point(position);
    selection_->head =
        cell_index(static_cast<float>(at.x()), static_cast<float>(at.y()), cell_width_, size_);
    update();
  } else if (mouse_pressed_) {
    report_mouse(vt::mouse::Action::Motion, 1, mouse_modifiers(event->modifiers()), position);
  } else if (!event->modifiers().testFlag(Qt::ShiftModifier) && bounds_.contains(position)) {
    report_mouse(vt::mouse::Action::Motion, vt::mouse::kNoButton,
                 mouse_modifiers(event->modifiers()), position);
  }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (event->button() != Qt::LeftButton)
    return;
  if (mouse_pressed_) {
    report_mouse(vt::mouse::Action::Release, 1, mouse_modifiers(event->modifiers()),
                 event->position());
    mouse_pressed_ = false;
  }
  if (selecting_ && selection_) {
    if (selection_->anchor == selection_->head) {
      // A click selects nothing; it only moves the focus.
      selection_.reset();
      update();
    } else if (QClipboard* clipboard = QApplication::clipboard(); clipboard->supportsSelection()) {
      if (auto screen = engine_.screen())
        clipboard->setText(qstring(selected_text(*screen, *selection_, size_.columns)),
                           QClipboard::Selection);
    }
  }
  selecting_ = false;
}

void TerminalView::paste_selection(bool shift) {
  // A program that takes the mouse gets the middle button itself, unless Shift is held.
  QClipboard* clipboard = QApplication::clipboard();
  if (!clipboard->supportsSelection() || (!shift && engine_.terminal().is_mouse_tracking()))
    return;
  setFocus(Qt::MouseFocusReason);
  const std::string text = clipboard->text(QClipboard::Selection).toStdString();
  if (text.size() > kPasteLimit) {
    status_ = "Paste exceeds 1 MiB";
    emit_event(event::Status{});
    changed();
    return;
  }
  input(engine_.paste(text));
}

void TerminalView::wheelEvent(QWheelEvent* event) {
  event->accept();
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  float lines = 0;
  if (!event->pixelDelta().isNull()) {
    const int pixels = event->pixelDelta().y() != 0 ? event->pixelDelta().y()
                                                    : (shift ? event->pixelDelta().x() : 0);
    lines = static_cast<float>(pixels) / kLineHeight;
  } else {
    // Some platforms turn a shifted wheel sideways.
    const int angle = event->angleDelta().y() != 0 ? event->angleDelta().y()
                                                   : (shift ? event->angleDelta().x() : 0);
    lines =
        static_cast<float>(angle) / 120.0f * static_cast<float>(QApplication::wheelScrollLines());
  }
  lines += wheel_remainder_;
  const float whole = std::trunc(lines);
  wheel_remainder_ = lines - whole;
  const auto n = static_cast<std::int32_t>(whole);
  if (n == 0)
    return;
  if (shift) {
    engine_.terminal().scroll_viewport(vt::Terminal::Scroll::Delta, -n);
  } else {
    const QPointF at = grid_point(event->position());
    float x = static_cast<float>(at.x());
    if (!engine_.terminal().mode(1016).value_or(false))
      x *= std::ceil(cell_width_) / cell_width_;
    Result<std::string> bytes = engine_.wheel(n, mouse_size(), x, static_cast<float>(at.y()));
    if (!bytes) {
      status_ = bytes.error().text();
      changed();
    } else if (!bytes->empty()) {
      send(core::input::Bytes{std::move(*bytes)});
    }
  }
  selection_.reset();
  update();
}

void TerminalView::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls())
    return;
  event->acceptProposedAction();
  drag_over_ = true;
  update();
}

void TerminalView::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  drag_over_ = false;
  update();
}

void TerminalView::dropEvent(QDropEvent* event) {
  drag_over_ = false;
  std::vector<std::filesystem::path> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile())
      paths.emplace_back(url.toLocalFile().toStdString());
  event->acceptProposedAction();
  drop_files(paths);
}

void TerminalView::drop_files(const std::vector<std::filesystem::path>& paths) {
  Result<std::string> quoted = attachments::quoted_paths(paths);
  if (!quoted) {
    status_ = quoted.error().text();
    emit_event(event::Status{});
    changed();
    return;
  }
  if (!quoted->empty()) {
    setFocus(Qt::OtherFocusReason);
    input(engine_.paste(*quoted + " "));
  }
  update();
}

void TerminalView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  if (backing_)
    for (const QRect& r : event->region())
      painter.fillRect(r, *backing_);
  if (drag_over_) {
    theme::Color fill = theme::palette(theme_).surfaces[theme::kSelected];
    fill.a = std::max(fill.a, 0.8f);
    painter.fillRect(rect(), widgets::qcolor(fill));
  }
  prepare(grid_area());
  paint_grid(painter, event->rect());
}

void TerminalView::paint_grid(QPainter& painter, const QRect& exposed) {
  const theme::Palette palette = theme::palette(theme_);
  const QPointF origin = bounds_.topLeft();
  const qreal cw = cell_width_;
  const auto cell_rect = [&](std::size_t c, std::size_t r) {
    return QRectF(origin.x() + static_cast<qreal>(c) * cw, origin.y() + r * kLineHeight, cw,
                  kLineHeight);
  };

  // Only the rows the paint event exposes: a frame of output asks for the rows it changed.
  const auto row_at = [&](qreal y) {
    return static_cast<std::size_t>(std::clamp<qreal>(std::floor((y - origin.y()) / kLineHeight), 0,
                                                      static_cast<qreal>(screen_.rows.size())));
  };
  const std::size_t top_row = row_at(exposed.top());
  const std::size_t end_row = std::min(row_at(exposed.bottom()) + 1, screen_.rows.size());

  // Backgrounds, then the selection over them.
  const QColor selection_fill = widgets::qcolor(palette.selection);
  for (std::size_t r = top_row; r < end_row; ++r) {
    const std::vector<Cell>& cells = *screen_.rows[r];
    for (std::size_t c = 0; c < cells.size(); ++c) {
      if (cells[c].has_bg)
        painter.fillRect(cell_rect(c, r), rgb(cells[c].bg));
      if (selection_ && selection_->contains(r * size_.columns + c))
        painter.fillRect(cell_rect(c, r), selection_fill);
    }
  }

  // Text in runs.
  const bool mark_selected = selection_ && palette.text_override.has_value();
  const QColor selected_text =
      palette.text_override ? widgets::qcolor(*palette.text_override) : QColor();
  const float faint = faint_factor(theme_);
  const QFontMetricsF& font_metrics = metrics().font;
  const qreal baseline = metrics().baseline;
  for (std::size_t r = top_row; r < end_row; ++r) {
    const std::vector<Cell>& cells = *screen_.rows[r];
    for (const Run& run : runs(cells, r, size_.columns, selection_, mark_selected)) {
      const Cell& first = cells[run.column];
      QColor colour;
      if (mark_selected && run.selected) {
        colour = selected_text;
      } else {
        colour = rgb(first.fg);
        if (first.flags.faint)
          colour.setAlphaF(faint);
      }
      const QPointF at(origin.x() + run.column * cw, origin.y() + r * kLineHeight + baseline);
      painter.setPen(colour);
      const bool ascii = run.text.size() == run.cells;
      if (ascii) {
        // Glyphs placed cell by cell, unshaped: no ligatures, no drift from the grid.
        const QRawFont& raw = raw_font(first.flags.bold, first.flags.italic);
        QGlyphRun glyphs;
        glyphs.setRawFont(raw);
        glyphs.setGlyphIndexes(raw.glyphIndexesForString(qstring(run.text)));
        QList<QPointF> positions;
        positions.reserve(run.cells);
        for (std::uint16_t i = 0; i < run.cells; ++i)
          positions.append(QPointF(i * cw, 0));
        glyphs.setPositions(positions);
        painter.drawGlyphRun(at, glyphs);
      } else {
        painter.setFont(grid_font(first.flags.bold, first.flags.italic));
        painter.drawText(at, qstring(run.text));
      }
      // Decorations are drawn here, in grid coordinates: Qt's own place them relative to the
      // painter's origin instead of the run (far off the text in a view that is not at 0, 0).
      if (first.underline != 0 || first.flags.strikethrough) {
        // A wide character's line covers its spacer cell too.
        std::size_t span = run.cells;
        if (!single_ascii_text(run.text)) {
          while (run.column + span < cells.size() && cells[run.column + span].spacer)
            ++span;
        }
        QColor line = colour;
        if (first.underline_color.kind != 0 && !(mark_selected && run.selected)) {
          if (auto c = engine_.terminal().resolve(first.underline_color))
            line = rgb(*c);
        }
        paint_decoration(painter, first,
                         QRectF(at.x(), origin.y() + r * kLineHeight, static_cast<qreal>(span) * cw,
                                kLineHeight),
                         baseline, font_metrics, line, colour);
      }
    }
  }

  // Where the view stands in the scrollback, while it is scrolled back.
  const vt::Terminal& terminal = engine_.terminal();
  if (const std::size_t back = terminal.viewport_offset(); back > 0) {
    const double history = static_cast<double>(terminal.scrollback_lines());
    const double total = history + size_.rows;
    const qreal track = bounds_.height();
    const qreal thumb = std::max<qreal>(track * size_.rows / total, 16);
    const qreal top = (track - thumb) * (history - static_cast<double>(back)) / history;
    QColor fill = widgets::qcolor(palette.text_secondary);
    fill.setAlphaF(0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.drawRoundedRect(QRectF(bounds_.right() + kPadding - 5, bounds_.top() + top, 4, thumb),
                            2, 2);
    painter.setRenderHint(QPainter::Antialiasing, false);
  }

  // The bar cursor and the composition text at it.
  if (hasFocus() && !exited_ && screen_.cursor) {
    const QRectF cell = cell_rect(screen_.cursor->column, screen_.cursor->row);
    painter.fillRect(QRectF(cell.topLeft(), QSizeF(2, kLineHeight)),
                     widgets::qcolor(palette.text_strong));
    if (!marked_.empty()) {
      painter.setFont(grid_font(false, false));
      painter.setPen(widgets::qcolor(palette.accent_text));
      painter.drawText(QPointF(cell.x(), cell.y() + baseline), qstring(marked_));
    }
  }
}

}  // namespace quorvel::terminal
