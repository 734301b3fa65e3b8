#include "sip/media/time_compressor.h"

#include <algorithm>
#include <cmath>

namespace media {

namespace {

constexpr unsigned kMinPeriodHz = 100;  // 10 ms
constexpr unsigned kMaxPeriodHz = 400;  // 2.5 ms
constexpr double kSilentRms = 100.0;    // of 32767

double correlation(std::span<const std::int16_t> a, std::span<const std::int16_t> b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += static_cast<double>(a[i]) * b[i];
        aa += static_cast<double>(a[i]) * a[i];
        bb += static_cast<double>(b[i]) * b[i];
    }
    if (aa == 0 || bb == 0) return aa == bb ? 1.0 : 0.0;
    return ab / std::sqrt(aa * bb);
}

}  // namespace

unsigned append_shortened(std::span<const std::int16_t> frame, unsigned sample_rate, unsigned max_cut,
                          std::vector<std::int16_t>& out) {
    const unsigned min_lag = std::max(1u, sample_rate / kMaxPeriodHz);
    const unsigned max_lag = std::min<unsigned>({sample_rate / kMinPeriodHz, max_cut,
                                                 static_cast<unsigned>(frame.size() / 2)});
    if (max_lag < min_lag) {
        out.insert(out.end(), frame.begin(), frame.end());
        return 0;
    }
    // The lag where the frame's start repeats best; longer lags win ties, as
    // they give back more per splice.
    unsigned best_lag = max_lag;
    double best = -2.0;
    for (unsigned lag = max_lag; lag >= min_lag; --lag) {
        const double c = correlation(frame.subspan(0, lag), frame.subspan(lag, lag));
        if (c > best + 1e-9) {
            best = c;
            best_lag = lag;
        }
    }
    // The first period fades into the second, which it replaces; the rest
    // follows unchanged, so both ends meet the neighbouring frames exactly.
    const std::size_t start = out.size();
    out.resize(start + frame.size() - best_lag);
    for (unsigned i = 0; i < best_lag; ++i) {
        const double w = (i + 0.5) / best_lag;
        out[start + i] = static_cast<std::int16_t>(std::lround((1.0 - w) * frame[i] + w * frame[i + best_lag]));
    }
    std::copy(frame.begin() + 2 * best_lag, frame.end(), out.begin() + static_cast<std::ptrdiff_t>(start + best_lag));
    return best_lag;
}

bool is_silent(std::span<const std::int16_t> frame) {
    if (frame.empty()) return true;
    double energy = 0;
    for (std::int16_t s : frame) energy += static_cast<double>(s) * s;
    return std::sqrt(energy / static_cast<double>(frame.size())) < kSilentRms;
}

}  // namespace media
