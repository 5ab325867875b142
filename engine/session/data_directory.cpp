#include "engine/session/data_directory.h"

#include "engine/session/data_session.h"

namespace quarne {

TDataDirectory::TDataDirectory(TDataSession* session) : Session(session) {}

TDataDirectory::~TDataDirectory() = default;

std::string TDataDirectory::GetDirectoryName() const {
    if (Session != nullptr && (Session->Remote || Session->ServerSide != 0)) return Name;
    return Path;
}

}  // namespace quarne
