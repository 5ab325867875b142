// The registry of component classes by name, through which the form description reader
// (form_description.h) makes the components a description names. Names are compared without
// regard to case. Thread-safe; classes are normally registered once at start-up.
#pragma once

#include <functional>
#include <string>

namespace platform {

class TComponent;

// Makes a new component owned by owner (which frees it).
using TComponentFactory = std::function<TComponent*(TComponent* owner)>;

// Raises EFilerError "A class named <name> already exists" for a name registered before.
void RegisterComponentClass(const std::string& className, TComponentFactory factory);
void UnRegisterComponentClass(const std::string& className);
// An empty factory when the name is not registered.
TComponentFactory FindComponentClass(const std::string& className);

template <class T>
void RegisterComponentClass(const std::string& className) {
    RegisterComponentClass(className, [](TComponent* owner) -> TComponent* { return new T(owner); });
}

}  // namespace platform
