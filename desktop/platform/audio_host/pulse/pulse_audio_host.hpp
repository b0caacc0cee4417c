#pragma once

// The audio host on PulseAudio. Device name and endpoint name are the sink or source
// description, the endpoint id and device key its PulseAudio name. Monitor sources
// are left out unless one is the default source; a device whose ports are all
// unavailable is not active. The server default holds the console and multimedia
// roles; no device holds the communications role. Each stream has its own threaded
// main loop and is pinned to its device, so a removed device fails the stream. The
// listings share one connection, kept open between them.

#include <memory>
#include <mutex>
#include <string>

#include "desktop/platform/audio_host/audio_host.hpp"

namespace vyn::platform {

class PulseConnection;

class PulseAudioHost final : public AudioHost {
  public:
    // The client name the server shows.
    explicit PulseAudioHost(std::string application_name = "VYN Softphone");
    ~PulseAudioHost() override;
    PulseAudioHost(const PulseAudioHost&) = delete;
    PulseAudioHost& operator=(const PulseAudioHost&) = delete;

    std::optional<HostDevice> default_device(AudioDirection direction) override;
    std::expected<std::vector<HostDevice>, std::string> devices(AudioDirection direction) override;
    std::expected<DeviceDefaults, std::string> default_config(const HostDevice& device,
                                                             AudioDirection direction) override;
    std::expected<std::unique_ptr<HostStream>, std::string> build_stream(const HostDevice& device,
                                                                         AudioDirection direction,
                                                                         const DeviceStreamConfig& config,
                                                                         DeviceSampleFormat format,
                                                                         StreamDataCallback data,
                                                                         StreamErrorCallback error) override;
    std::vector<HostEndpoint> endpoints() override;

  private:
    std::string application_name_;
    std::mutex listing_mutex_;
    std::unique_ptr<PulseConnection> listing_;  // opened at the first listing
};

}  // namespace vyn::platform
