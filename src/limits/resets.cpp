/*
 * Words the time left until a limit window resets. The gap between the two instants picks the
 * form: a countdown below a day, and from a day on the local date and time of the reset itself.
 */
#include "limits/resets.h"

#include <array>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

namespace quorvel::limits {

std::string resets(std::int64_t reset, std::int64_t now) {
  // Saturating, so that instants far apart do not wrap around.
  const std::int64_t d = (reset >= 0 && now < 0 && reset > INT64_MAX + now)  ? INT64_MAX
                         : (reset < 0 && now > 0 && reset < INT64_MIN + now) ? INT64_MIN
                                                                             : reset - now;
  if (d <= 999)
    return "Resets now";
  const std::int64_t s = d / 1000;
  // Minutes round up in this range, so 61 s left reads "2 min" and 3,599 s reads "60 min"; the
  // hours form below rounds its minutes down.
  if (d < 3'600'000)
    return fmt::format("Resets in {} min", (s + 59) / 60);
  if (d < 86'400'000)
    return fmt::format("Resets in {} h {} min", s / 3600, s % 3600 / 60);
  // English names whatever the locale, as the rest of the page.
  constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                     "Thu", "Fri", "Sat"};
  constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::int64_t seconds = reset / 1000;
  // Division truncates toward zero, so -1,500 ms gives -1 and is lowered to -2, the second that
  // instant falls in.
  if (reset % 1000 < 0)
    --seconds;
  const auto whole = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&whole, &local) == nullptr)
    return {};
  return fmt::format("Resets {} {} {}, {:02}:{:02}", kDays[static_cast<std::size_t>(local.tm_wday)],
                     local.tm_mday, kMonths[static_cast<std::size_t>(local.tm_mon)], local.tm_hour,
                     local.tm_min);
}

}  // namespace quorvel::limits
