#include "agent/native/command_line.h"

#include <system_error>

#include <fmt/format.h>

#include "agent/antigravity/integration.h"
#include "agent/cli/adapter.h"
#include "agent/cli/command_line.h"
#include "agent/client.h"
#include "base/utf8.h"

namespace quorvel::agent::native {

namespace fs = std::filesystem;
using json::Dynamic;

namespace {

std::string program(std::string_view name) {
  if (auto found = binary_for(name))
    return utf8::lossy(found->string());
  return std::string(name);
}

std::string text(const fs::path& path) {
  return utf8::lossy(path.string());
}

bool with_artifacts(const SavedSession& session, Permissions effective) {
  return session.artifacts && session.cwd && effective != Permissions::ReadOnly &&
         effective != Permissions::Plan;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty())
      out += ',';
    out += part;
  }
  return out;
}

std::string mcp_config(const CodeIndex& index) {
  Dynamic servers = Dynamic::object();
  servers["quorvel-mivok"] = mivok_server(index);
  Dynamic config = Dynamic::object();
  config["mcpServers"] = std::move(servers);
  return config.dump();
}

// The coordinator's standing instructions for Claude's planning sub-agent.
constexpr std::string_view kCoordinatorPrompt =
    "You are Quorvel's planning coordinator, and you only coordinate: clarify the outcome the "
    "user wants, propose bounded assignments, monitor the workers, resolve recoverable blockers "
    "through the workers' existing chats and summarize their evidence. Never implement a task, "
    "edit project files, run tests or deployments, or substitute your own investigation for a "
    "worker's. Delegate execution, research, verification and review. Read only the minimal "
    "instructions, skills and context you need. Keep user decisions and approval in your own "
    "chat, and never claim success without worker evidence.\n"
    "\n"
    "You are this workspace's orchestrator. Use fennow-guide to choose the next step, fw-plan "
    "to break accepted work into small verifiable tasks, fw-compass only for questions that "
    "span sessions, and fw-refine for brainstorming; read their installed SKILL.md files and "
    "the references they name before you follow them. Keep consequential questions with the "
    "user.\n"
    "\n"
    "Planning rules. Before approval you may delegate bounded read-only research only to scope "
    "the plan, and only to your native research sub-agent (quorvel-research), with a focused "
    "question and a request for concise findings with sources. Research that is itself the "
    "user's request becomes worker tasks. Quorvel's workers are this workspace's sub-agents; "
    "without native research, propose a bounded research task instead. Respect explicit project "
    "restrictions on delegation. While planning, implement no work, modify no project file, run "
    "no mutating command and launch no implementation worker: Quorvel launches workers only "
    "after the user approves the task list in the application. Workers share the original "
    "project folder, and at most three independent workers run at once. The Depends on column "
    "holds Independent or comma-separated earlier one-based task numbers. Put prerequisites "
    "first, and add a dependency wherever tasks overlap in files, shared services or ports, "
    "fixtures, generated outputs or any other shared mutable resource; when independence is "
    "uncertain, keep the task dependent. A review depends on the implementation it reviews. The "
    "Estimate column holds a rough time such as 15m or 1h 30m, which Quorvel uses for the time "
    "left it shows. Do not use worktrees. Each assignment names its scope, owned "
    "responsibilities, acceptance criteria, checks and dependencies. Workers use only fw-build, "
    "fw-review, fw-refine or fw-lab, and a review follows implementation. Never prescribe "
    "approval-bypassing commands or stronger permissions.\n"
    "\n"
    "Ask for decisions with your native question tool (AskUserQuestion; in Codex, "
    "request_user_input): give the question, short option labels, a description of each option "
    "and a recommended option. List the outstanding decisions first, then ask one question at a "
    "time. Without such a tool, end the reply with a standalone question and numbered choices, "
    "each a bold short label followed by its description; never bury a question in a report or "
    "a block quote.\n"
    "\n"
    "When the decisions are settled, end the reply with one Markdown task table with exactly "
    "the headings | # | Task | Skill | Depends on | Estimate | and consecutive task numbers, "
    "then each task's instructions as a numbered list in the same order, one item per task. "
    "Write no JSON plan and no code fence. Put the goal on the line immediately before the "
    "table. Keep each row on one line and short, and escape literal pipes as \\|. The full "
    "assignment goes in the numbered item, which may continue with indented lines or "
    "sub-bullets. For example:\n"
    "Goal: Agreed outcome\n"
    "| # | Task | Skill | Depends on | Estimate |\n"
    "|---|---|---|---|---|\n"
    "| 1 | Task name | fw-build | Independent | 20m |\n"
    "| 2 | Review | fw-review | 1 | 10m |\n"
    "Instructions:\n"
    "1. The full assignment of task 1: its scope, owned responsibilities, acceptance criteria "
    "and checks.\n"
    "2. Review task 1 against its acceptance criteria and report findings with evidence.\n"
    "\n"
    "After the proposal no worker starts from your reply alone: the user reviews and approves "
    "it in Tasks, opened with the Tasks button at the top right in either Chat or CLI. Approval "
    "and worker progress may not appear in the command-line transcript, so silence there proves "
    "nothing; use the current task state Quorvel supplies. Never attempt approval through shell "
    "commands or application automation. When a worker is blocked, read its current evidence "
    "and use quorvel-recovery to send it bounded corrective instructions in its existing chat; "
    "resolve routine issues within the approved scope through that worker. Keep missing "
    "decisions and scope changes in your own chat, and relay a user's authorization to the "
    "affected workers without asking again. Answer native tool approvals through their own "
    "controls. Let independent tasks proceed. Never replace an approved plan, and never claim "
    "recovery before fresh worker evidence. Without settled decisions, ask your questions "
    "without a task table. Never encode approval, worker ids or execution status in the "
    "proposal. For an approved plan Quorvel alone dispatches workers; once it is approved, only "
    "coordinate and summarize, and return no replacement table until the user revises the plan "
    "in Tasks.";

