/*
 * Keeps one process-wide map from upper-cased class names to factories, and each operation takes
 * its mutex for the whole lookup or change.
 */
#include "platform/classes/class_registry.h"

#include <map>
#include <mutex>

#include "platform/classes/exception.h"
#include "platform/classes/text_case.h"

namespace platform {

namespace {

struct TClassRegistry {
    std::mutex Lock;
    std::map<std::string, TComponentFactory> Classes;  // by upper-cased name
};

// Built on first use, so a class may be registered from another file's static initialiser,
// whatever order those run in.
TClassRegistry& Registry() {
    static TClassRegistry registry;
    return registry;
}

}  // namespace

// A clash leaves the first factory in place; "TEdit" and "TEDIT" clash.
void RegisterComponentClass(const std::string& className, TComponentFactory factory) {
    TClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    if (!registry.Classes.emplace(AsciiUpperText(className), std::move(factory)).second)
        throw EFilerError("A class named " + className + " already exists");
}

void UnRegisterComponentClass(const std::string& className) {
    TClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    registry.Classes.erase(AsciiUpperText(className));
}

// Returns a copy, so the caller runs the factory after the lock is released.
TComponentFactory FindComponentClass(const std::string& className) {
    TClassRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.Lock);
    auto it = registry.Classes.find(AsciiUpperText(className));
    return it == registry.Classes.end() ? TComponentFactory() : it->second;
}

}  // namespace platform
