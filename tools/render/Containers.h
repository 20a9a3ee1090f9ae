#pragma once

#include <array>
#include <cstdint>
#include <sys/types.h>

namespace orvane::render
{

/** What a file's container says of itself, read from its own size and count fields (a bounded walk
    over chunk and page headers, never the decoder's log, which quotes the file's metadata). */
struct ContainerFacts
{
    std::int64_t promisedFrames = -1; // the frames its header promises; -1 when it does not say

    // A CAF whose audio chunk claims more than the file holds (a copy cut short) or an unknown end:
    // libsndfile refuses those, so the decoder is shown the size the file really holds instead.
    bool patched = false;
    off_t patchAt = 0;
    std::array<unsigned char, 8> patchBytes {};

    int chainedStreams = 1; // Ogg: streams one after another in the file; the decoder reads the first
};

/** Reads the facts from an open file of `length` bytes. Unknown formats give no facts. */
ContainerFacts readContainer (int fd, off_t length);

} // namespace orvane::render
