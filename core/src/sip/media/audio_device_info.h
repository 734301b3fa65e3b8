#pragma once
// One sound device as the device list describes it.

#include <string>

namespace media {

struct AudioDevInfo {
    std::string name;
    unsigned input_count = 0;
    unsigned output_count = 0;
    unsigned default_samples_per_sec = 0;
};

}  // namespace media
