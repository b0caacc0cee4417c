#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace vyn::test {

// An org.kde.StatusNotifierWatcher for tests: records the items that register and
// answers IsStatusNotifierHostRegistered with the value it is given.
class StatusNotifierWatcher {
  public:
    static std::expected<std::unique_ptr<StatusNotifierWatcher>, std::string> start(const std::string& bus_address,
                                                                                    bool host_registered);
    ~StatusNotifierWatcher();
    // The bus names items registered with, in order.
    std::vector<std::string> items() const;

    struct Impl;

  private:
    explicit StatusNotifierWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vyn::test