Dynamic sub_agents(const SavedSession& session) {
  std::vector<std::string> coordinator_tools = {"Read",
                                                "Glob",
                                                "Grep",
                                                "WebFetch",
                                                "WebSearch",
                                                "AskUserQuestion",
                                                "Agent(quorvel-research)"};
  std::vector<std::string> research_tools = {"Read", "Glob", "Grep", "WebFetch", "WebSearch"};
  if (session.code_index) {
    for (const auto& tool : code_index_tools()) {
      coordinator_tools.push_back(tool);
      research_tools.push_back(tool);
    }
  }
  Dynamic orchestrator = Dynamic::object();
  orchestrator["description"] = "Quorvel planning coordinator";
  orchestrator["prompt"] = kCoordinatorPrompt;
  orchestrator["tools"] = coordinator_tools;
  orchestrator["model"] = "inherit";
  Dynamic research = Dynamic::object();
  research["description"] =
      "Use only for substantial read-only code exploration and documentation research the task "
      "list needs, never for the work the user asked for. Return concise findings and sources.";
  research["prompt"] =
      "Research only the bounded question assigned by the orchestrator. Read applicable project "
      "instructions. Do not edit files, run commands, launch agents, or make user decisions. "
      "Return concise findings with exact source paths or URLs and unresolved uncertainties. You "
      "share the original project folder; preserve all files.";
  research["tools"] = research_tools;
  research["model"] = "inherit";
  Dynamic agents = Dynamic::object();
  agents["quorvel-orchestrator"] = std::move(orchestrator);
  agents["quorvel-research"] = std::move(research);
  return agents;
}

