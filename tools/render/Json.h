#pragma once

#include "Take.h"

#include <string>

namespace orvane::render
{

/** One line of --json for a take whose outcome is known: a JSON object and a newline. The fields are
    listed in the README and the manual page. Names are shown as in messages (bytes that are not UTF-8
    and control characters as \xNN), so every line is valid UTF-8. */
std::string jsonLine (const Job& job, const Take& t);

} // namespace orvane::render
