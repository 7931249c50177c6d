/*
 * Keeps one process-wide table of syntaxes and resolves file names, language words and first lines
 * to a row in it. Lookups scan from the top and return the first hit, so row order settles every
 * tie. `language` chains the lookups from the most exact clue to the weakest and ends at the last
 * row, so it has an answer for whatever it is given. Results are pointers or references into the
 * table, which is built on first use and never freed, so callers may keep them and compare them by
 * address.
 */
#include "syntax/definitions.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include <re2/re2.h>

#include "base/utf8.h"

extern "C" {
const TSLanguage* tree_sitter_bash();
const TSLanguage* tree_sitter_c();
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_css();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_html();
const TSLanguage* tree_sitter_java();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_json();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_ruby();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_toml();
const TSLanguage* tree_sitter_yaml();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
}

namespace quorvel::syntax {
namespace {

// Never destroyed, like the compiled queries: a thread may still highlight while the process exits.
const std::vector<Definition>& table() {
  // The order of rows carries meaning: plain text has to stay last because `plain_text` returns
  // the back, and an extension listed in two rows would go to the earlier one.
  static const auto& set = *new const std::vector<Definition>{
      {"Bash",
       "shell",
       {"sh", "bash", "zsh", "ksh", "bashrc", ".bashrc", ".bash_profile", ".bash_login",
        ".bash_logout", ".profile", ".zshrc", ".zprofile", ".zshenv", "PKGBUILD", "ebuild",
        "eclass"},
       R"(^#!.*\b(bash|zsh|sh|dash|ksh)\b)",
       tree_sitter_bash,
       "bash"},
      {"C", "c", {"c", "h"}, "", tree_sitter_c, "c"},
      {"C++",
       "cpp",
       {"cpp", "cc", "cp", "cxx", "c++", "C", "hh", "hpp", "hxx", "h++", "inl", "ipp"},
       R"(-\*-\s*(?i:c\+\+)\s*-\*-)",
       tree_sitter_cpp,
       "cpp"},
      {"CSS", "css", {"css"}, "", tree_sitter_css, "css"},
      {"Go", "go", {"go"}, "", tree_sitter_go, "go"},
      {"HTML",
       "html",
       {"html", "htm", "shtml", "xhtml"},
       R"(^(?i:<!DOCTYPE\s+html|<html))",
       tree_sitter_html,
       "html"},
      {"Java", "java", {"java", "bsh"}, "", tree_sitter_java, "java"},
      {"JavaScript",
       "js",
       {"js", "mjs", "cjs", "jsx", "htc"},
       R"(^#!.*\bnode\b)",
       tree_sitter_javascript,
       "javascript"},
      {"JSON",
       "json",
       {"json", "jsonc", "webmanifest", "sublime-settings", ".babelrc", ".eslintrc",
        "composer.lock"},
       "",
       tree_sitter_json,
       "json"},
      {"Python",
       "python",
       {"py", "py3", "pyw", "pyi", "rpy", "gyp", "gypi", "SConstruct", "SConscript", "wscript"},
       R"(^#!.*\bpython[0-9.]*\b)",
       tree_sitter_python,
       "python"},
      {"Ruby",
       "ruby",
       {"rb", "rbw", "rake", "gemspec", "ru", "Gemfile", "Rakefile", "Guardfile", "Podfile",
        "Vagrantfile", "Brewfile", "Capfile"},
       R"(^#!.*\bruby\b)",
       tree_sitter_ruby,
       "ruby"},
      {"Rust", "rust", {"rs"}, "", tree_sitter_rust, "rust"},
      {"TOML",
       "toml",
       {"toml", "Cargo.lock", "Pipfile", "poetry.lock", "uv.lock"},
       "",
       tree_sitter_toml,
       "toml"},
      {"YAML",
       "yaml",
       {"yaml", "yml", ".clang-format", ".clang-tidy"},
       R"(^%YAML)",
       tree_sitter_yaml,
       "yaml"},
      {"TypeScript",
       "ts",
       {"ts", "mts", "cts"},
       R"(^#!.*\b(deno|ts-node|tsx)\b)",
       tree_sitter_typescript,
       "typescript"},
      {"TypeScriptReact", "tsx", {"tsx"}, "", tree_sitter_tsx, "tsx"},
      {"Plain Text", "text", {"txt"}, "", nullptr, ""},
  };
  return set;
}

// Folds ASCII letters only and compares other bytes as they are. The size test comes first because
// std::equal reads as many bytes from `b` as `a` has.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// First-line patterns, compiled once for the process.
const std::vector<std::unique_ptr<re2::RE2>>& first_line_patterns() {
  // Holds one slot per table row, with null for a row that has no pattern, so the same index means
  // the same syntax in both. Skipping a row here instead of pushing null would make
  // `find_by_first_line` return the wrong definition.
  static const auto& patterns = *new const auto([] {
    std::vector<std::unique_ptr<re2::RE2>> out;
    for (const Definition& definition : table()) {
      if (definition.first_line.empty()) {
        out.push_back(nullptr);
        continue;
      }
      re2::RE2::Options options;
      // A pattern that RE2 rejects is not logged; it stays in its slot and the ok() test in
      // `find_by_first_line` passes over it.
      options.set_log_errors(false);
      out.push_back(std::make_unique<re2::RE2>(definition.first_line, options));
    }
    return out;
  }());
  return patterns;
}

}  // namespace

std::span<const Definition> definitions() {
  return table();
}

const Definition& plain_text() {
  return table().back();
}

// Both tests run on one row before the next row is tried. So "C" finds the C row through its name,
// before the C++ row that lists "C" as an extension is reached, while `find_by_extension("C")`
// gives C++.
const Definition* find_by_token(std::string_view word) {
  for (const Definition& definition : table())
    if (std::ranges::find(definition.extensions, word) != definition.extensions.end() ||
        equal_ignoring_case(definition.name, word))
      return &definition;
  return nullptr;
}

// `language` passes an empty string for a name without an extension or one that is not valid
// UTF-8, and that matches nothing.
const Definition* find_by_extension(std::string_view extension) {
  if (extension.empty())
    return nullptr;
  for (const Definition& definition : table())
    if (std::ranges::find(definition.extensions, extension) != definition.extensions.end())
      return &definition;
  return nullptr;
}

const Definition* find_by_first_line(std::string_view line) {
  const auto& patterns = first_line_patterns();
  // PartialMatch is not anchored, so a pattern that must start at the first byte carries its own
  // "^". For example "#!/usr/bin/env python3" fails the Bash, C++, HTML and JavaScript patterns
  // and then matches Python.
  for (std::size_t i = 0; i < patterns.size(); ++i)
    if (patterns[i] && patterns[i]->ok() && re2::RE2::PartialMatch(line, *patterns[i]))
      return &table()[i];
  return nullptr;
}

const Definition& language(const std::filesystem::path& path, std::string_view first_line) {
  auto text = [](const std::filesystem::path& part) {
    std::string value = part.native();
    return utf8::valid(value) ? value : std::string();
  };
  // The whole name goes first because the extension alone can say too little: "Cargo.lock" is TOML
  // and "composer.lock" is JSON, yet no row lists "lock". Names such as ".bashrc" can match here
  // only, since std::filesystem gives them an empty extension.
  if (const Definition* found = find_by_extension(text(path.filename())))
    return *found;
  std::string extension = text(path.extension());
  // std::filesystem keeps the dot in an extension, while the table lists them without it: ".cpp"
  // becomes "cpp".
  if (!extension.empty() && extension.front() == '.')
    extension.erase(0, 1);
  if (const Definition* found = find_by_extension(extension))
    return *found;
  if (const Definition* found = find_by_first_line(first_line))
    return *found;
  return plain_text();
}

}  // namespace quorvel::syntax
