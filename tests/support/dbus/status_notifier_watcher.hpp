#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vyn::test {

// An org.kde.StatusNotifierWatcher for tests: records the items that register and
// answers IsStatusNotifierHostRegistered with the value it is given. Started without
// `answering`, it owns its name but refuses registrations as an object not there yet,
// the way a panel's watcher starts, until its host registers (host_registers()).
class StatusNotifierWatcher {
  public:
    static std::expected<std::unique_ptr<StatusNotifierWatcher>, std::string> start(const std::string& bus_address,
                                                                                    bool host_registered,
                                                                                    bool answering = true);
    ~StatusNotifierWatcher();
    // The bus names items registered with, in order.
    std::vector<std::string> items() const;
    // Registrations refused while not answering.
    int refused() const;
    // A host registers: registrations are taken from now on, and StatusNotifierHostRegistered
    // tells the items so.
    void host_registers();

    struct Impl;

  private:
    explicit StatusNotifierWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vyn::test
