#include "attachments/attachments.h"

#include "base/utf8.h"

namespace quorvel::attachments {

Result<std::string> quoted_paths(const std::vector<std::filesystem::path>& paths) {
  std::string out;
  for (const std::filesystem::path& path : paths) {
    const std::string& text = path.native();
    if (!utf8::valid(text))
      return fail("This file name is not valid Unicode.");
    std::string quoted = "'";
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t start = at;
      if (utf8::is_control(utf8::next(text, at)))
        return fail("File names containing control characters cannot be inserted into a command.");
      if (text[start] == '\'')
        quoted += "'\\''";
      else
        quoted.append(text, start, at - start);
    }
    quoted += '\'';
    if (!out.empty())
      out += ' ';
    out += quoted;
  }
  return out;
}

}  // namespace quorvel::attachments
