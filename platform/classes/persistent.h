// TPersistent: the root of the platform's objects that can be copied into one another and
// kept in a form description. Assign copies another object's state into this one; a class
// that knows how to copy a given source overrides Assign (or, for copies into classes it
// cannot change, AssignTo). DefineProperties names the properties that a form description
// holds for the object (property_filer.h); TComponent (component.h) is its main descendant.
#pragma once

#include <string>

namespace platform {

class TPropertyFiler;

class TPersistent {
public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent() = default;

    // The class's own name as a form description and messages show it ("TQUARNETable").
    virtual std::string ClassName() const { return "TPersistent"; }

    // Copies source into this object. The default hands the copy to source.AssignTo, which
    // raises EConvertError "Cannot assign a <source class> to a <this class>." unless the
    // source knows this class.
    virtual void Assign(const TPersistent& source);

    // Gives every stored property to the filer, in declaration order. A descendant calls its
    // base's DefineProperties first.
    virtual void DefineProperties(TPropertyFiler& filer);

protected:
    virtual void AssignTo(TPersistent& dest) const;
};

}  // namespace platform
