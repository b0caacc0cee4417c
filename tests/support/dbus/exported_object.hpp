#pragma once

#include <expected>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;

namespace vyn::test {

// One object exported on a bus under a well-known name, answered from a main loop on a
// thread of its own, so a test can block on the code under test while the fake answers.
// Destroying it unregisters the object, stops the thread and closes the connection; after
// that no handler of the vtable runs any more.
class ExportedObject {
  public:
    struct Description {
        const char* introspection_xml;
        const char* object_path;
        const char* bus_name;
        const GDBusInterfaceVTable* vtable;
        void* user_data;
        const char* what;  // names the fake in error texts
    };

    static std::expected<std::unique_ptr<ExportedObject>, std::string> start(
        const std::string& bus_address, const Description& description);
    ~ExportedObject();
    ExportedObject(const ExportedObject&) = delete;
    ExportedObject& operator=(const ExportedObject&) = delete;

    GDBusConnection* connection() const;

    struct Impl;

  private:
    explicit ExportedObject(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace vyn::test
