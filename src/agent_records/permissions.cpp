/*
 * Holds the per-provider tables for permission modes: the label of a mode, whether it is accepted,
 * and the order in which a picker offers it. The tables are independent, so a mode taken from
 * permission_list still has to pass supported before it can be relied on. A new mode or provider
 * has to be considered in each function.
 */
#include "agent_records/permissions.h"

namespace quorvel::agent {

std::string_view name(Permissions mode, Provider provider) {
  switch (mode) {
    // Codex and Antigravity share the last label of each such group.
    case Permissions::ReadOnly:
      return provider == Provider::Cursor   ? "Ask"
             : provider == Provider::Claude ? "Plan"
                                            : "Read only";
    case Permissions::Ask:
      return provider == Provider::Cursor   ? "Agent"
             : provider == Provider::Claude ? "Manual"
                                            : "Ask for Approval";
    case Permissions::AutoReview:
      return provider == Provider::Cursor   ? "Auto-review"
             : provider == Provider::Claude ? "Auto"
                                            : "Approve for me";
    case Permissions::FullAccess:
      return provider == Provider::Cursor   ? "Always-Approve"
             : provider == Provider::Claude ? "Bypass permissions"
                                            : "Full access";
    case Permissions::AcceptEdits:
      return "Accept edits";
    // Claude's ReadOnly has this label too, so a label alone does not identify a mode. Claude's
    // list leaves this mode out, so its picker shows "Plan" once.
    case Permissions::Plan:
      return "Plan";
    case Permissions::DontAsk:
      return "Don't ask";
  }
  return "";
}

bool supported(Permissions mode, Provider provider) {
  using enum Permissions;
  switch (provider) {
    case Provider::Codex:
      return mode == ReadOnly || mode == Ask || mode == AutoReview || mode == FullAccess;
    case Provider::Cursor:
      return mode == ReadOnly || mode == Ask || mode == Plan;
    case Provider::Claude:
      // Stated by exclusion, unlike the other providers: a mode added to the enumeration is
      // accepted here unless it is ruled out.
      return mode != Plan;
    case Provider::Antigravity:
      return mode == ReadOnly || mode == Ask || mode == AcceptEdits || mode == Plan;
  }
  return false;
}

std::span<const Permissions> permission_list(Provider provider) {
  using enum Permissions;
  // Static storage keeps the arrays alive after the return, so callers may hold on to the spans.
  static constexpr std::array codex = {Ask, AutoReview, FullAccess, ReadOnly};
  static constexpr std::array cursor = {Ask, ReadOnly, Plan, AutoReview, FullAccess};
  static constexpr std::array claude = {Ask,        AcceptEdits, ReadOnly,
                                        AutoReview, DontAsk,     FullAccess};
  static constexpr std::array antigravity = {Ask, AcceptEdits, Plan, ReadOnly};
  switch (provider) {
    case Provider::Codex:
      return codex;
    case Provider::Cursor:
      return cursor;
    case Provider::Claude:
      return claude;
    case Provider::Antigravity:
      return antigravity;
  }
  return {};
}

}  // namespace quorvel::agent
