#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace vyn::desktop {

// The application handle that the shell and every command invocation share: the
// managed states (one object per type, registered before the shell accepts
// invocations and kept until the process ends), the facilities the host offers
// through interfaces (stored the same way, by their interface type) and the package
// version. Thread-safe; lookups take the registry's lock only while they copy the
// reference.
class AppHandle {
  public:
    explicit AppHandle(std::string package_version) : package_version_(std::move(package_version)) {}
    AppHandle(const AppHandle&) = delete;
    AppHandle& operator=(const AppHandle&) = delete;

    const std::string& package_version() const noexcept { return package_version_; }

    // Registers the object as the one T. A second object of the same type is refused
    // (false) and the first one stays, as with the shell's own state store.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        if (!object) throw std::invalid_argument("a managed state cannot be empty");
        std::lock_guard lock(mutex_);
        return states_.try_emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    // The managed T, or nullptr when none was registered.
    template <class T>
    std::shared_ptr<T> try_state() const {
        std::lock_guard lock(mutex_);
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(found->second);
    }

    // The managed T for code that relies on start-up having registered it; its
    // absence is a start-up fault naming the type.
    template <class T>
    T& state() const {
        auto object = try_state<T>();
        if (!object) throw std::logic_error(missing_state_text(typeid(T).name()));
        return *object;
    }

  private:
    static std::string missing_state_text(std::string_view type_name);

    std::string package_version_;
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;  // guarded by mutex_
};

}  // namespace vyn::desktop
