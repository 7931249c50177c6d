/*
 * Picks the icon name for a file or folder from its name, by binary search in tables fixed at
 * compile time. file() tries the whole name in kFileNames and then its endings in kExtensions,
 * while folder() looks in kFolders; both fall back to a plain icon. kNames lists the embedded
 * icons and backs names(), is_known(), name_of_path() and the open form of a folder icon. The
 * names handed out are views of data that lives as long as the program, so callers may keep them.
 */
#include "file_icons/file_icons.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorvel::file_icons {

namespace {

struct Entry {
  // Must be lower case: file() and folder() lower the name before the search, and the comparison
  // is byte for byte.
  std::string_view key;
  // The bare icon name, without a path or ".svg". Several keys may share one, as "bat" and "zsh"
  // share "console".
  std::string_view icon;
};

// Sorted by key, looked up by exact comparison.
constexpr std::array<Entry, 65> kFileNames{{
    {".editorconfig", "editorconfig"},
    {".env.example", "tune"},
    {".env.local", "tune"},
    {".eslintrc", "eslint"},
    {".eslintrc.json", "eslint"},
    {".gitattributes", "git"},
    {".gitignore", "git"},
    {".gitkeep", "git"},
    {".gitmodules", "git"},
    {".npmrc", "npm"},
    {".nvmrc", "nodejs"},
    {".prettierignore", "prettier"},
    {".prettierrc", "prettier"},
    {".prettierrc.json", "prettier"},
    {"agents.md", "agent"},
    {"biome.json", "biome"},
    {"bun.lock", "bun"},
    {"bun.lockb", "bun"},
    {"changelog", "changelog"},
    {"changelog.md", "changelog"},
    {"cmakelists.txt", "cmake"},
    {"compose.yaml", "docker"},
    {"contributing.md", "contributing"},
    {"copying", "license"},
    {"deno.json", "deno"},
    {"docker-compose.yaml", "docker"},
    {"docker-compose.yml", "docker"},
    {"dockerfile", "docker"},
    {"eslint.config.js", "eslint"},
    {"favicon.ico", "favicon"},
    {"gemfile", "gemfile"},
    {"go.mod", "go-mod"},
    {"go.sum", "go-mod"},
    {"jest.config.js", "jest"},
    {"jsconfig.json", "jsconfig"},
    {"justfile", "just"},
    {"licence", "license"},
    {"license", "license"},
    {"license.md", "license"},
    {"license.txt", "license"},
    {"makefile", "makefile"},
    {"netlify.toml", "netlify"},
    {"package-lock.json", "nodejs"},
    {"package.json", "nodejs"},
    {"pipfile", "python-misc"},
    {"pnpm-lock.yaml", "pnpm"},
    {"podfile", "ruby"},
    {"procfile", "heroku"},
    {"pyproject.toml", "python-misc"},
    {"rakefile", "ruby"},
    {"readme", "readme"},
    {"readme.md", "readme"},
    {"readme.txt", "readme"},
    {"requirements.txt", "python-misc"},
    {"robots.txt", "robots"},
    {"tailwind.config.js", "tailwindcss"},
    {"tailwind.config.ts", "tailwindcss"},
    {"todo.md", "todo"},
    {"tsconfig.json", "tsconfig"},
    {"vercel.json", "vercel"},
    {"vite.config.js", "vite"},
    {"vite.config.ts", "vite"},
    {"vitest.config.ts", "vitest"},
    {"wrangler.toml", "wrangler"},
    {"yarn.lock", "yarn"},
}};

// Keys are the text after a dot, without that dot, and may hold a further one, as "spec.tsx" does.
// Rows must stay in byte order, where a dot comes before letters, so "d.ts" stands ahead of
// "dart". The array size must match the rows: a larger one would add empty keys at the end and
// break the order that look_up() needs, and a smaller one does not compile.
constexpr std::array<Entry, 141> kExtensions{{
    {"7z", "zip"},
    {"aac", "audio"},
    {"astro", "astro"},
    {"avif", "image"},
    {"bash", "console"},
    {"bat", "console"},
    {"bmp", "image"},
    {"bz2", "zip"},
    {"c", "c"},
    {"cc", "cpp"},
    {"cer", "certificate"},
    {"cfg", "settings"},
    {"cjs", "javascript"},
    {"clj", "clojure"},
    {"conf", "settings"},
    {"cpp", "cpp"},
    {"crt", "certificate"},
    {"cs", "csharp"},
    {"css", "css"},
    {"csv", "table"},
    {"cts", "typescript"},
    {"cxx", "cpp"},
    {"d.ts", "typescript-def"},
    {"dart", "dart"},
    {"db", "database"},
    {"diff", "diff"},
    {"elm", "elm"},
    {"env", "tune"},
    {"eot", "font"},
    {"erl", "erlang"},
    {"ex", "elixir"},
    {"exs", "elixir"},
    {"fish", "console"},
    {"flac", "audio"},
    {"fs", "fsharp"},
    {"gif", "image"},
    {"go", "go"},
    {"gql", "graphql"},
    {"graphql", "graphql"},
    {"gz", "zip"},
    {"h", "h"},
    {"hcl", "hcl"},
    {"hh", "hpp"},
    {"hpp", "hpp"},
    {"hs", "haskell"},
    {"htm", "html"},
    {"html", "html"},
    {"http", "http"},
    {"icns", "image"},
    {"ico", "image"},
    {"ini", "settings"},
    {"ipynb", "jupyter"},
    {"java", "java"},
    {"jl", "julia"},
    {"jpeg", "image"},
    {"jpg", "image"},
    {"js", "javascript"},
    {"json", "json"},
    {"json5", "json"},
    {"jsonc", "json"},
    {"jsonl", "json"},
    {"jsx", "react"},
    {"key", "key"},
    {"kt", "kotlin"},
    {"kts", "kotlin"},
    {"less", "less"},
    {"lock", "lock"},
    {"log", "log"},
    {"lua", "lua"},
    {"m4a", "audio"},
    {"markdown", "markdown"},
    {"md", "markdown"},
    {"mdx", "mdx"},
    {"mjs", "javascript"},
    {"mkv", "video"},
    {"ml", "ocaml"},
    {"mov", "video"},
    {"mp3", "audio"},
    {"mp4", "video"},
    {"mts", "typescript"},
    {"nix", "nix"},
    {"ogg", "video"},
    {"otf", "font"},
    {"patch", "git"},
    {"pdf", "pdf"},
    {"pem", "key"},
    {"php", "php"},
    {"pl", "prolog"},
    {"plist", "xml"},
    {"png", "image"},
    {"properties", "settings"},
    {"proto", "proto"},
    {"ps1", "powershell"},
    {"py", "python"},
    {"pyi", "python"},
    {"r", "r"},
    {"rar", "zip"},
    {"rb", "ruby"},
    {"rs", "rust"},
    {"sass", "sass"},
    {"scala", "scala"},
    {"scss", "sass"},
    {"sh", "console"},
    {"spec.js", "test-js"},
    {"spec.ts", "test-ts"},
    {"spec.tsx", "test-jsx"},
    {"sql", "database"},
    {"sqlite", "database"},
    {"storyboard", "xml"},
    {"svelte", "svelte"},
    {"svg", "svg"},
    {"swift", "swift"},
    {"tar", "zip"},
    {"test.js", "test-js"},
    {"test.ts", "test-ts"},
    {"test.tsx", "test-jsx"},
    {"tf", "terraform"},
    {"tfvars", "terraform"},
    {"tgz", "zip"},
    {"tiff", "image"},
    {"toml", "toml"},
    {"ts", "typescript"},
    {"tsv", "table"},
    {"tsx", "react_ts"},
    {"ttf", "font"},
    {"txt", "document"},
    {"vue", "vue"},
    {"wasm", "webassembly"},
    {"wav", "audio"},
    {"webm", "video"},
    {"webp", "image"},
    {"woff", "font"},
    {"woff2", "font"},
    {"xib", "xml"},
    {"xml", "xml"},
    {"xz", "zip"},
    {"yaml", "yaml"},
    {"yml", "yaml"},
    {"zig", "zig"},
    {"zip", "zip"},
    {"zsh", "console"},
}};

// Whole folder names in byte order: the dot comes first, then the underscore, then lower-case
// letters. The icons are the closed forms, so a new row also needs the matching open name in
// names.txt; for "docs" that is "folder-docs-open".
constexpr std::array<Entry, 154> kFolders{{
    {".claude", "folder-claude"},
    {".cursor", "folder-cursor"},
    {".devcontainer", "folder-container"},
    {".git", "folder-git"},
    {".github", "folder-github"},
    {".husky", "folder-husky"},
    {".idea", "folder-intellij"},
    {".storybook", "folder-storybook"},
    {".vscode", "folder-vscode"},
    {"__tests__", "folder-test"},
    {"agent", "folder-robot"},
    {"agents", "folder-robot"},
    {"android", "folder-android"},
    {"api", "folder-api"},
    {"app", "folder-app"},
    {"apps", "folder-app"},
    {"asset", "folder-resource"},
    {"assets", "folder-resource"},
    {"audio", "folder-audio"},
    {"auth", "folder-secure"},
    {"benchmark", "folder-benchmark"},
    {"benchmarks", "folder-benchmark"},
    {"bin", "folder-dist"},
    {"build", "folder-dist"},
    {"cache", "folder-temp"},
    {"ci", "folder-ci"},
    {"client", "folder-client"},
    {"command", "folder-command"},
    {"commands", "folder-command"},
    {"common", "folder-shared"},
    {"components", "folder-components"},
    {"config", "folder-config"},
    {"configs", "folder-config"},
    {"content", "folder-content"},
    {"context", "folder-context"},
    {"contexts", "folder-context"},
    {"controller", "folder-controller"},
    {"controllers", "folder-controller"},
    {"core", "folder-core"},
    {"coverage", "folder-coverage"},
    {"css", "folder-css"},
    {"data", "folder-database"},
    {"database", "folder-database"},
    {"db", "folder-database"},
    {"desktop", "folder-desktop"},
    {"dist", "folder-dist"},
    {"doc", "folder-docs"},
    {"docker", "folder-docker"},
    {"docs", "folder-docs"},
    {"documentation", "folder-docs"},
    {"e2e", "folder-coverage"},
    {"env", "folder-environment"},
    {"environment", "folder-environment"},
    {"example", "folder-examples"},
    {"examples", "folder-examples"},
    {"feature", "folder-features"},
    {"features", "folder-features"},
    {"fixtures", "folder-mock"},
    {"font", "folder-font"},
    {"fonts", "folder-font"},
    {"gen", "folder-generator"},
    {"generated", "folder-generator"},
    {"handler", "folder-controller"},
    {"handlers", "folder-controller"},
    {"helper", "folder-helper"},
    {"helpers", "folder-helper"},
    {"hooks", "folder-hook"},
    {"i18n", "folder-i18n"},
    {"icons", "folder-images"},
    {"images", "folder-images"},
    {"img", "folder-images"},
    {"include", "folder-include"},
    {"infra", "folder-server"},
    {"interfaces", "folder-interface"},
    {"ios", "folder-ios"},
    {"k8s", "folder-kubernetes"},
    {"kubernetes", "folder-kubernetes"},
    {"lang", "folder-i18n"},
    {"layout", "folder-layout"},
    {"layouts", "folder-layout"},
    {"lib", "folder-lib"},
    {"libs", "folder-lib"},
    {"license", "folder-license"},
    {"licenses", "folder-license"},
    {"linux", "folder-linux"},
    {"locales", "folder-i18n"},
    {"log", "folder-log"},
    {"logs", "folder-log"},
    {"macos", "folder-macos"},
    {"middleware", "folder-middleware"},
    {"migrations", "folder-migrations"},
    {"mobile", "folder-mobile"},
    {"mock", "folder-mock"},
    {"mocks", "folder-mock"},
    {"model", "folder-class"},
    {"models", "folder-class"},
    {"module", "folder-plugin"},
    {"modules", "folder-plugin"},
    {"music", "folder-audio"},
    {"node_modules", "folder-node"},
    {"out", "folder-dist"},
    {"packages", "folder-packages"},
    {"pages", "folder-views"},
    {"plugin", "folder-plugin"},
    {"plugins", "folder-plugin"},
    {"provider", "folder-controller"},
    {"providers", "folder-controller"},
    {"public", "folder-public"},
    {"res", "folder-resource"},
    {"resources", "folder-resource"},
    {"router", "folder-routes"},
    {"routes", "folder-routes"},
    {"samples", "folder-examples"},
    {"schema", "folder-class"},
    {"schemas", "folder-class"},
    {"script", "folder-scripts"},
    {"scripts", "folder-scripts"},
    {"security", "folder-secure"},
    {"server", "folder-server"},
    {"service", "folder-controller"},
    {"services", "folder-controller"},
    {"settings", "folder-config"},
    {"shared", "folder-shared"},
    {"sounds", "folder-audio"},
    {"source", "folder-src"},
    {"sources", "folder-src"},
    {"spec", "folder-test"},
    {"specs", "folder-test"},
    {"src", "folder-src"},
    {"static", "folder-resource"},
    {"store", "folder-store"},
    {"stores", "folder-store"},
    {"style", "folder-css"},
    {"styles", "folder-css"},
    {"target", "folder-target"},
    {"temp", "folder-temp"},
    {"terraform", "folder-terraform"},
    {"test", "folder-test"},
    {"tests", "folder-test"},
    {"theme", "folder-theme"},
    {"themes", "folder-theme"},
    {"tmp", "folder-temp"},
    {"tools", "folder-tools"},
    {"types", "folder-typescript"},
    {"typings", "folder-typescript"},
    {"util", "folder-utils"},
    {"utils", "folder-utils"},
    {"vendor", "folder-lib"},
    {"video", "folder-video"},
    {"videos", "folder-video"},
    {"view", "folder-views"},
    {"views", "folder-views"},
    {"web", "folder-public"},
    {"windows", "folder-windows"},
}};

// Generated by the build from names.txt, the list of embedded documents.
constexpr auto kNames = std::to_array<std::string_view>({
#include "file_icons/names.inc"
});
// The searches in folder(), is_known() and name_of_path() halve the list at each step and could
// miss names if it were out of order, so a misplaced name stops the build.
static_assert(std::is_sorted(kNames.begin(), kNames.end()), "names.txt must stay sorted");

// Returns the row whose key equals `key`, or null. The pointer leads into `table` and is valid as
// long as that is. The size is a template parameter so that one function serves tables of
// different lengths.
template <std::size_t N>
const Entry* look_up(const std::array<Entry, N>& table, std::string_view key) {
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  // lower_bound gives the first row not less than `key`, which may be the end or just a neighbour:
  // in kExtensions "jso" lands on "json". Only an equal key is a hit.
  return it != table.end() && it->key == key ? &*it : nullptr;
}

// Works one byte at a time, so the length stays the same. In the default "C" locale only A to Z
// change, and the bytes of other UTF-8 letters pass through.
std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is defined only for unsigned char values and EOF, and a plain char may be negative,
  // hence the cast.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Expects a bare file name, since a directory in front would keep it from matching a row of
// kFileNames. The whole name is tried first, so "CMakeLists.txt" gives "cmake" and not the
// "document" of "txt".
std::string_view file(std::string_view name) {
  std::string key = lower(name);
  if (const Entry* hit = look_up(kFileNames, key))
    return hit->icon;
  // Tries the text after each dot from left to right, so the longest known ending wins:
  // "a.test.ts" hits "test.ts" before "ts" is reached, and "a.tar.gz" misses on "tar.gz" and then
  // hits "gz". A leading dot counts too, so ".env" is found as "env".
  for (std::size_t dot = key.find('.'); dot != std::string::npos; dot = key.find('.', dot + 1))
    if (const Entry* hit = look_up(kExtensions, std::string_view(key).substr(dot + 1)))
      return hit->icon;
  // Reached by names without a dot and by those with no known ending, such as ".env.production".
  return "file";
}

// Case does not matter: "SRC" gives "folder-src", or "folder-src-open" when `open` is true. A name
// without a row still shows its state through one of the two plain icons.
std::string_view folder(std::string_view name, bool open) {
  std::string key = lower(name);
  const Entry* hit = look_up(kFolders, key);
  if (!hit)
    return open ? "folder-open" : "folder";
  if (!open)
    return hit->icon;
  // The open icon is always the closed one's name followed by "-open".
  auto it = std::lower_bound(kNames.begin(), kNames.end(), std::string(hit->icon) + "-open");
  // Returned from kNames because the joined string was a temporary and is gone by now.
  return *it;
}

// Hands out the list in sorted order and without a copy.
std::span<const std::string_view> names() {
  return kNames;
}

// Case counts here, unlike in file() and folder(), because the argument is not lowered.
bool is_known(std::string_view icon) {
  return std::binary_search(kNames.begin(), kNames.end(), icon);
}

// Takes "icons/material/git.svg" apart and gives "git" if kNames has it. Another prefix or ending,
// or a name not in the list, gives nothing.
std::optional<std::string_view> name_of_path(std::string_view path) {
  constexpr std::string_view prefix = "icons/material/";
  constexpr std::string_view suffix = ".svg";
  // The size test rules out an empty name: the prefix has 15 characters and the suffix 4, so
  // "icons/material/.svg" with 19 is refused. It also keeps the unsigned subtraction below from
  // wrapping round.
  if (path.size() <= prefix.size() + suffix.size() || !path.starts_with(prefix) ||
      !path.ends_with(suffix))
    return std::nullopt;
  std::string_view name = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
  auto it = std::lower_bound(kNames.begin(), kNames.end(), name);
  if (it == kNames.end() || *it != name)
    return std::nullopt;
  // The list's own entry is returned instead of `name`, which is a view into the caller's `path`
  // and would dangle once that is gone.
  return *it;
}

}  // namespace quorvel::file_icons
