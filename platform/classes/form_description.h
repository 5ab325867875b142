// Form descriptions: the text in which a form or data module keeps its components and their
// stored properties (the layout is in docs/formats.md). One block per component, "object
// Name: TClassName" ... "end", holding its properties one per line and, nested, the
// components it owns (TComponent::GetChildren). Properties are those the component names in
// DefineProperties (property_filer.h); nested components are made by class name through the
// class registry (class_registry.h), or, when the owner already has a component of that name
// and class, that one is read into.
//
// Reading: every component read is in csLoading from the start; csReading while the reading
// lasts; once the whole text is read, Loaded is called on every component in the order they
// were read (the root first, each owner before its components). The text is checked
// completely before any component is touched. A fault in it, an unknown class or property, a
// value of the wrong kind, or a setter that refuses the value raises EReadError with the line
// and, where it applies, the component and property; the components made by that reading are
// freed again and the others leave their loading state. An exception from a Loaded is raised
// after every component has had its Loaded.
#pragma once

#include <string>

namespace platform {

class TComponent;

// The root block's class must be root's class; root takes the block's name.
void ReadFormDescription(const std::string& text, TComponent& root);
// Raises EWriteError for a name the text could not hold (not an identifier) or a float that
// is not finite.
std::string WriteFormDescription(TComponent& root);

}  // namespace platform
