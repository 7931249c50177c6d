#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "arguments.h"

namespace quorvel::meeting_helper {

// Dictation into the composer: the "me" channel from the microphone or from a file. `main`
// serves the termination signals.
void run_dictation(boost::asio::io_context& main, const std::optional<std::string>& input,
                   const std::optional<std::filesystem::path>& file);

// Which of the files being read goes next, by (source, seconds read): the least read, "them"
// first among equals, else the earlier one.
std::size_t next_to_read(const std::vector<std::pair<std::string, double>>& files);

// A meeting: both sources, echo handling, speakers and screenshots.
void run_meeting(boost::asio::io_context& main, const Options& options);

// Why libsndfile could not open the last file, without its closing full stop.
std::string sound_file_error();

// The microphones, displays and windows a meeting can use, as one line.
void list_sources();

}  // namespace quorvel::meeting_helper
