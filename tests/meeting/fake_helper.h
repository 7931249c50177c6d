#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quorvel::meeting::testing {

// The scripted stand-in of tests/fixtures/fake_meeting.cpp placed as `quorvel-meeting` in a
// folder of its own, with its script, its log and its cues there.
class FakeHelper final {
 public:
  FakeHelper();
  ~FakeHelper();
  FakeHelper(const FakeHelper&) = delete;
  FakeHelper& operator=(const FakeHelper&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::filesystem::path& folder() const { return folder_; }
  // The script of a meeting or dictation run, and of a listing.
  void script(const std::vector<std::string>& commands) const;
  void list_script(const std::vector<std::string>& commands) const;
  // Lets an "await NAME" of the script go on.
  void cue(const std::string& name) const;
  // The lines the fake has logged so far.
  std::vector<std::string> log() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// Polls until `done` holds or `limit` passes.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace quorvel::meeting::testing
