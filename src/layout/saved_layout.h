#pragma once

#include <array>
#include <string_view>

#include "base/error.h"
#include "json/read.h"
#include "json/writer.h"
#include "layout/layout.h"

// The saved form of a layout inside the workspace file. Readers take what older files hold
// (`mode`, `inactive`, the array form of each record); a layout read here still has to pass
// `Layout::validate` before it is used.

namespace quorvel::json {

template <>
struct Enum<layout::Axis> {
  static constexpr std::string_view type = "Axis";
  static constexpr std::array<std::string_view, 2> names = {"Horizontal", "Vertical"};
  static constexpr bool one_key_form = true;
  static constexpr std::string_view expected = "variant identifier";
};

template <>
struct Enum<layout::ViewKind> {
  static constexpr std::string_view type = "ViewKind";
  static constexpr std::array<std::string_view, 3> names = {"Terminal", "Agent", "Settings"};
  static constexpr bool one_key_form = true;
  static constexpr std::string_view expected = "variant identifier";
};

template <>
struct Enum<layout::WorkspaceMode> {
  static constexpr std::string_view type = "WorkspaceMode";
  static constexpr std::array<std::string_view, 2> names = {"Chat", "Terminal"};
  static constexpr bool one_key_form = true;
  static constexpr std::string_view expected = "variant identifier";
};

}  // namespace quorvel::json

namespace quorvel::layout {

Result<> read(json::Value value, Tab& out);
Result<> read(json::Value value, Pane& out);
Result<> read(json::Value value, Node& out);
Result<> read(json::Value value, LegacyLayout& out);
Result<> read(json::Value value, Layout& out);

void write(json::Writer& out, const Tab& tab);
void write(json::Writer& out, const Pane& pane);
void write(json::Writer& out, const Node& node);
void write(json::Writer& out, const LegacyLayout& legacy);
// Never writes `mode`; writes `inactive` only while the layout holds one.
void write(json::Writer& out, const Layout& layout);

}  // namespace quorvel::layout
