#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vyn::runtime {

// Reads environment variables; injectable so tests never touch the process's own.
class Env {
  public:
    virtual ~Env() = default;
    virtual std::optional<std::string> get(std::string_view name) const = 0;
};

// The process environment.
class SystemEnv final : public Env {
  public:
    std::optional<std::string> get(std::string_view name) const override;
};

// A fixed table for tests.
class MapEnv final : public Env {
  public:
    MapEnv() = default;
    MapEnv(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}
    std::optional<std::string> get(std::string_view name) const override;
    void set(std::string name, std::string value) {
        vars_.insert_or_assign(std::move(name), std::move(value));
    }
    void unset(std::string_view name);

  private:
    std::map<std::string, std::string, std::less<>> vars_;
};

// The installed reader; a SystemEnv unless a ScopedEnv is alive.
Env& current_env() noexcept;

class ScopedEnv {
  public:
    explicit ScopedEnv(Env& env) noexcept;
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    Env* previous_;
};

}  // namespace vyn::runtime
