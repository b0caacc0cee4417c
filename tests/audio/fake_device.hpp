#pragma once

#include <string>
#include <utility>

#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"

namespace vyn::test {

// A mono 48 kHz float device of the fake host whose key is "key-" + its name.
inline platform::FakeDevice mono_device(std::string name, platform::AudioDirection direction) {
    platform::FakeDevice d;
    d.key = "key-" + name;
    d.name = std::move(name);
    d.direction = direction;
    d.defaults = {{1, 48000}, platform::DeviceSampleFormat::f32};
    return d;
}

}  // namespace vyn::test
