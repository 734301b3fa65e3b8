#pragma once
// G.729 (Annex A, as bcg729 codes it) in RTP payload 18 (RFC 3551): two
// 10 ms frames of 10 bytes in each 20 ms packet. We send no Annex B silence
// frames (our fmtp says annexb=no) but decode those a peer sends anyway, and
// conceal a lost packet with the codec's own frame erasure.

#include <memory>

#include "sip/media/codecs.h"

namespace media {

inline constexpr const char* kG729Fmtp = "annexb=no";

std::unique_ptr<Encoder> make_g729_encoder();
std::unique_ptr<Decoder> make_g729_decoder();

}  // namespace media