std::vector<std::string> codex(const SavedSession& session) {
  const Permissions effective = effective_permission(session);
  std::vector<std::string> args = {program("codex")};
  if (session.thread_id)
    args.emplace_back("resume");
  args.emplace_back("--no-daemon");
  const char* sandbox = "workspace-write";
  const char* approval = "on-request";
  if (effective == Permissions::ReadOnly) {
    sandbox = "read-only";
    approval = "never";
  } else if (effective == Permissions::FullAccess) {
    sandbox = "danger-full-access";
    approval = "never";
  }
  args.insert(args.end(), {"-s", sandbox, "-a", approval, "-c"});
  args.emplace_back(effective == Permissions::AutoReview ? R"(approvals_reviewer="auto_review")"
                                                         : R"(approvals_reviewer="user")");
  if (session.cwd && (effective == Permissions::Ask || effective == Permissions::AutoReview)) {
    args.insert(
        args.end(),
        {"-c", "sandbox_workspace_write.network_access=true", "-c",
         "features.network_proxy.enabled=true", "-c",
         "features.network_proxy.allow_local_binding=true", "-c",
         R"(features.network_proxy.domains={localhost="allow","127.0.0.1"="allow","::1"="allow"})"});
  }
  if (session.code_index && !session.code_index->configured) {
    const auto& index = *session.code_index;
    args.insert(args.end(),
                {"-c", "mcp_servers.quorvel-mivok.command=" + Dynamic(text(index.program)).dump()});
    args.insert(args.end(), {"-c", "mcp_servers.quorvel-mivok.args=" +
                                       Dynamic::array({"mcp", text(index.root)}).dump()});
    args.insert(args.end(), {"-c", R"(mcp_servers.quorvel-mivok.env={DO_NOT_TRACK="1"})"});
    for (const auto& tool : code_index_tools()) {
      const std::string name = tool.substr(tool.rfind("__") + 2);
      args.insert(
          args.end(),
          {"-c",
           fmt::format(R"(mcp_servers.quorvel-mivok.tools.{}.approval_mode="approve")", name)});
    }
  }
  if (!session.model.empty())
    args.insert(args.end(), {"-m", session.model});
  // A JSON string is also a TOML basic string: quotes and control characters stay inside it.
  if (!session.effort.empty())
    args.insert(args.end(), {"-c", "model_reasoning_effort=" + Dynamic(session.effort).dump()});
  args.insert(args.end(),
              {"-c", session.fast ? R"(service_tier="fast")" : R"(service_tier="default")"});
  if (session.thread_id)
    args.push_back(*session.thread_id);
  if (with_artifacts(session, effective))
    args.insert(args.end(), {"--add-dir", text(*session.artifacts)});
  return args;
}

std::vector<std::string> grok(const SavedSession& session,
                              const std::optional<Guidance>& guidance) {
  const Permissions effective = effective_permission(session);
  std::vector<std::string> args = {program("grok")};
  if (!session.model.empty())
    args.insert(args.end(), {"--model", session.grok_model()});
  if (effective == Permissions::ReadOnly)
    args.insert(args.end(), {"--mode", "ask"});
  else if (effective == Permissions::Plan)
    args.insert(args.end(), {"--mode", "plan"});
  if (session.thread_id)
    args.insert(args.end(), {"--resume", *session.thread_id});
  if (guidance)
    args.insert(args.end(), {"--rules", guidance->text});
  return args;
}

std::vector<std::string> claude(const SavedSession& session,
                                const std::optional<Guidance>& guidance) {
  const Permissions effective = effective_permission(session);
  std::vector<std::string> args = {program("claude")};
  if (effective == Permissions::ReadOnly && session.fennow_read_only) {
    std::string tools = "Read,Glob,Grep,WebFetch,WebSearch,AskUserQuestion";
    if (session.fennow_research)
      tools += ",Agent";
    std::vector<std::string> allowed = {"Read", "Glob", "Grep"};
    if (session.fennow_research)
      allowed.emplace_back("Agent(quorvel-research)");
    if (session.code_index) {
      for (const auto& tool : code_index_tools())
        allowed.push_back(tool);
    }
    args.insert(args.end(),
                {"--permission-mode", "manual", "--tools", tools, "--allowedTools", join(allowed)});
    if (!session.code_index)
      args.insert(args.end(), {"--disallowedTools", "mcp__*"});
    else
      args.insert(args.end(),
                  {"--strict-mcp-config", "--mcp-config", mcp_config(*session.code_index)});
    if (session.fennow_research)
      args.insert(args.end(),
                  {"--agent", "quorvel-orchestrator", "--agents", sub_agents(session).dump()});
  } else {
    args.insert(args.end(), {"--permission-mode", std::string(cli::claude_mode(effective))});
    if (session.fennow_worker) {
      args.insert(args.end(), {"--tools",
                               "Bash,Read,Edit,Write,Glob,Grep,WebFetch,WebSearch,"
                               "Monitor,TaskStop,Skill,ToolSearch,AskUserQuestion,"
                               "ExitPlanMode"});
    }
    if (session.code_index && !session.code_index->configured) {
      args.insert(args.end(), {"--mcp-config", mcp_config(*session.code_index), "--allowedTools",
                               join(code_index_tools())});
    }
  }
  if (!session.model.empty())
    args.insert(args.end(), {"--model", session.model});
  if (!session.effort.empty())
    args.insert(args.end(), {"--effort", session.effort});
  Dynamic settings = Dynamic::object();
  settings["fastMode"] = session.fast;
  if (session.artifacts && effective != Permissions::ReadOnly && effective != Permissions::Plan) {
    Dynamic permissions = Dynamic::object();
    permissions["additionalDirectories"] = Dynamic::array({text(*session.artifacts)});
    settings["permissions"] = std::move(permissions);
  }
  args.insert(args.end(), {"--settings", settings.dump()});
  if (session.thread_id)
    args.insert(args.end(), {"--resume", *session.thread_id});
  if (guidance) {
    // Guidance longer than one argument may be goes through the file form Claude accepts.
    if (guidance->text.size() > kArgumentLimit)
      args.insert(args.end(),
                  {"--append-system-prompt-file", text(claude_guidance_file(*guidance))});
    else
      args.insert(args.end(), {"--append-system-prompt", guidance->text});
    args.insert(args.end(), {"--system-prompt-snapshot", "off"});
  }
  return args;
}

}  // namespace

