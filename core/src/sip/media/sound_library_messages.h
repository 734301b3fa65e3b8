#pragma once
// ALSA and JACK write their own diagnostics straight to standard error while
// PortAudio probes them: on a machine without sound cards or a JACK server
// that is dozens of lines at every start, none of which means anything is
// wrong. They go to the log at debug level instead.

namespace media {

// Installs the handlers once; later calls do nothing. Call before the first
// initialisation of PortAudio.
void route_sound_library_messages();

}  // namespace media
