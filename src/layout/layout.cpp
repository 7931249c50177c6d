/*
 * Keeps a workspace's panes as a binary tree whose leaves hold tabs, and edits that tree in place.
 * Lookups flatten the tree into a list of pane pointers, depth-first, and scan it by id. Panes and
 * tabs draw their ids from one counter, `next_id`, and `active_pane` names the leaf that `add`,
 * `split` and `switch_mode` work on. Splitting, collapsing or merging moves panes to other
 * addresses, so a pane pointer has to be looked up again afterwards. A loaded layout goes through
 * `validate` first, because the edits rely on unique, non-zero ids.
 */
#include "layout/layout.h"

#include <algorithm>
#include <limits>
#include <set>
#include <utility>

#include "base/utf8.h"

namespace quorvel::layout {

namespace {

// Appends pointers into the tree itself, so they hold only until its shape changes.
void collect(Node& node, std::vector<Pane*>& out) {
  if (auto* pane = node.as_pane()) {
    out.push_back(pane);
  } else {
    auto* split = node.as_split();
    collect(*split->first, out);
    collect(*split->second, out);
  }
}

// The number of splits above the pane with this id, or none when there is no such pane.
std::optional<std::size_t> depth_of(const Node& node, std::uint64_t id, std::size_t depth = 0) {
  // A lone root pane has depth 0. In a split of A and a split of B and C, A has depth 1 and C has
  // depth 2.
  if (const Pane* pane = node.as_pane())
    return pane->id == id ? std::optional(depth) : std::nullopt;
  const Split* split = node.as_split();
  if (auto found = depth_of(*split->first, id, depth + 1))
    return found;
  return depth_of(*split->second, id, depth + 1);
}

bool any_tab(const Node& node) {
  for (const Pane* pane : node.panes()) {
    if (!pane->tabs.empty())
      return true;
  }
  return false;
}

}  // namespace

// Returns a reference, either to a member of this tab or to a static label, so the labels must
// outlive the call. A named tab gives its name untrimmed; trimming only decides whether it is
// blank.
const std::string& Tab::title() const {
  static const std::string terminal = "Terminal", agent = "Agent", settings = "Settings";
  if (!utf8::trim(name).empty())
    return name;
  if (!auto_title.empty())
    return auto_title;
  switch (kind) {
    case ViewKind::Terminal:
      return terminal;
    case ViewKind::Agent:
      return agent;
    case ViewKind::Settings:
      return settings;
  }
  return terminal;
}

Split::Split(Axis along, Node a, Node b)
    : axis(along),
      first(std::make_unique<Node>(std::move(a))),
      second(std::make_unique<Node>(std::move(b))) {}

Split::Split(const Split& other)
    : axis(other.axis),
      first(std::make_unique<Node>(*other.first)),
      second(std::make_unique<Node>(*other.second)) {}

// Copies first and then move-assigns, so a failed copy leaves this split untouched, and assigning
// from a split inside its own subtree reads the source before it is destroyed.
Split& Split::operator=(const Split& other) {
  if (this != &other)
    *this = Split(other);
  return *this;
}

bool Split::operator==(const Split& other) const {
  return axis == other.axis && *first == *other.first && *second == *other.second;
}

std::vector<Pane*> Node::panes() {
  std::vector<Pane*> out;
  collect(*this, out);
  return out;
}

// The cast lets both overloads share one walk; nothing is modified, and the pointers go out as
// const.
std::vector<const Pane*> Node::panes() const {
  std::vector<Pane*> all = const_cast<Node*>(this)->panes();
  return {all.begin(), all.end()};
}

Pane* Node::pane_mut(std::uint64_t id) {
  for (Pane* pane : panes()) {
    if (pane->id == id)
      return pane;
  }
  return nullptr;
}

const Pane* Node::pane(std::uint64_t id) const {
  return const_cast<Node*>(this)->pane_mut(id);
}

// Children collapse first, so a pane emptied deep down can remove several levels in one call. When
// both children are empty the second survives as an empty pane, which the parent may then drop. A
// root that is a pane stays, even without tabs.
void Node::collapse_empty() {
  auto* split = as_split();
  if (split == nullptr)
    return;
  split->first->collapse_empty();
  split->second->collapse_empty();
  auto empty = [](const Node& n) { return n.is_pane() && n.as_pane()->tabs.empty(); };
  if (empty(*split->first)) {
    // The survivor is moved out to a local first: assigning to *this destroys the split that owns
    // it.
    Node keep = std::move(*split->second);
    *this = std::move(keep);
  } else if (empty(*split->second)) {
    Node keep = std::move(*split->first);
    *this = std::move(keep);
  }
}

Layout Layout::initial() {
  Layout layout;
  layout.root = Node(Pane{.id = 1, .tabs = {}, .active = 0});
  layout.active_pane = 1;
  layout.next_id = 2;
  return layout;
}

Tab* Layout::tab_mut(std::uint64_t id) {
  for (Pane* pane : root.panes()) {
    for (Tab& tab : pane->tabs) {
      if (tab.id == id)
        return &tab;
    }
  }
  return nullptr;
}

const Tab* Layout::tab(std::uint64_t id) const {
  return const_cast<Layout*>(this)->tab_mut(id);
}

bool Layout::contains(std::uint64_t id) const {
  return tab(id) != nullptr;
}

// Null when `active_pane` names no leaf; callers that have not checked this must test the result.
Pane* Layout::active() {
  return root.pane_mut(active_pane);
}

const Pane* Layout::active() const {
  return root.pane(active_pane);
}

Pane* Layout::pane_of(std::uint64_t tab_id) {
  for (Pane* pane : root.panes()) {
    for (const Tab& tab : pane->tabs) {
      if (tab.id == tab_id)
        return pane;
    }
  }
  return nullptr;
}

Pane* Layout::add(ViewKind kind) {
  Pane* pane = active();
  if (pane == nullptr || pane->tabs.size() >= kMaxTabs)
    return nullptr;
  WorkspaceMode tab_mode = WorkspaceMode::Chat;
  if (kind == ViewKind::Terminal) {
    tab_mode = WorkspaceMode::Terminal;
  } else if (kind == ViewKind::Settings) {
    // A settings tab opened over a terminal view takes Terminal mode, so `mode_is_terminal` gives
    // the same answer before and after it opens.
    const Tab* shown = pane->shown();
    if (shown && (shown->kind == ViewKind::Terminal || shown->mode == WorkspaceMode::Terminal)) {
      tab_mode = WorkspaceMode::Terminal;
    }
  }
  pane->tabs.push_back(
      Tab{.id = next_id++, .kind = kind, .name = {}, .auto_title = {}, .mode = tab_mode});
  pane->active = pane->tabs.size() - 1;
  return pane;
}

bool Layout::split(Axis axis) {
  // Refused before anything changes, so a layout never grows past what a load accepts.
  const auto depth = depth_of(root, active_pane);
  // A pane at depth 47 may still be split, leaving both halves at 48; one at 48 may not. Past this
  // check the active pane is known to exist, so `active()` is not null below.
  if (!depth || *depth >= kMaxSplitDepth || root.panes().size() >= kMaxPanes)
    return false;
  const Tab* shown = active()->shown();
  ViewKind kind = ViewKind::Agent;
  if (shown && shown->kind == ViewKind::Terminal)
    kind = ViewKind::Terminal;
  // An empty pane gets a tab of its own first, since the next collapse would otherwise remove it
  // from the new split.
  if (active()->tabs.empty())
    add(kind);

  // Read after the `add` above, which may use an id. From a fresh layout with `next_id` 2, that
  // tab takes 2, the new pane 3 and its tab 4, leaving 5.
  const std::uint64_t p = next_id;
  next_id += 2;
  Pane fresh{.id = p,
             .tabs = {Tab{.id = p + 1,
                          .kind = kind,
                          .name = {},
                          .auto_title = {},
                          .mode = kind == ViewKind::Terminal ? WorkspaceMode::Terminal
                                                             : WorkspaceMode::Chat}},
             .active = 0};

  // Find the active leaf and replace it in place by the split.
  std::vector<Node*> stack{&root};
  while (!stack.empty()) {
    Node* node = stack.back();
    stack.pop_back();
    if (Pane* pane = node->as_pane()) {
      if (pane->id != active_pane)
        continue;
      // The old leaf is moved out before its node is overwritten, then becomes the first child.
      // `pane` no longer points to a live pane after this.
      Node old = std::move(*node);
      *node = Node(Split(axis, std::move(old), Node(std::move(fresh))));
      active_pane = p;
      return true;
    }
    // The second child is pushed first so that the first is popped and searched first.
    stack.push_back(node->as_split()->second.get());
    stack.push_back(node->as_split()->first.get());
  }
  return false;
}

// An unknown pane or tab removes nothing, but the collapse and the repair of `active_pane` still
// run.
void Layout::close(std::uint64_t pane_id, std::uint64_t tab_id) {
  if (Pane* pane = root.pane_mut(pane_id)) {
    auto it = std::find_if(pane->tabs.begin(), pane->tabs.end(),
                           [&](const Tab& t) { return t.id == tab_id; });
    if (it != pane->tabs.end()) {
      const auto index = static_cast<std::size_t>(it - pane->tabs.begin());
      pane->tabs.erase(it);
      // Keeps the same tab shown when an earlier one goes: with index 2 shown, closing 0 makes it
      // 1. Closing the shown tab itself shows its right neighbour, or the new last tab if it was
      // at the end.
      if (index < pane->active)
        --pane->active;
      pane->active = pane->tabs.empty() ? 0 : std::min(pane->active, pane->tabs.size() - 1);
    }
  }
  root.collapse_empty();
  // The active pane may have collapsed away; the tree has at least one leaf, so `front()` is
  // valid.
  if (root.pane(active_pane) == nullptr)
    active_pane = root.panes().front()->id;
}

bool Layout::park(std::uint64_t pane_id, std::uint64_t tab_id) {
  // Zero stands for no destination, which works because `validate` refuses panes with id 0.
  std::uint64_t destination = 0;
  for (const Pane* pane : root.panes()) {
    if (pane->id != pane_id) {
      destination = pane->id;
      break;
    }
  }
  if (destination == 0)
    return false;
  Pane* source = root.pane_mut(pane_id);
  if (source == nullptr)
    return false;
  auto it = std::find_if(source->tabs.begin(), source->tabs.end(),
                         [&](const Tab& t) { return t.id == tab_id; });
  if (it == source->tabs.end())
    return false;
  Pane* target = root.pane_mut(destination);
  if (target->tabs.size() >= kMaxTabs)
    return false;
  // Appended before the close: an empty destination (possible in a loaded layout) would
  // otherwise collapse away with the emptied source and the tab would be lost.
  target->tabs.push_back(*it);
  // `close` searches only the given pane, so it removes the original and leaves the copy with the
  // same id.
  close(pane_id, tab_id);
  return true;
}

bool Layout::move_tab(std::uint64_t dragged, std::uint64_t target) {
  if (dragged == target)
    return false;
  Pane* source = pane_of(dragged);
  Pane* destination = pane_of(target);
  if (source == nullptr || destination == nullptr)
    return false;
  // A pane's last tab may not leave it, as this function does not collapse the pane that would be
  // left empty.
  if (source != destination && source->tabs.size() == 1)
    return false;
  if (source != destination && destination->tabs.size() >= kMaxTabs)
    return false;
  // Has no end check: `pane_of` has already found the id in this pane.
  auto index_of = [](const Pane* pane, std::uint64_t id) {
    std::size_t i = 0;
    while (pane->tabs[i].id != id)
      ++i;
    return i;
  };
  const std::size_t i = index_of(source, dragged);
  const std::size_t j = index_of(destination, target);

  // Remembers shown tabs by id, since the erase and insert below shift indices. The pane pointers
  // stay valid because only tab lists change.
  std::vector<std::pair<Pane*, std::optional<std::uint64_t>>> shown;
  for (Pane* pane : root.panes()) {
    const Tab* tab = pane->shown();
    shown.emplace_back(pane, tab ? std::optional(tab->id) : std::nullopt);
  }
  Tab moved = std::move(source->tabs[i]);
  source->tabs.erase(source->tabs.begin() + static_cast<std::ptrdiff_t>(i));
  // The dragged tab takes the index the target had before the erase. In A, B, C, dragging A onto C
  // gives B, C, A; dragging C onto A gives C, A, B.
  const std::size_t at = std::min(j, destination->tabs.size());
  destination->tabs.insert(destination->tabs.begin() + static_cast<std::ptrdiff_t>(at),
                           std::move(moved));

  // A pane whose shown tab was dragged elsewhere finds no match and falls back to its first tab.
  // The destination keeps showing what it showed before.
  for (auto& [pane, id] : shown) {
    pane->active = 0;
    if (!id)
      continue;
    for (std::size_t k = 0; k < pane->tabs.size(); ++k) {
      if (pane->tabs[k].id == *id)
        pane->active = k;
    }
  }
  return true;
}

// Activates the pane where the tab is found, which may not be the current one. Gives null when a
// new tab is needed and `add` refuses.
Pane* Layout::settings() {
  for (Pane* pane : root.panes()) {
    for (std::size_t i = 0; i < pane->tabs.size(); ++i) {
      if (pane->tabs[i].kind == ViewKind::Settings) {
        pane->active = i;
        active_pane = pane->id;
        return pane;
      }
    }
  }
  return add(ViewKind::Settings);
}

void Layout::switch_mode(WorkspaceMode new_mode) {
  Pane* pane = active();
  if (pane == nullptr || pane->active >= pane->tabs.size())
    return;
  Tab& tab = pane->tabs[pane->active];
  if (tab.kind == ViewKind::Agent)
    tab.mode = new_mode;
}

bool Layout::mode_is_terminal() const {
  const Pane* pane = active();
  const Tab* tab = pane ? pane->shown() : nullptr;
  return tab && (tab->kind == ViewKind::Terminal || tab->mode == WorkspaceMode::Terminal);
}

Layout Layout::empty_after() const {
  Layout layout;
  // The pane takes this layout's next id: with `next_id` 9, the pane is 9 and the new counter 10.
  layout.root = Node(Pane{.id = next_id, .tabs = {}, .active = 0});
  layout.active_pane = next_id;
  layout.next_id = next_id + 1;
  return layout;
}

// Merging comes before checking, so limits and duplicate ids are tested across both trees. A
// failure can leave the layout already merged.
std::optional<std::string_view> Layout::validate() {
  // `exchange` empties the field, so the old tree is merged at most once. One without tabs is
  // dropped.
  if (auto legacy = std::exchange(inactive, std::nullopt); legacy && any_tab(legacy->root)) {
    if (!any_tab(root)) {
      root = std::move(legacy->root);
      active_pane = legacy->active_pane;
    } else {
      Node old = std::move(root);
      root = Node(Split(Axis::Horizontal, std::move(old), std::move(legacy->root)));
    }
  }
  const auto panes = root.panes();
  if (panes.size() > kMaxPanes)
    return "Too many saved panes";
  std::set<std::uint64_t> seen;
  std::uint64_t largest = 0;
  for (const Pane* pane : panes) {
    // Panes and tabs share one set, so a tab with the id of an earlier pane is refused too.
    if (pane->id == 0 || !seen.insert(pane->id).second)
      return "Invalid saved pane";
    if (pane->tabs.size() > kMaxTabs)
      return "Invalid saved pane";
    if (!pane->tabs.empty() && pane->active >= pane->tabs.size())
      return "Invalid saved pane";
    largest = std::max(largest, pane->id);
    for (const Tab& tab : pane->tabs) {
      if (tab.id == 0 || !seen.insert(tab.id).second)
        return "Duplicate saved tab";
      largest = std::max(largest, tab.id);
    }
  }
  // At the largest value, the addition below would wrap to 0, which is not a valid id.
  if (largest == std::numeric_limits<std::uint64_t>::max())
    return "Invalid saved identifier";
  // The saved counter is replaced: ids 1, 2 and 7 give 8, whatever the file said.
  next_id = largest + 1;
  if (root.pane(active_pane) == nullptr)
    active_pane = panes.front()->id;
  // The layout-wide mode of old files passes to the agent tab each pane shows; other tabs keep
  // theirs.
  if (auto legacy_mode = std::exchange(mode, std::nullopt)) {
    for (Pane* pane : root.panes()) {
      if (pane->active < pane->tabs.size() && pane->tabs[pane->active].kind == ViewKind::Agent) {
        pane->tabs[pane->active].mode = *legacy_mode;
      }
    }
  }
  return std::nullopt;
}

std::string automatic_title(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = utf8::next(text, at);
    if (utf8::is_whitespace(c)) {
      // Spaces are only noted here and written before the next kept character, so leading and
      // trailing ones vanish and runs shrink to one.
      pending_space = count > 0;
      continue;
    }
    if (utf8::is_control(c))
      continue;
    if (pending_space) {
      out += ' ';
      ++count;
      pending_space = false;
    }
    utf8::append(out, c);
    // A title of exactly 48 characters stays whole. A longer one is cut to 47, loses any trailing
    // spaces and gains the ellipsis, so it ends at 48 or fewer.
    if (++count > 48) {
      std::string cut(utf8::prefix(out, 47));
      while (!cut.empty() && cut.back() == ' ')
        cut.pop_back();
      return cut + "…";
    }
  }
  return out;
}

}  // namespace quorvel::layout
