/*
 * Runs speech input for one chat composer at a time: a helper process captures the microphone, and
 * its words are previewed in, then committed to, that composer. The state is the hub's single
 * optional dictation, so a new start ends whichever one was there. The capture's reader thread
 * only queues a drain on the main thread; the drain takes the waiting events one by one and
 * applies each to the composer or to the status notice. A drain carries its task number and stops
 * as soon as the current dictation has another.
 */
#include "app/chat/dictation.h"

#include <QMetaObject>
#include <QObject>

#include "app/chat/column.h"
#include "app/chat/hub.h"
#include "app/shell.h"
#include "preferences/preferences.h"

namespace quorvel::app::chat {

// Stops only when this chat is the one listening. A dictation in another chat, or one here that is
// down to a message, is replaced by a fresh start.
void Hub::toggle_dictation(std::uint64_t id) {
  if (dictation_ && dictation_->chat == id && dictation_->listening) {
    stop_dictation();
    return;
  }
  stop_dictation();
  // A refusal is kept as a dictation without capture and not listening, so its message has
  // somewhere to show and the next toggle tries again.
  const auto refused = [&](std::string message) {
    dictation_ = Dictation{.message = std::move(message), .chat = id};
    shell_.notify();
  };
  if (!quorvel::meeting::supported())
    return refused("Dictation needs macOS 26.");
  const std::optional<std::filesystem::path> helper = capture_helper_();
  if (!helper)
    return refused("Dictation isn't available in this build.");
  const auto& microphone = shell_.preferences().meeting_microphone;
  const std::uint64_t task = ++dictation_tasks_;
  // Runs on the reader thread: only posts. The drain finds the dictation again by its task, so a
  // late wake of an ended one does nothing.
  auto started = quorvel::meeting::Dictate::start(
      *helper, microphone ? std::optional<std::string>(microphone->uid) : std::nullopt,
      [this, context = context_.get(), task] {
        QMetaObject::invokeMethod(
            context, [this, task] { drain_dictation(task); }, Qt::QueuedConnection);
      });
  if (!started)
    return refused(started.error().text());
  dictation_ =
      Dictation{.task = task, .chat = id, .capture = std::move(*started), .listening = true};
  if (chats_.contains(id))
    columns_->focus_composer(id);
  shell_.notify();
}

void Hub::stop_dictation() {
  // Moved out first, so anything called below already finds no current dictation.
  std::optional<Dictation> ended = std::exchange(dictation_, std::nullopt);
  if (ended) {
    if (Chat* chat = live(ended->chat); chat && chat->composer)
      chat->composer->abandon_speech();
    if (ended->capture)
      ended->capture->close_stdin();
    // Dropping it ends the process.
    ended.reset();
  }
  shell_.notify();
}

void Hub::dictation_status(std::uint64_t id, std::optional<std::string> message, bool listening) {
  if (!dictation_ || dictation_->chat != id)
    return;
  dictation_->message = std::move(message);
  // Without a capture process the state can never become listening, whatever the caller asks for.
  dictation_->listening = listening && dictation_->capture.has_value();
  shell_.notify();
}

bool Hub::dictation_key(std::uint64_t id, text_field::Key key) {
  if (!dictation_ || dictation_->chat != id || !dictation_->listening)
    return false;
  // Enter drops the words still being previewed but reports the key as not taken, while Escape is
  // used up by stopping.
  if (key == text_field::Key::Enter) {
    if (Chat* chat = live(id); chat && chat->composer)
      chat->composer->abandon_speech();
    return false;
  }
  if (key == text_field::Key::Escape) {
    stop_dictation();
    return true;
  }
  return false;
}

void Hub::drain_dictation(std::uint64_t task) {
  // An event may end the capture, and with it the channel.
  while (dictation_ && dictation_->task == task && dictation_->capture) {
    std::optional<quorvel::meeting::Event> event = dictation_->capture->events().try_receive();
    if (!event)
      return;
    apply_dictation(*event);
  }
}

void Hub::apply_dictation(const quorvel::meeting::Event& event) {
  using quorvel::meeting::Line;
  const std::uint64_t id = dictation_->chat;
  Chat* chat = live(id);
  // Ends the process but keeps the dictation and its message, so an error reported just before the
  // end stays readable.
  const auto ended = [&] {
    if (chat && chat->composer)
      chat->composer->abandon_speech();
    dictation_->listening = false;
    dictation_->capture.reset();
    shell_.notify();
  };
  if (std::holds_alternative<quorvel::meeting::Event::Ended>(event.value))
    return ended();
  const Line::Value& line = std::get<Line>(event.value).value;
  if (const auto* segment = std::get_if<quorvel::meeting::Segment>(&line)) {
    // An error line has already switched `listening` off, so segments that arrive after it are
    // ignored.
    if (!dictation_->listening || !chat || !chat->composer)
      return;
    if (segment->final)
      chat->composer->commit_speech(segment->text);
    else
      chat->composer->preview_speech(segment->text);
    shell_.notify();
  } else if (std::holds_alternative<Line::Started>(line)) {
    dictation_status(id, std::nullopt, true);
  } else if (const auto* downloading = std::get_if<Line::Downloading>(&line)) {
    dictation_status(id, downloading->message, true);
  } else if (const auto* microphone = std::get_if<Line::Microphone>(&line)) {
    if (microphone->name)
      dictation_status(id, microphone->name, true);
  } else if (const auto* error = std::get_if<Line::Error>(&line)) {
    dictation_status(id, error->message, false);
  } else if (std::holds_alternative<Line::Stopped>(line)) {
    ended();
  }
}

}  // namespace quorvel::app::chat
