#include "platform/classes/exception.h"
