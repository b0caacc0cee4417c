/*
 * Checks device listing, choice and caching against a fake host. One group lists devices by name
 * and resolves a wanted name to a device; another works on endpoints, which carry an id and a
 * role, and turns a choice into an ordered list of names to try or into one name. The ListingCache
 * tests drive a listing on its own thread and check what callers get when it is slow, finished
 * late or unable to start. The last test covers the reply texts and the tasks behind the commands.
 */
#include "desktop/audio/audio_devices.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/audio/audio_commands.hpp"
#include "desktop/platform/audio_host/fake/fake_audio_host.hpp"

namespace vyn::audio {
namespace {

using platform::FakeAudioHost;
using platform::FakeDevice;
using ::testing::ElementsAre;

// Fills only the fields these tests care about. A name of nullopt stands for a device whose name
// cannot be read.
FakeDevice device(std::string key, std::optional<std::string> name, AudioDirection direction, bool is_default = false,
                  bool communications = false) {
    FakeDevice d;
    d.key = std::move(key);
    d.name = std::move(name);
    d.direction = direction;
    d.is_default = is_default;
    d.communications_default = communications;
    return d;
}

TEST(AudioDevices, ListsByNameFlagsDefaultsAndSkipsUnreadableNames) {
    FakeAudioHost host;
    host.add_device(device("m1", "Mic A", AudioDirection::input));
    host.add_device(device("m2", std::nullopt, AudioDirection::input));
    host.add_device(device("m3", "Mic B", AudioDirection::input, true));
    host.add_device(device("s1", "Speaker", AudioDirection::output, true));
    // The device list uses the name as the id too, so the keys m1 and m3 do not show up in it; m2
    // has no name and is dropped.
    const auto list = list_audio_devices(host);
    ASSERT_EQ(list.inputs.size(), 2u);
    EXPECT_EQ(list.inputs[0], (AudioDevice{"Mic A", "Mic A", true, false, false}));
    EXPECT_EQ(list.inputs[1], (AudioDevice{"Mic B", "Mic B", true, false, true}));
    EXPECT_EQ(list.outputs[0], (AudioDevice{"Speaker", "Speaker", false, true, true}));

    // A listing error empties only its own direction; the outputs are still reported.
    host.set_listing_error(AudioDirection::input, "listing failed");
    const auto failed = list_audio_devices(host);
    EXPECT_TRUE(failed.inputs.empty());
    EXPECT_EQ(failed.outputs.size(), 1u);
}

TEST(AudioDevices, ResolutionOrder) {
    AudioDeviceList list;
    list.inputs = {{"A", "A", true, false, false}, {"B", "B", true, false, true}, {"B2", "B2", true, false, true}};
    struct Case {
        std::optional<std::string> wanted;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"A", "A"},           // named wins over the default
        {"missing", "B"},     // no match: the first default
        {std::nullopt, "B"},  // nothing wanted: the default
        {"A ", "B"},          // no trimming
    };
    for (const auto& c : cases) {
        const auto got = resolve_audio_device(list, c.wanted, AudioDirection::input);
        EXPECT_EQ(got ? std::optional(got->name) : std::nullopt, c.expected) << c.wanted.value_or("<none>");
    }
    // With no default left, the first device in the list is the last resort, so "x" gives A. An
    // empty direction gives nothing.
    list.inputs[1].is_default = list.inputs[2].is_default = false;
    EXPECT_EQ(resolve_audio_device(list, "x", AudioDirection::input)->name, "A");
    EXPECT_EQ(resolve_audio_device(list, "x", AudioDirection::output), std::nullopt);

