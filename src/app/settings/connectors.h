#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QObject>

#include "agent_records/provider.h"
#include "connectors/agents.h"
#include "connectors/connector.h"
#include "connectors/jobs.h"
#include "text_field/text_field.h"

namespace quorvel::app {
class Shell;
}

// The Connectors section's state and what its buttons do: the connectors of the settings record,
// checked, added, signed in to and removed in each agent by background jobs whose results come
// back here. Main thread only.
namespace quorvel::app::settings::connectors {

using quorvel::connectors::Connector;
using quorvel::connectors::Status;

// The agents in the order the section shows, checks and removes them.
inline constexpr std::array<agent::Provider, 4> kOrder = {
    agent::Provider::Codex, agent::Provider::Claude, agent::Provider::Cursor,
    agent::Provider::Antigravity};

// The state of one connector in one agent.
struct Probe {
  std::optional<Status> status;         // none: not checked yet
  std::optional<std::string> error;     // the last sign-in's or disconnect's failure
  quorvel::connectors::Cancel sign_in;  // while a connect or sign-in runs
  bool checking = false;
  bool disconnecting = false;
};

// The add form's two fields; each submits the form on Return.
struct Form {
  std::shared_ptr<text_field::TextField> name;
  std::shared_ptr<text_field::TextField> url;
  text_field::Subscription name_events;
  text_field::Subscription url_events;
};

struct Page {
  std::map<std::pair<std::string, agent::Provider>, Probe> probes;
  std::set<std::string> removing;
  std::optional<std::string> confirm_remove;
  std::optional<std::string> notice;
  std::unique_ptr<Form> form;
  // Every connector was checked once; later checks come from the buttons.
  bool checked = false;
};

// Atlassian's remote MCP server, "atlassian".
Connector atlassian();
// The card's title: the preset's own for the preset, else the connector's name.
std::string title(const Connector& connector);

// What a row shows, from the first line of the row table that holds.
struct Row {
  enum class Tone : std::uint8_t { Plain, Connected, Failed };
  enum class Button : std::uint8_t { Connect, SignIn, Cancel, Disconnect, Retry };
  std::string text;
  Tone tone = Tone::Plain;
  std::vector<Button> buttons;
  std::optional<std::string> error;  // the line under the row
};
Row row(const Page& page, const Connector& connector, agent::Provider provider);
// A button's label, which is also its element id.
std::string_view label(Row::Button button);
// Whether the button is drawn emphasised.
bool emphasised(Row::Button button);

class Connectors final {
 public:
  // `limits`: the agents' program limits.
  explicit Connectors(Shell& shell, quorvel::connectors::Limits limits = {});
  ~Connectors();
  Connectors(const Connectors&) = delete;
  Connectors& operator=(const Connectors&) = delete;

  // While the section shows: makes the form once and checks everything the first time.
  void sync_connectors();
  void refresh_connectors();
  // Starts one check unless a check, sign-in or disconnect of it runs.
  void check_connector(const Connector& connector, agent::Provider provider);
  // False, with a notice, when the name is taken.
  bool add_connector(Connector connector);
  void add_typed_connector();
  // Takes the connector and its probes away and saves the settings.
  void forget_connector(const std::string& name);
  // An index past the end of the list does nothing in these.
  void connect_connector(std::size_t index, agent::Provider provider);
  void cancel_sign_in(std::size_t index, agent::Provider provider);
  void disconnect_connector(std::size_t index, agent::Provider provider);
  // The first click asks for confirmation; a second on the same connector removes it everywhere.
  void remove_connector(std::size_t index);
  void keep_connector();

  const Page& page() const { return page_; }
  const std::vector<Connector>& list() const;

 private:
  Probe& probe(const std::string& name, agent::Provider provider);
  const Connector* at(std::size_t index) const;
  // The connector at `index` when neither a sign-in nor a disconnect of it runs.
  std::optional<Connector> idle(std::size_t index, agent::Provider provider);
  // A sign-in or disconnect ended: its failure stays under the row (a cancelled one leaves
  // none) and a check brings the row up to date.
  void settle(const Connector& connector, agent::Provider provider, const Result<>& ended,
              bool cancelled);
  // Starts a job; false, with a notice, when the system gives no thread.
  template <typename Work, typename Done>
  bool start(quorvel::connectors::Cancel cancel, Work work, Done done);

  Shell& shell_;
  quorvel::connectors::Limits limits_;
  Page page_;
  // The weak handle the jobs' results come back through.
  std::unique_ptr<QObject> anchor_;
  quorvel::connectors::Jobs jobs_;
};

}  // namespace quorvel::app::settings::connectors
