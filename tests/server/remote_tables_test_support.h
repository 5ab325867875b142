// The table maintenance and restructure cases on a local directory and through the server:
// the tables are made and filled through the local directory on the database's folder, the
// change runs through the case's directory, and what it left is read back through the local
// directory once the case's cursor is closed (so the server's work is seen in the files).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "tests/server/remote_fixture.h"
#include "tests/session/maintenance_test_support.h"

namespace quarne::test::maintenance {

class RemoteTablesTest : public LocalOrRemote {
protected:
    // Creates the table through a cursor of directory (exclusive), closed afterwards.
    static void CreateTable(TDataDirectory* directory, const std::string& table, TTableLayout layout) {
        TDataCursor cursor(directory);
        cursor.SetTableName(table);
        cursor.SetExclusive(true);
        cursor.CreateTable(layout.Info, layout.NoPrimaryIndex, layout.Indexes.data(),
                           layout.SecondaryCount, layout.Fields.data(),
                           static_cast<int>(layout.Fields.size()), {}, false);
    }
    // The table of NumbersLayout with one record per value, made locally and closed again.
    void MakeTable(const std::string& table, const std::vector<int32_t>& values,
                   TTableLayout layout = NumbersLayout()) {
        CreateTable(LocalDirectory(), table, std::move(layout));
        auto cursor = LocalCursor(table, true);
        AppendNumbers(*cursor, values);
        cursor->Close(false);
    }
    std::unique_ptr<TDataCursor> OpenCursor(const std::string& table, bool exclusive = false) {
        return Opened(Directory(), table, exclusive);
    }
    std::unique_ptr<TDataCursor> LocalCursor(const std::string& table, bool exclusive = false) {
        return Opened(LocalDirectory(), table, exclusive);
    }
    TDataSession& CaseSession() { return *Directory()->Session; }
    std::string Base(const std::string& table) const { return Folder() + "/" + table; }

private:
    static std::unique_ptr<TDataCursor> Opened(TDataDirectory* directory, const std::string& table,
                                               bool exclusive) {
        auto cursor = std::make_unique<TDataCursor>(directory);
        cursor->SetTableName(table);
        cursor->SetExclusive(exclusive);
        cursor->Open();
        return cursor;
    }
};

}  // namespace quarne::test::maintenance
