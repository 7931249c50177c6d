#include "agent/fake_agents.h"

#include <cstdlib>
#include <fstream>
#include <regex>

#include "environment/environment.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

namespace {
constexpr const char* kVariable = "QUORVEL_FAKE_AGENTS";
}

FakeAgents::FakeAgents() : saved_path_(environment::PATH()) {
  // Copied into a string at once, because the setenv below may invalidate the pointer that getenv
  // returned.
  if (const char* old = std::getenv(kVariable))
    saved_variable_ = old;
  const fs::path bin = folder() / "bin";
  fs::create_directories(bin);
  for (const char* name : {"codex", "claude", "grok", "agy"})
    fs::create_symlink(QUORVEL_FAKE_AGENT, bin / name);
  ::setenv(kVariable, folder().c_str(), 1);
  scenario("{}");
  // The fake programs come first, so they win over installed ones, while the rest of the old path
  // stays usable.
  environment::replace_for_testing(bin.string() + ":" + saved_path_);
}

FakeAgents::~FakeAgents() {
  environment::replace_for_testing(saved_path_);
  // A variable that was not set before is removed again, which is not the same as leaving it
  // empty.
  if (saved_variable_)
    ::setenv(kVariable, saved_variable_->c_str(), 1);
  else
    ::unsetenv(kVariable);
}

void FakeAgents::scenario(std::string_view json) const {
  write_file(folder() / "scenario.json", json);
}

void FakeAgents::uninstall(std::string_view program) const {
  fs::remove(folder() / "bin" / program);
}

std::vector<std::string> FakeAgents::log(std::string_view program) const {
  std::vector<std::string> lines;
  // If the program never wrote a log, the stream fails to open and the result is simply empty.
  std::ifstream in(folder() / (std::string(program) + ".log"));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::vector<std::string> FakeAgents::received(std::string_view program) const {
  std::vector<std::string> lines;
  for (const auto& line : log(program)) {
    // Keeps the lines the program read and cuts off the three characters of "in ". Others, such as
    // "eof", are passed over.
    if (line.starts_with("in "))
      lines.push_back(line.substr(3));
  }
  return lines;
}

std::string describe(const agent::Event& event) {
  if (std::holds_alternative<agent::event::Connected>(event))
    return "connected";
  if (const auto* failed = std::get_if<agent::event::Failed>(&event))
    return "failed " + failed->text;
  return std::get<agent::event::Message>(event).value.dump();
}

std::string next_event(agent::EventReceiver& events) {
  auto event = events.pop_wait();
  // "end" cannot be mistaken for an event: a message that is the text end is dumped with its
  // quotes.
  return event ? describe(*event) : "end";
}

std::vector<std::string> remaining_events(agent::EventReceiver& events) {
  std::vector<std::string> out;
  // Blocks until the stream ends, so the client must have been shut down or the driver must be
  // about to finish.
  for (auto line = next_event(events); line != "end"; line = next_event(events))
    out.push_back(line);
  return out;
}

std::string UuidNames::operator()(std::string text) {
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::string out;
  auto from = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), uuid), end; it != end; ++it) {
    const auto& match = (*it)[0];
    // The names outlive the call, so an id seen again in a later text gets the same name. The new
    // entry is already counted by size(), which makes the first one <uuid1>.
    auto [name, added] = names_.try_emplace(match.str());
    if (added)
      name->second = "<uuid" + std::to_string(names_.size()) + ">";
    // Copies the text between the previous match and this one, then the name; the last line adds
    // what follows the final match, or the whole text if there was none.
    out.append(from, match.first).append(name->second);
    from = match.second;
  }
  return out.append(from, text.cend());
}

std::vector<std::string> UuidNames::operator()(std::vector<std::string> texts) {
  for (auto& text : texts)
    text = (*this)(std::move(text));
  return texts;
}

agent::Timing quick_timing(FakeClock* clock) {
  agent::Timing timing;
  timing.stop_wait = std::chrono::seconds(5);
  timing.tick = std::chrono::milliseconds(10);
  // Without a clock the timing keeps its default one.
  if (clock != nullptr)
    timing.clock = clock->function();
  return timing;
}

}  // namespace quorvel::testing
