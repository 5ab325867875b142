#include "engine/sql/statement_registration.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/directory_statements.h"

namespace quarne {

namespace {

// The statements of one directory of a server's session, which the server reports.
class TServedStatements final : public TDirectoryStatements {
public:
    int Count() const override { return static_cast<int>(List.size()); }
    void DirectoryClosing(TDataDirectory&) noexcept override { List.clear(); }

    std::vector<TQueryStatement*> List;
};

// The directory's list, made and installed with its first statement; nullptr outside a
// server's sessions.
TServedStatements* ServedList(TDataDirectory* directory, bool make) {
    if (directory == nullptr || directory->Session == nullptr ||
        directory->Session->ServerSide == 0)
        return nullptr;
    auto* list = dynamic_cast<TServedStatements*>(directory->GetStatements());
    if (list == nullptr && make) {
        auto made = std::make_unique<TServedStatements>();
        list = made.get();
        directory->SetStatements(std::move(made));
    }
    return list;
}

}  // namespace

TStatementRegistration::TStatementRegistration(TDataDirectory* directory,
                                               TQueryStatement* statement)
    : Directory(directory), Statement(statement) {
    TServedStatements* list = ServedList(Directory, Statement != nullptr);
    if (list == nullptr) return;
    if (std::find(list->List.begin(), list->List.end(), Statement) == list->List.end())
        list->List.push_back(Statement);
}

TStatementRegistration::~TStatementRegistration() {
    TServedStatements* list = ServedList(Directory, false);
    if (list == nullptr) return;
    auto it = std::find(list->List.begin(), list->List.end(), Statement);
    if (it != list->List.end()) list->List.erase(it);
}

}  // namespace quarne
