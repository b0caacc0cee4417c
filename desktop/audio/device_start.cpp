#include "desktop/audio/device_start.hpp"

#include <fmt/format.h>

#include "desktop/audio/audio_error.hpp"

namespace vyn::audio {

namespace {

std::string joined(const std::vector<std::string>& failures) {
    std::string out;
    for (const auto& f : failures) {
        if (!out.empty()) out += "; ";
        out += f;
    }
    return out;
}

std::expected<MicrophoneCapture, std::string> open_microphone(AudioHost& host, std::string_view name,
                                                              const SharedCapture& previous) {
    auto selected = select_audio_format(host, name, previous);
    if (!selected) return std::unexpected(selected.error());
    return start_microphone_capture(host, std::move(*selected));
}

struct OpenedSpeaker {
    std::unique_ptr<HostStream> stream;
    std::string name;
};

std::expected<OpenedSpeaker, std::string> open_speaker(DeviceStartInput& in, std::string_view name) {
    auto selected = select_device_format(in.host, AudioDirection::output, name, true);
    if (!selected) return std::unexpected(selected.error());
    auto playout = std::make_shared<PlayoutSource>(selected->config.sample_rate, in.entry.ringback);
    auto stream = build_speaker_stream(in.host, selected->device, selected->config, selected->format, in.engine,
                                       in.call_id, std::move(playout), in.entry.restart, in.entry.failure);
    if (!stream) return std::unexpected(stream.error());
    if (auto played = (*stream)->play(); !played) return std::unexpected(std::string(kStartSpeakerContext) + ": " + played.error());
    return OpenedSpeaker{std::move(*stream), std::move(selected->name)};
}

}  // namespace

std::expected<CallAudioStreams, std::string> start_call_devices(DeviceStartInput in) {
    CallAudioStreams streams;
    auto prepared = std::exchange(in.prepared, std::nullopt);
    auto order = std::exchange(in.order, std::nullopt);
    const std::string selected_name = in.selected_input ? in.selected_input->name : std::string();

    // A reused capture serves only while its microphone runs without a failure;
    // otherwise this call opens one of its own and keeps the record's counters.
    if (in.reuse && !(in.reuse->capture_running.load() && !in.reuse->input_failed->load())) {
        in.previous = std::exchange(in.reuse, nullptr);
    }
    if (in.reuse) {
        streams.capture = in.reuse;
        streams.input_device_name = selected_name;
    } else {
        if (prepared) {
            streams.microphone = std::move(prepared);
        } else {
            const auto& names = order ? *order : in.candidates.inputs;
            if (!names.empty()) {
                std::vector<std::string> failures;
                for (const auto& name : names) {
                    auto opened = open_microphone(in.host, name, in.previous);
                    if (opened) {
                        streams.microphone = std::move(*opened);
                        break;
                    }
                    failures.push_back(name + ": " + error_own_text(opened.error()));
                }
                if (!streams.microphone)
                    return std::unexpected(fmt::format("{} ({})", kNoInputDevice, joined(failures)));
            } else {
                if (!in.selected_input) return std::unexpected(std::string(kNoInputDevice));
                auto opened = open_microphone(in.host, in.selected_input->name, in.previous);
                if (!opened) return std::unexpected(error_own_text(opened.error()));
                streams.microphone = std::move(*opened);
            }
        }
        streams.capture = streams.microphone->capture;
        // A restarted microphone keeps its capture record: it runs again now.
        streams.capture->input_failed->store(false);
        streams.input_device_name = streams.microphone->device_name;
        attach_capture_target(*streams.capture, engine::engine_media_bridge(in.engine), in.call_id, true);
    }

    std::vector<std::string> failures;
    std::string speaker_name;
    for (const auto& name : in.candidates.outputs) {
        auto opened = open_speaker(in, name);
        if (opened) {
            streams.speaker = std::move(opened->stream);
            speaker_name = std::move(opened->name);
            break;
        }
        failures.push_back(name + ": " + error_own_text(opened.error()));
    }
    if (!streams.speaker) {
        std::string detail(kNoSpeakerDetail);
        if (!failures.empty()) detail += " (" + joined(failures) + ")";
        if (in.error_line) in.error_line("native audio output unavailable: " + joined(failures) + "\n");
        streams.speaker_failure = audio_error_json(kNoOutputDevice, detail);
    }

    streams.input_endpoint = endpoint_for_device(in.candidates.endpoints, AudioDirection::input,
                                                 streams.input_device_name);
    if (streams.speaker)
        streams.output_endpoint = endpoint_for_device(in.candidates.endpoints, AudioDirection::output, speaker_name);
    return streams;
}

std::string endpoint_description(const std::optional<AudioEndpoint>& endpoint) {
    if (!endpoint) return "none \"\" role=";
    return fmt::format("{} \"{}\" role={}", endpoint->id, endpoint->name, endpoint->role);
}

std::string endpoint_summary(const CallAudioStreams& streams) {
    return "input=" + endpoint_description(streams.input_endpoint) +
           " output=" + endpoint_description(streams.output_endpoint);
}

std::string endpoint_log_key(const CallAudioStreams& streams) {
    return streams.input_endpoint.id + "|" + (streams.output_endpoint ? streams.output_endpoint->id : "none");
}

}  // namespace vyn::audio
