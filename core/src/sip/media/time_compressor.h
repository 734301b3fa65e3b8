#pragma once
// Giving back playout delay without a click: a frame of decoded audio
// shortened by whole pitch periods. The period is found where the signal
// repeats best (normalised cross-correlation over 2.5 to 10 ms), and the two
// repeats are cross-faded into one, so the output runs on smoothly from the
// frame's first sample to its last whatever the signal (speech, a tone,
// noise). Silent frames can simply be left out.

#include <cstdint>
#include <span>
#include <vector>

namespace media {

// Appends `frame` to `out` shortened by one pitch period of at most
// `max_cut` samples; answers how many samples were cut (0: the frame is
// too short to search, appended unchanged).
unsigned append_shortened(std::span<const std::int16_t> frame, unsigned sample_rate, unsigned max_cut,
                          std::vector<std::int16_t>& out);

// Whether the frame is quiet enough to drop unheard (below about -50 dBFS).
bool is_silent(std::span<const std::int16_t> frame);

}  // namespace media
