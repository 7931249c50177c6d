#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "app/dialogs.h"

namespace quorvel::testing {

namespace detail {

// One kind of dialog answered from a queue: each question takes the oldest queued answer, which
// arrives on a later turn of the event loop as the user's would; with none queued the real
// dialog opens. Every request is kept.
template <typename Answer, typename Request>
class Answers {
 public:
  std::deque<Answer> queued;
  std::vector<Request> asked;

 protected:
  // False when the real dialog has to answer.
  bool answer(QWidget* parent, Request request, std::function<void(Answer)>& answered) {
    asked.push_back(std::move(request));
    if (queued.empty())
      return false;
    Answer next = std::move(queued.front());
    queued.pop_front();
    QTimer::singleShot(
        0, parent, [answered = std::move(answered), next = std::move(next)] { answered(next); });
    return true;
  }
};

}  // namespace detail

class AnsweredFolders final : public app::FolderPrompt,
                              public detail::Answers<app::FolderAnswer, app::FolderRequest> {
 public:
  void ask(QWidget* parent, const app::FolderRequest& request,
           std::function<void(app::FolderAnswer)> answered) override {
    if (!answer(parent, request, answered))
      real_.ask(parent, request, std::move(answered));
  }

 private:
  app::QtFolderPrompt real_;
};

class AnsweredButtons final : public app::ButtonPrompt,
                              public detail::Answers<QString, app::ButtonRequest> {
 public:
  void ask(QWidget* parent, const app::ButtonRequest& request,
           std::function<void(QString)> answered) override {
    if (!answer(parent, request, answered))
      real_.ask(parent, request, std::move(answered));
  }

 private:
  app::QtButtonPrompt real_;
};

class AnsweredFiles final : public app::FilesPicker,
                            public detail::Answers<std::vector<std::filesystem::path>, bool> {
 public:
  void ask(QWidget* parent,
           std::function<void(std::vector<std::filesystem::path>)> answered) override {
    if (!answer(parent, true, answered))
      real_.ask(parent, std::move(answered));
  }

 private:
  app::QtFilesPicker real_;
};

class AnsweredPictures final : public app::PicturePicker,
                               public detail::Answers<app::PictureAnswer, QString> {
 public:
  void ask(QWidget* parent, const QString& title,
           std::function<void(app::PictureAnswer)> answered) override {
    if (!answer(parent, title, answered))
      real_.ask(parent, title, std::move(answered));
  }

 private:
  app::QtPicturePicker real_;
};

// The four kinds, for a test to queue answers in and to hand to a window or a fake shell.
struct AnsweredDialogs {
  std::shared_ptr<AnsweredFolders> folders = std::make_shared<AnsweredFolders>();
  std::shared_ptr<AnsweredButtons> buttons = std::make_shared<AnsweredButtons>();
  std::shared_ptr<AnsweredFiles> files = std::make_shared<AnsweredFiles>();
  std::shared_ptr<AnsweredPictures> pictures = std::make_shared<AnsweredPictures>();

  app::Dialogs dialogs() const { return {folders, buttons, files, pictures}; }
};

}  // namespace quorvel::testing
