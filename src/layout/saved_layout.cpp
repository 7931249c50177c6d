/*
 * Converts the layout tree to and from its JSON form. Reading and writing both recurse: a layout
 * holds a root node, a node holds a pane or a split, and a split holds two more nodes. Readers
 * check shape and types and report the first failure as a result, while ids, limits and the active
 * indices are left to `Layout::validate`. The keys written here must stay the ones the readers ask
 * for, or saved files stop loading.
 */
#include "layout/saved_layout.h"

#include <array>
#include <string_view>
#include <utility>

namespace quorvel::layout {

namespace {

constexpr std::array<std::string_view, 2> kNodeVariants = {"Pane", "Split"};

Result<> read_split(json::Value value, Node& out) {
  Axis axis = Axis::Horizontal;
  // Both start as empty panes, because a Split cannot be built without its children. They are
  // moved into `out` only after the whole record has been read.
  Node first, second;
  auto done = json::ObjectReader("variant Node::Split")
                  .required("axis", axis)
                  .required("first", first)
                  .required("second", second)
                  .positional()
                  .read_from(value);
  if (done)
    out = Node(Split(axis, std::move(first), std::move(second)));
  return done;
}

}  // namespace

// Resets the tab first, so nothing from a reused object survives when optional keys are absent.
Result<> read(json::Value value, Tab& out) {
  out = Tab{};
  return json::ObjectReader("Tab")
      .required("id", out.id)
      .required("kind", out.kind)
      .optional("name", out.name)
      .optional("auto_title", out.auto_title)
      .optional("mode", out.mode)
      .positional()
      .read_from(value);
}

Result<> read(json::Value value, Pane& out) {
  out = Pane{};
  return json::ObjectReader("Pane")
      .required("id", out.id)
      .required("tabs", out.tabs)
      .required("active", out.active)
      .positional()
      .read_from(value);
}

// A node is an object with one key naming its variant; both variants carry data, so the bare
// names are of the wrong type.
Result<> read(json::Value value, Node& out) {
  // A bare string fails whatever it holds: a known name as the wrong type, another such as "Tab"
  // as an unknown variant.
  if (value.is_string()) {
    const std::string_view name = value.string();
    if (name == "Pane")
      return fail(value.error(json::invalid_type(value, "struct Pane")));
    if (name == "Split")
      return fail(value.error(json::invalid_type(value, "struct variant Node::Split")));
    return fail(value.error(json::unknown_variant(name, kNodeVariants)));
  }
  if (!value.is_object())
    return fail(value.error(json::invalid_type(value, "variant identifier")));
  // Refuses both an empty object and one with two variants, and guarantees that the first member
  // taken below exists.
  if (value.size() != 1)
    return fail(value.error(json::invalid_value(value, "map with a single key")));
  const json::Member member = *value.members().begin();
  const std::string_view name = member.key().string();
  if (name == "Pane") {
    // Read into a local, so a failed read leaves the caller's node as it was.
    Pane pane;
    auto done = read(member.value(), pane);
    if (done)
      out = Node(std::move(pane));
    return done;
  }
  if (name == "Split")
    return read_split(member.value(), out);
  // Reported on the key, since the name is what is wrong, not the value under it.
  return fail(member.key().error(json::unknown_variant(name, kNodeVariants)));
}

Result<> read(json::Value value, LegacyLayout& out) {
  out = LegacyLayout{};
  return json::ObjectReader("LegacyLayout")
      .required("root", out.root)
      .required("active_pane", out.active_pane)
      .positional()
      .read_from(value);
}

// `next_id` must be present although `validate` works it out again from the ids in use. `mode` and
// `inactive` are held only until `validate` takes them out.
Result<> read(json::Value value, Layout& out) {
  out = Layout{};
  return json::ObjectReader("Layout")
      .required("root", out.root)
      .required("active_pane", out.active_pane)
      .required("next_id", out.next_id)
      .optional("mode", out.mode)
      .optional("inactive", out.inactive)
      .positional()
      .read_from(value);
}

// Writes empty names and default modes too, although the reader accepts a tab without them.
void write(json::Writer& out, const Tab& tab) {
  out.begin_object();
  out.member("id", tab.id);
  out.member("kind", tab.kind);
  out.member("name", tab.name);
  out.member("auto_title", tab.auto_title);
  out.member("mode", tab.mode);
  out.end_object();
}

void write(json::Writer& out, const Pane& pane) {
  out.begin_object();
  out.member("id", pane.id);
  out.member("tabs", pane.tabs);
  out.member("active", pane.active);
  out.end_object();
}

// The outer object gets exactly one key, as the reader demands: {"Pane": ...} or {"Split":
// {"axis": ..., "first": ..., "second": ...}}.
void write(json::Writer& out, const Node& node) {
  out.begin_object();
  if (const Pane* pane = node.as_pane()) {
    out.member("Pane", *pane);
  } else {
    const Split& split = *node.as_split();
    // The split's object is opened by hand because there is no `write` for a Split alone; its
    // children come back through this function.
    out.key("Split");
    out.begin_object();
    out.member("axis", split.axis);
    out.member("first", *split.first);
    out.member("second", *split.second);
    out.end_object();
  }
  out.end_object();
}

void write(json::Writer& out, const LegacyLayout& legacy) {
  out.begin_object();
  out.member("root", legacy.root);
  out.member("active_pane", legacy.active_pane);
  out.end_object();
}

void write(json::Writer& out, const Layout& layout) {
  out.begin_object();
  out.member("root", layout.root);
  out.member("active_pane", layout.active_pane);
  out.member("next_id", layout.next_id);
  // Left out rather than written as null when absent. A layout that has been through `validate`
  // has none.
  if (layout.inactive)
    out.member("inactive", *layout.inactive);
  out.end_object();
}

}  // namespace quorvel::layout
