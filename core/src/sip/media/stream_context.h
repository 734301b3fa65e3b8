#pragma once
// What a call's audio stream plugs into: the bridge it puts its port on, and
// the codecs it offers and accepts. Whoever owns them keeps both alive for
// as long as any stream made with them.

namespace media {

class CodecRegistry;
class ConferenceBridge;

struct StreamContext {
    ConferenceBridge& bridge;
    const CodecRegistry& codecs;
};

}  // namespace media
