/*
 * Adds a statement to its directory's list on construction and removes it on destruction; a
 * non-null directory must outlive this object, and a null one skips both calls.
 */
#include "engine/sql/statement_registration.h"

#include "engine/session/data_directory.h"

namespace quarne {

TStatementRegistration::TStatementRegistration(TDataDirectory* directory,
                                               TQueryStatement* statement)
    : Directory(directory), Statement(statement) {
    if (Directory != nullptr) Directory->AddStatement(Statement);
}

TStatementRegistration::~TStatementRegistration() {
    if (Directory != nullptr) Directory->RemoveStatement(Statement);
}

}  // namespace quarne
