/*
 * Assign passes the copy to the source's AssignTo, whose default throws, so one of the two must be
 * overridden.
 */
#include "platform/classes/persistent.h"

#include "platform/classes/exception.h"

namespace platform {

void TPersistent::Assign(const TPersistent& source) { source.AssignTo(*this); }

void TPersistent::DefineProperties(TPropertyFiler&) {}

void TPersistent::AssignTo(TPersistent& dest) const {
    throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName() + ".");
}

}  // namespace platform