    FakeAudioHost host;
    host.add_device(device("m", "Mic", AudioDirection::input));
    host.add_device(device("s", "Spk", AudioDirection::output));
    engine::SelectedAudioDeviceStore store;
    // Neither fake device is flagged as default, so the unknown name "gone" and the missing output
    // choice both fall through to the first device of their direction.
    engine::set_selected_audio_devices(store, "gone", std::nullopt);
    const auto selected = resolve_selected_devices(host, store);
    EXPECT_EQ(selected.input->name, "Mic");
    EXPECT_EQ(selected.output->name, "Spk");
}

TEST(AudioEndpoints, RolesAndDefaults) {
    FakeAudioHost host;
    host.add_device(device("spk", "Speakers", AudioDirection::output, true));
    host.add_device(device("hs", "Headset", AudioDirection::output, false, true));
    host.add_device(device("other", std::nullopt, AudioDirection::output));
    host.add_device(device("mic", "Mic", AudioDirection::input, true, true));
    // Unlike the device list, this keeps the unreadable device. A device flagged as both default
    // and communications default, such as mic, gets the role "communications" but keeps its
    // default flag, while the headset with only the communications flag is not the default.
    const auto endpoints = list_audio_endpoints(host);
    ASSERT_EQ(endpoints.size(), 4u);
    EXPECT_EQ(endpoints[0], (AudioEndpoint{"spk", "Speakers", "console", false, true}));
    EXPECT_EQ(endpoints[1], (AudioEndpoint{"hs", "Headset", "communications", false, false}));
    EXPECT_EQ(endpoints[2], (AudioEndpoint{"other", "other", "", false, false}));  // name unreadable: the id
    EXPECT_EQ(endpoints[3], (AudioEndpoint{"mic", "Mic", "communications", true, true}));
    // The reply splits the endpoints by direction and writes the keys of each in alphabetical
    // order.
    EXPECT_EQ(audio_endpoints_reply_json(endpoints),
              R"({"inputs":[{"id":"mic","isDefault":true,"name":"Mic","role":"communications"}],)"
              R"("outputs":[{"id":"spk","isDefault":true,"name":"Speakers","role":"console"},)"
              R"({"id":"hs","isDefault":false,"name":"Headset","role":"communications"},)"
              R"({"id":"other","isDefault":false,"name":"other","role":""}]})");
    EXPECT_EQ(audio_endpoints_reply_json(std::nullopt), R"({"inputs":[],"outputs":[],"pending":true})");
}

TEST(AudioEndpoints, CandidateOrder) {
    // Covers each ordering rule once: Beta appears twice to show that names are not repeated, and
    // " Padded" has a leading space, which keeps it out of the candidates. For choice "a" the
    // chosen Alpha comes first, then Gamma for its role, then Beta as default.
    const std::vector<AudioEndpoint> endpoints{
        {"a", "Alpha", "", false, false},     {"b", "Beta", "console", false, true},
        {"c", "Gamma", "communications", false, false}, {"d", " Padded", "", false, false},
        {"e", "Beta", "", false, false},      {"m", "Mic", "", true, false},
    };
    struct Case {
        std::optional<std::string> choice;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a", {"Alpha", "Gamma", "Beta"}},            // by id; padded name never listed; Beta once
        {"  Alpha ", {"Alpha", "Gamma", "Beta"}},     // trimmed, by name
        {"unplugged", {"Gamma", "Beta", "Alpha"}},    // communications, default, the rest
        {std::nullopt, {"Gamma", "Beta", "Alpha"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endpoint_device_candidates(endpoints, AudioDirection::output, c.choice), c.expected)
            << c.choice.value_or("<none>");
    // Endpoints of the other direction are left out, so only Mic remains for input.
    EXPECT_THAT(endpoint_device_candidates(endpoints, AudioDirection::input, std::nullopt), ElementsAre("Mic"));
    EXPECT_TRUE(endpoint_device_candidates({}, AudioDirection::input, "x").empty());

    EXPECT_EQ(endpoint_for_device(endpoints, AudioDirection::output, "Gamma").id, "c");
    // An unknown name still yields an endpoint, with the name doubling as its id and no role or
    // default flag.
    EXPECT_EQ(endpoint_for_device(endpoints, AudioDirection::output, "Nope"),
              (AudioEndpoint{"Nope", "Nope", "", false, false}));
}

// What the endpoint command stores in the engine for a choice.
TEST(AudioEndpoints, AChoiceStandsForTheFirstMatchingEndpointsName) {
    const std::vector<AudioEndpoint> endpoints{
        {"cap-1", "Out A", "", true, false},   // a capture endpoint whose id looks like an output choice
        {"out-1", "Speakers", "", false, true},
        {"Speakers", "Headset", "", false, false},
        {"mic-1", "Mic", "", true, true},
    };
    struct Case {
        AudioDirection direction;
        std::optional<std::string> choice;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {AudioDirection::output, "out-1", "Speakers"},
        {AudioDirection::output, "Speakers", "Speakers"},  // a name here, a later endpoint's id: the earlier wins
        {AudioDirection::output, " Headset\t", "Headset"},  // trimmed
        {AudioDirection::output, "cap-1", std::nullopt},    // only the wanted direction is compared
        {AudioDirection::input, "cap-1", "Out A"},
        {AudioDirection::input, "unplugged", std::nullopt},
        {AudioDirection::input, "  ", std::nullopt},
        {AudioDirection::input, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(endpoint_choice_device_name(endpoints, c.direction, c.choice), c.expected)
            << c.choice.value_or("<none>");
    // With no endpoints to match, even a plausible id resolves to nothing; the choice itself is
    // not passed through.
    EXPECT_EQ(endpoint_choice_device_name({}, AudioDirection::output, "out-1"), std::nullopt);
}

// A listing's answer: the value, or none for "pending"; a failure fails the test.
std::optional<int> listed(const std::expected<std::optional<int>, std::string>& answer) {
    // The error text is read only when the check fails, which is the only time the answer holds an
    // error.
    EXPECT_TRUE(answer.has_value()) << answer.error();
    // A failure becomes -1, which differs from the empty pending answer and from the values these
    // tests expect.
    return answer.value_or(std::optional<int>(-1));
}

constexpr std::optional<int> none;

TEST(ListingCache, PendingParkedThenFresh) {
    ListingCache<int> cache;
    std::atomic<int> runs{0};
    std::mutex gate;
    // The test holds the gate, so the listing blocks on its own thread until hold.unlock(). Run on
    // the calling thread, it would try to lock a mutex that thread already holds.
    std::unique_lock hold(gate);
    // Returns the number of the run, so each result shows which listing produced it.
    auto slow = [&] {
        const std::lock_guard wait(gate);
        return ++runs;
    };
    // The listing stalls: pending after the wait; a second caller is pending at once.
    EXPECT_EQ(listed(cache.run(slow, std::chrono::milliseconds(50))), none);
    // This call must not start a second listing; the count checked further down would otherwise
    // exceed 1.
    EXPECT_EQ(listed(cache.run(slow, std::chrono::milliseconds(50))), none);
    hold.unlock();
    while (cache.in_flight()) std::this_thread::yield();
    // The parked result is handed over without a new listing.
    EXPECT_EQ(listed(cache.run(slow, std::chrono::milliseconds(50))), std::optional<int>(1));
    // Still 1, so the value came from the stalled first listing and this call started none.
    EXPECT_EQ(runs.load(), 1);
    // Then a fresh listing that finishes in time; nothing is parked.
    EXPECT_EQ(listed(cache.run(slow, std::chrono::seconds(5))), std::optional<int>(2));
    // Had the second result been parked as well as returned, this call would give 2 again instead
    // of 3.
    EXPECT_EQ(listed(cache.run(slow, std::chrono::seconds(5))), std::optional<int>(3));
}

TEST(ListingCache, AListingThreadThatCannotStartFailsItsCallerAndTheNextOneListsAgain) {
    // Declared before the cache, whose starter refers to it, so it outlives the cache. The first
    // start sees 1 and refuses; the next sees 0 and starts a real thread.
    int refusals = 1;
    ListingCache<int> cache([&](std::string name, std::function<void()> body) -> std::expected<FinishableThread, std::string> {
        if (refusals-- > 0) return std::unexpected(std::string("Resource temporarily unavailable"));
        return start_system_thread(std::move(name), std::move(body));
    });
    const auto failed = cache.run([] { return 1; }, std::chrono::seconds(5));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Resource temporarily unavailable");
    // The failed start must clear the in-flight mark, or the next caller would be told "pending"
    // for a listing that never runs.
    EXPECT_FALSE(cache.in_flight());
    EXPECT_EQ(listed(cache.run([] { return 2; }, std::chrono::seconds(5))), std::optional<int>(2));
}

TEST(AudioCommands, ReplyTextsAndMicrophoneAccess) {
    // Quotes inside a device name are escaped in the reply, so Mic "1" stays valid JSON.
    EXPECT_EQ(list_devices_reply_json(AudioDeviceNames{{"Mic \"1\""}, {}}), R"({"inputs":["Mic \"1\""],"outputs":[]})");
    EXPECT_EQ(list_devices_reply_json(std::nullopt), R"({"inputs":[],"outputs":[],"pending":true})");
    EXPECT_EQ(softphone_microphone_access_task(), "granted");

    auto host = std::make_shared<FakeAudioHost>();
    host->add_device(device("m", "Mic", AudioDirection::input, true));
    const auto names = softphone_list_devices_task(host);
    // The task's answer has two layers, and both must hold a value before the names are read.
    ASSERT_TRUE(names && *names);
    EXPECT_THAT((*names)->inputs, ElementsAre("Mic"));
}

}  // namespace
}  // namespace vyn::audio
