#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "arguments.h"

namespace quorvel::meeting_helper {

// Dictation into the composer: the "me" channel from the microphone or from a file. `main`
// serves the termination signals.
void run_dictation(boost::asio::io_context& main, const std::optional<std::string>& input,
                   const std::optional<std::filesystem::path>& file);

// A meeting: both sources, echo handling, speakers and screenshots.
void run_meeting(boost::asio::io_context& main, const Options& options);

// The microphones, displays and windows a meeting can use, as one line.
void list_sources();

}  // namespace quorvel::meeting_helper
