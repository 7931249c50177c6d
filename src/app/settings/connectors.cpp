/*
 * Runs the Connectors section's actions and works out what its rows say. An action sets a mark in
 * a Probe or in the Page, hands start() a work function that holds only copies, and notifies the
 * shell so the mark shows. The done function finds its mark again by connector name, clears it and
 * notifies once more. Sign-ins and disconnects end in settle(), which follows them with a new
 * check. The connector list itself lives in the shell's preferences, so code that edits it or
 * outlives the call works on copies, not on pointers into it.
 */
#include "app/settings/connectors.h"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/shell.h"
#include "preferences/preferences.h"
#include "ui/background/job.h"

namespace quorvel::app::settings::connectors {

namespace core = quorvel::connectors;
using agent::Provider;
using Kind = Status::Kind;

Connector atlassian() {
  return Connector{"atlassian", fmt::format("https://{}/v1/mcp", QUORVEL_ATLASSIAN_MCP_HOST)};
}

// Compares the whole connector, not just its name: one called "atlassian" with another address is
// shown under its plain name.
std::string title(const Connector& connector) {
  return connector == atlassian() ? "Atlassian: Jira and Confluence" : connector.name;
}

Row row(const Page& page, const Connector& connector, Provider provider) {
  using Button = Row::Button;
  // Removal covers the connector in all agents at once, so it outranks whatever the single probe
  // says.
  if (page.removing.contains(connector.name))
    return {"Removing…", Row::Tone::Plain, {}, std::nullopt};
  // Uses find because the page is const here; a missing entry means that no action has touched
  // this pair yet.
  auto found = page.probes.find({connector.name, provider});
  if (found == page.probes.end())
    return {"Not checked yet.", Row::Tone::Plain, {}, std::nullopt};
  const Probe& probe = found->second;
  // The last failure is carried along whatever the state below turns out to be, so it can stand
  // under a row that reads "Not connected."
  Row out{"", Row::Tone::Plain, {}, probe.error};
  // The order of these tests is the precedence of the states. A probe whose old status is
  // Connected but which is being checked again reads "Checking…" with no buttons, and gets
  // Disconnect back once the mark is cleared. A sign-in comes first because its Cancel button must
  // stay reachable.
  if (probe.sign_in) {
    out.text = "Finish signing in in your browser…";
    out.buttons = {Button::Cancel};
  } else if (probe.disconnecting) {
    out.text = "Disconnecting…";
  } else if (probe.checking) {
    out.text = "Checking…";
  } else if (!probe.status) {
    // An entry can exist without a status, for example when probe() created it and the check could
    // not start.
    out.text = "Not checked yet.";
  } else {
    switch (probe.status->kind) {
      case Kind::NotInstalled:
        out.text = "Not installed on this computer.";
        break;
      case Kind::NotAdded:
        out.text = "Not connected.";
        out.buttons = {Button::Connect};
        break;
      case Kind::Conflict:
        // No buttons are offered here, so the row gives no way to connect over or disconnect a
        // server that the agent already had under this name.
        out.text = fmt::format("Already has its own “{}” server ({}), which stays as it is.",
                               connector.name, probe.status->text);
        break;
      case Kind::Configured:
        out.text = "Configured. Manage sign-in with /mcp in Antigravity.";
        out.buttons = {Button::Disconnect};
        break;
      case Kind::NeedsSignIn:
        out.text = "Sign-in needed.";
        // Buttons appear in this order, so Disconnect stands to the left of Sign in.
        out.buttons = {Button::Disconnect, Button::SignIn};
        break;
      case Kind::Connected:
        out.text = "Connected";
        out.tone = Row::Tone::Connected;
        out.buttons = {Button::Disconnect};
        break;
      case Kind::Failed:
        out.text = probe.status->text;
        out.tone = Row::Tone::Failed;
        out.buttons = {Button::Retry};
        break;
    }
  }
  return out;
}

std::string_view label(Row::Button button) {
  switch (button) {
    case Row::Button::Connect:
      return "Connect";
    case Row::Button::SignIn:
      return "Sign in";
    case Row::Button::Cancel:
      return "Cancel";
    case Row::Button::Disconnect:
      return "Disconnect";
    case Row::Button::Retry:
      return "Retry";
  }
  return "";
}

bool emphasised(Row::Button button) {
  return button == Row::Button::Connect || button == Row::Button::SignIn;
}

// The job runner's deliver function holds only a QPointer to the anchor, which turns null when the
// anchor is destroyed. anchor_ is declared before jobs_, so it exists when the pointer is taken
// and outlives the runner during destruction.
Connectors::Connectors(Shell& shell, core::Limits limits)
    : shell_(shell),
      limits_(limits),
      anchor_(std::make_unique<QObject>()),
      jobs_([anchor = QPointer<QObject>(anchor_.get())](std::function<void()> continuation) {
        background::deliver(anchor, std::move(continuation));
      }) {}

Connectors::~Connectors() = default;

const std::vector<Connector>& Connectors::list() const {
  return shell_.preferences().connectors;
}

// The pointer leads into the preferences' vector and is valid only until the list is edited;
// callers that start jobs copy the connector first.
const Connector* Connectors::at(std::size_t index) const {
  return index < list().size() ? &list()[index] : nullptr;
}

// Creates an empty probe when there is none, so callers may write to the result at once. Where a
// lookup must not add an entry, use find on the map instead.
Probe& Connectors::probe(const std::string& name, Provider provider) {
  return page_.probes[{name, provider}];
}

// When this returns false the done function will not clear the caller's mark, so each caller has
// to undo it, or the row would stay busy.
template <typename Work, typename Done>
bool Connectors::start(core::Cancel cancel, Work work, Done done) {
  if (jobs_.start(std::move(cancel), std::move(work), std::move(done)))
    return true;
  shell_.set_notice("Couldn’t start a connector job: the system gave no thread.");
  return false;
}

void Connectors::sync_connectors() {
  if (!page_.form) {
    auto form = std::make_unique<Form>();
    form->name = std::make_shared<text_field::TextField>(text_field::Modes{});
    form->name->set_placeholder("Name");
    form->url = std::make_shared<text_field::TextField>(text_field::Modes{});
    form->url->set_placeholder("https://mcp.example.com/mcp");
    // The callback captures this; its subscriptions are kept in the form, which belongs to this
    // object's page.
    auto submitted = [this](const text_field::FieldEvent& event) {
      if (event.kind == text_field::FieldEvent::Kind::Submit)
        add_typed_connector();
    };
    form->name_events = form->name->subscribe(submitted);
    form->url_events = form->url->subscribe(submitted);
    page_.form = std::move(form);
  }
  if (!page_.checked)
    refresh_connectors();
}

void Connectors::refresh_connectors() {
  // Set before the checks start, because each of them notifies the shell; a sync that follows from
  // that must not begin a second round.
  page_.checked = true;
  // A copy, so the loop does not depend on the preferences' vector staying unchanged while the
  // checks notify.
  const std::vector<Connector> all = list();
  for (const Connector& connector : all) {
    for (Provider provider : kOrder)
      check_connector(connector, provider);
  }
  shell_.notify();
}

void Connectors::check_connector(const Connector& connector, Provider provider) {
  Probe& started = probe(connector.name, provider);
  // At most one check per pair runs at a time, and none starts during a sign-in or disconnect,
  // whose settle() starts a check of its own.
  if (started.checking || started.sign_in || started.disconnecting)
    return;
  started.checking = true;
  // The null cancel means the page keeps no flag with which to stop a check; only sign-ins have
  // one.
  const bool running = start(
      nullptr,
      [connector, provider, limits = limits_](const core::Flag& cancel) {
        return core::status(provider, connector, cancel, limits);
      },
      [this, name = connector.name, provider](Status found) {
        // Looked up again by key instead of keeping the reference from above, since
        // forget_connector may have erased that entry in the meantime.
        Probe& checked = probe(name, provider);
        checked.checking = false;
        checked.status = std::move(found);
        shell_.notify();
      });
  if (!running)
    probe(connector.name, provider).checking = false;
  shell_.notify();
}

bool Connectors::add_connector(Connector connector) {
  const auto& all = list();
  // Names are the key of the probes and of removal, so they must be unique. The comparison is
  // exact and ignores the address: a second "jira" is refused even with a different URL.
  if (std::any_of(all.begin(), all.end(),
                  [&](const Connector& there) { return there.name == connector.name; })) {
    page_.notice = fmt::format("A connector named {} is already here.", connector.name);
    shell_.notify();
    return false;
  }
  page_.notice.reset();
  shell_.edit_preferences().connectors.push_back(connector);
  shell_.save_preferences();
  for (Provider provider : kOrder)
    check_connector(connector, provider);
  shell_.notify();
  return true;
}

void Connectors::add_typed_connector() {
  if (!page_.form)
    return;
  Result<Connector> made = Connector::create(page_.form->name->text(), page_.form->url->text());
  if (!made) {
    page_.notice = made.error().text();
    shell_.notify();
    return;
  }
  // The fields are emptied only on success; after a bad address or a taken name the typed text
  // stays for correction.
  if (add_connector(std::move(*made))) {
    page_.form->name->set_value("");
    page_.form->url->set_value("");
  }
}

void Connectors::forget_connector(const std::string& name) {
  std::erase_if(shell_.edit_preferences().connectors,
                [&](const Connector& connector) { return connector.name == name; });
  // Probes are keyed by name and agent, so this drops the entries of all agents. Without it, a
  // later connector with the same name would start with the old states.
  std::erase_if(page_.probes, [&](const auto& entry) { return entry.first.first == name; });
  shell_.save_preferences();
  shell_.notify();
}

// Returns a copy because the caller's job outlives the pointer from at(). Nothing comes back for
// an index past the end or for a pair that is busy, which makes a repeated click harmless to the
// running job.
std::optional<Connector> Connectors::idle(std::size_t index, Provider provider) {
  const Connector* found = at(index);
  if (!found)
    return std::nullopt;
  const Probe& state = probe(found->name, provider);
  if (state.sign_in || state.disconnecting)
    return std::nullopt;
  return *found;
}

void Connectors::settle(const Connector& connector, Provider provider, const Result<>& ended,
                        bool cancelled) {
  Probe& state = probe(connector.name, provider);
  // Both marks must be cleared before check_connector below, which returns at once while either is
  // set.
  state.sign_in.reset();
  state.disconnecting = false;
  // A sign-in the user cancelled may end as a failure, but it was asked for, so no error is left
  // under the row.
  if (ended || cancelled)
    state.error.reset();
  else
    state.error = ended.error().text();
  check_connector(connector, provider);
  shell_.notify();
}

void Connectors::connect_connector(std::size_t index, Provider provider) {
  const std::optional<Connector> connector = idle(index, provider);
  if (!connector)
    return;
  // One flag is shared by the probe, the job and the done function: cancel_sign_in raises it
  // through the probe, the work function watches it, and the done function reads it to tell a
  // cancelled sign-in from a failed one.
  auto flag = std::make_shared<core::Flag>(false);
  Probe& started = probe(connector->name, provider);
  started.sign_in = flag;
  started.error.reset();
  const bool running = start(
      flag,
      [connector = *connector, provider, limits = limits_](const core::Flag& cancel) {
        return core::connect(provider, connector, cancel, limits);
      },
      [this, connector = *connector, provider, flag](Result<> connected) {
        settle(connector, provider, connected, flag->load());
      });
  if (!running)
    probe(connector->name, provider).sign_in.reset();
  shell_.notify();
}

void Connectors::cancel_sign_in(std::size_t index, Provider provider) {
  const Connector* found = at(index);
  if (!found)
    return;
  // Only raises the flag. The row keeps its sign-in text until the job ends and settle() clears
  // the mark, so a new sign-in cannot overlap the old one.
  auto probe_of = page_.probes.find({found->name, provider});
  if (probe_of != page_.probes.end() && probe_of->second.sign_in)
    probe_of->second.sign_in->store(true);
  shell_.notify();
}

void Connectors::disconnect_connector(std::size_t index, Provider provider) {
  const std::optional<Connector> connector = idle(index, provider);
  if (!connector)
    return;
  Probe& started = probe(connector->name, provider);
  started.disconnecting = true;
  started.error.reset();
  const bool running = start(
      nullptr,
      [connector = *connector, provider, limits = limits_](const core::Flag& cancel) {
        return core::remove(provider, connector, cancel, limits);
      },
      [this, connector = *connector, provider](Result<> removed) {
        settle(connector, provider, removed, false);
      });
  if (!running)
    probe(connector->name, provider).disconnecting = false;
  shell_.notify();
}

void Connectors::remove_connector(std::size_t index) {
  const Connector* found = at(index);
  if (!found)
    return;
  const Connector connector = *found;
  // The pending confirmation is a single name. Clicking Remove on "a" and then on "b" moves the
  // question to "b" and removes nothing; a second click on "b" goes ahead.
  if (page_.confirm_remove != connector.name) {
    page_.confirm_remove = connector.name;
    shell_.notify();
    return;
  }
  page_.confirm_remove.reset();
  page_.notice.reset();
  page_.removing.insert(connector.name);
  const bool running = start(
      nullptr,
      [connector, limits = limits_](const core::Flag& cancel) {
        std::vector<std::string> failures;
        // One agent's failure does not stop the loop, so the remaining agents are still tried and
        // the failures are reported together.
        for (Provider provider : kOrder) {
          if (Result<> removed = core::remove(provider, connector, cancel, limits); !removed)
            failures.push_back(
                fmt::format("{}: {}", agent::display_name(provider), removed.error().text()));
        }
        return failures;
      },
      [this, name = connector.name](std::vector<std::string> failures) {
        page_.removing.erase(name);
        // The connector leaves the settings only when all agents gave it up. After a partial
        // failure it stays listed, so removal can be tried again.
        if (failures.empty()) {
          forget_connector(name);
        } else {
          page_.notice = fmt::format("Couldn’t remove {}. {}", name, fmt::join(failures, " "));
        }
        shell_.notify();
      });
  if (!running)
    page_.removing.erase(connector.name);
  shell_.notify();
}

void Connectors::keep_connector() {
  page_.confirm_remove.reset();
  shell_.notify();
}

}  // namespace quorvel::app::settings::connectors