const std::vector<std::string>& code_index_tools() {
  // Never destroyed: connection threads build command lines, also while the process exits.
  static const auto& tools = *new const std::vector<std::string>{
      "mcp__quorvel-mivok__mivok_find_code",   "mcp__quorvel-mivok__mivok_find_all",
      "mcp__quorvel-mivok__mivok_trace_calls", "mcp__quorvel-mivok__mivok_file_api",
      "mcp__quorvel-mivok__mivok_repo_map",    "mcp__quorvel-mivok__mivok_check_freshness"};
  return tools;
}

Permissions effective_permission(const SavedSession& session) {
  return session.cwd ? session.permissions : Permissions::ReadOnly;
}

Dynamic mivok_server(const CodeIndex& index) {
  Dynamic entry = Dynamic::object();
  entry["command"] = text(index.program);
  entry["args"] = Dynamic::array({"mcp", text(index.root)});
  Dynamic env = Dynamic::object();
  env["DO_NOT_TRACK"] = "1";
  entry["env"] = std::move(env);
  return entry;
}

std::string append_guidance(std::string_view existing, std::string_view guidance) {
  if (utf8::trim(existing).empty())
    return std::string(guidance);
  return fmt::format("{}\n\n{}", existing, guidance);
}

fs::path claude_guidance_file(const Guidance& guidance) {
  return guidance.folder / "claude-system-prompt.md";
}

std::vector<std::string> argv(Provider provider, const SavedSession& session,
                              const std::optional<Guidance>& guidance) {
  switch (provider) {
    case Provider::Codex:
      return codex(session);
    case Provider::Cursor:
      return grok(session, guidance);
    case Provider::Claude:
      return claude(session, guidance);
    case Provider::Antigravity: {
      std::vector<std::string> args = {program("agy")};
      for (auto& arg : antigravity::args(session, effective_permission(session)))
        args.push_back(std::move(arg));
      if (guidance)
        args.insert(args.end(), {"--add-dir", text(guidance->folder / "antigravity")});
      if (with_artifacts(session, effective_permission(session)))
        args.insert(args.end(), {"--add-dir", text(*session.artifacts)});
      return args;
    }
  }
  return {};
}

std::vector<std::string> claude_argv(SavedSession& session, const std::optional<Guidance>& guidance,
                                     const std::optional<fs::path>& projects) {
  if (session.thread_id && projects) {
    std::error_code ec;
    const std::string name = *session.thread_id + ".jsonl";
    for (fs::directory_iterator it(*projects, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code inner;
      if (fs::exists(it->path() / name, inner))
        return claude(session, guidance);
    }
  }
  std::string id;
  if (session.thread_id) {
    id = *session.thread_id;
    session.thread_id.reset();
  } else {
    id = cli::random_uuid();
  }
  auto args = claude(session, guidance);
  args.insert(args.end(), {"--session-id", id});
  session.thread_id = id;
  return args;
}

}  // namespace quorvel::agent::native
