#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvel::meeting_helper::testing {

// build/bin/quorvel-meeting run with pipes on its standard input and output.
class HelperProcess final {
 public:
  explicit HelperProcess(const std::vector<std::string>& arguments);
  ~HelperProcess();

  // The next line, or none when the output ended or `limit` passed.
  std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Lines up to and including the first that `match` accepts.
  std::vector<nlohmann::json> until(const std::function<bool(const nlohmann::json&)>& match,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::vector<nlohmann::json> rest(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void send(const std::string& text);
  void close_input();
  void signal(int number);
  // The exit status, or -1 when it did not exit normally.
  int wait();

 private:
  int pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string pending_;
};

// Whether at least `least` of `words` are in `text`.
bool heard(const std::string& text, const std::vector<std::string>& words, std::size_t least);

}  // namespace quorvel::meeting_helper::testing
