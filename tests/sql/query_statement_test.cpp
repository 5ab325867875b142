// The statement: its registration with the directory, its queries in the order parsing
// made them, its parameter markers in text order, what preparation copies from the master,
// and binding values to the markers by position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"
#include "tests/sql/sql_tables.h"

namespace quarne {
namespace {

using test::SqlTableTest;

// The statements below plan over t (a, b) and u (b).
class QueryStatement : public SqlTableTest {
protected:
    void MakeTables() {
        MakeTable("t", {{"a"}, {"b"}});
        MakeTable("u", {{"b"}});
    }
};

TEST_F(QueryStatement, RegistersWithItsDirectoryForItsLifetime) {
    // A server's sessions list their statements; the others keep no list.
    TDataSession* server = CreateEngineSession(1);
    TDataDirectory* served = server->OpenDataDirectory("Served", Dir.Path());
    {
        TQueryStatement first(served);
        auto second = std::make_unique<TQueryStatement>(served);
        EXPECT_EQ(served->StatementCount(), 2);
        second.reset();
        EXPECT_EQ(served->StatementCount(), 1);
        TQueryStatement local(Directory);
        EXPECT_EQ(Directory->StatementCount(), 0);
    }
    EXPECT_EQ(served->StatementCount(), 0);
    // A statement whose parse failed unregisters all the same.
    {
        TQueryStatement failed(served);
        EXPECT_THROW(failed.Prepare("SELEC"), EEngineError);
        EXPECT_EQ(served->StatementCount(), 1);
    }
    EXPECT_EQ(served->StatementCount(), 0);
    server->CloseDataDirectory(served);
    FreeEngineSession(server);
}

TEST_F(QueryStatement, ARemoteStatementWithoutItsServerRaises11280AndIsNotListed) {
    TDataSession* remote = CreateEngineSession(0);
    remote->SetRemote(true);
    remote->RemotePort = 1;  // no server listens there, whatever else runs
    TDataDirectory* directory = remote->OpenDataDirectory("Games", "", true);
    try {
        TQueryStatement statement(directory);
        ADD_FAILURE() << "a remote statement was made without a server";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARNE_REMOTECONNECT);
    }
    EXPECT_EQ(directory->StatementCount(), 0);
    FreeEngineSession(remote);
}

TEST_F(QueryStatement, RegistersQueriesAndMarkersInTextOrder) {
    auto statement = Prepared(
        "SELECT a FROM t WHERE b = ? AND c IN (SELECT d FROM u WHERE e = ? AND f IN "
        "(SELECT g FROM v WHERE h = ?)) UNION SELECT i FROM w WHERE j = ? AND k IN "
        "(SELECT l FROM x)");
    const auto& queries = statement->Queries;
    ASSERT_EQ(queries.size(), 5u);
    EXPECT_EQ(queries[0].get(), statement->MasterQuery);
    // Each query's first source table tells which it is.
    const char* const tables[] = {"t", "u", "v", "w", "x"};
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(queries[i]->SourceTables.at(0)->TableName, tables[i]) << i;
    EXPECT_EQ(queries[1]->IsSubQuery, 1);
    EXPECT_EQ(queries[2]->IsSubQuery, 1);
    EXPECT_EQ(queries[1]->RequestLive, 1);
    EXPECT_EQ(queries[3]->IsUnionPart, 1);
    EXPECT_EQ(queries[4]->IsSubQuery, 1);
    // The sub-select nodes hold their queries.
    const TExpToken* in = statement->MasterQuery->Where->Right;
    ASSERT_EQ(in->Code, ExpOpCode::InSubSelect);
    EXPECT_EQ(in->GetArgument(1)->SubQuery, queries[1].get());
    // The markers in the order they stand, each the "?" of its condition.
    ASSERT_EQ(statement->ParamTokens.size(), 4u);
    EXPECT_EQ(statement->ParamTokens[0], statement->MasterQuery->Where->Left->Right);
    EXPECT_EQ(statement->ParamTokens[1], queries[1]->Where->Left->Right);
    EXPECT_EQ(statement->ParamTokens[2], queries[2]->Where->Right);
    EXPECT_EQ(statement->ParamTokens[3], queries[3]->Where->Left->Right);
    for (const TExpToken* marker : statement->ParamTokens) {
        EXPECT_EQ(marker->IsParameter, 1);
        EXPECT_EQ(marker->IsNull, 1);  // no value bound yet
    }

    // INSERT ... SELECT: the master, then its SELECT, then the SELECT's sub-selects.
    auto insert = Prepared("INSERT INTO t SELECT a FROM u WHERE b = ? AND c IN (SELECT d FROM v)");
    ASSERT_EQ(insert->Queries.size(), 3u);
    EXPECT_EQ(insert->MasterQuery->SourceQuery, insert->Queries[1].get());
    EXPECT_EQ(insert->MasterQuery->InsertSelect, 1);
    EXPECT_EQ(insert->Queries[1]->IsSubQuery, 1);
    EXPECT_EQ(insert->Queries[2]->SourceTables.at(0)->TableName, "v");
    EXPECT_EQ(insert->ParamTokens.size(), 1u);
}

TEST_F(QueryStatement, PreparesTheFirstStatementOnly) {
    // Markers of a later statement get no values: they are not parsed yet.
    auto statement = Prepared("SELECT a FROM t; DELETE FROM t WHERE b = ?");
    EXPECT_EQ(statement->StatementType, SqlStatementType::Select);
    EXPECT_EQ(statement->ParamTokens.size(), 0u);
    EXPECT_EQ(statement->GetParser().TokenText(), "DELETE");
    // A trailing ";" ends the text cleanly.
    auto trailing = Prepared("DELETE FROM t;");
    EXPECT_TRUE(trailing->GetParser().IsTokenKind(LexTokenKind::EndOfText));
}

TEST_F(QueryStatement, PreparationSetsTheMastersRequestAndCallsTheHook) {
    struct THookCall {
        int Calls = 0;
        uint8_t Type = 0, Star = 0;
    } call;
    MakeTables();
    TQueryStatement statement(Directory);
    statement.RequestLive = 1;
    statement.SetMaxRowCount(50);
    statement.SetPreparedHook(
        &call, [](void* data, TQueryStatement&, uint8_t type, uint8_t star, uint8_t, uint8_t) {
            auto& c = *static_cast<THookCall*>(data);
            ++c.Calls;
            c.Type = type;
            c.Star = star;
        });
    // INTO asks for a result that is no live view; the statement's request replaces it.
    statement.Prepare("SELECT * INTO r FROM t");
    EXPECT_EQ(statement.MasterQuery->RequestLive, 1);
    EXPECT_EQ(statement.MasterQuery->MaxRowCount, 50);
    EXPECT_EQ(statement.SelectStar, 1);
    EXPECT_EQ(call.Calls, 1);
    EXPECT_EQ(call.Type, SqlStatementType::Select);
    EXPECT_EQ(call.Star, 1);
    // Prepared again, the statement starts from a new master; other statements ask for a
    // live target and no row limit.
    statement.Prepare("DELETE FROM t WHERE a IN (SELECT b FROM u)");
    EXPECT_EQ(statement.Queries.size(), 2u);
    EXPECT_EQ(statement.MasterQuery, statement.Queries[0].get());
    EXPECT_EQ(statement.MasterQuery->ResultColumns.size(), 0u);  // nothing of the SELECT left
    EXPECT_EQ(statement.StatementType, SqlStatementType::Delete);
    EXPECT_EQ(statement.MasterQuery->RequestLive, 1);
    EXPECT_EQ(statement.MasterQuery->MaxRowCount, -1);
    EXPECT_EQ(call.Type, SqlStatementType::Delete);
    // A failed prepare leaves the statement usable.
    EXPECT_THROW(statement.Prepare("DELETE t"), EEngineError);
    statement.Prepare("COMMIT");
    EXPECT_EQ(statement.StatementType, SqlStatementType::Commit);
    EXPECT_EQ(statement.Queries.size(), 1u);
}

TEST_F(QueryStatement, HandlersAnswerOnlyWhenInstalled) {
    MakeTables();
    TQueryStatement statement(Directory);
    EXPECT_FALSE(statement.CallPasswordHandler());
    uint8_t abort = 0;
    statement.CallProgressHandler(10, abort);
    EXPECT_EQ(abort, 0);
    int seen = 0;
    statement.SetPasswordHandler(&seen, [](void* data, TQueryStatement&) {
        ++*static_cast<int*>(data);
        return true;
    });
    statement.SetProgressHandler(&seen,
                                 [](void* data, TQueryStatement&, uint16_t percent, uint8_t& stop) {
                                     *static_cast<int*>(data) += percent;
                                     stop = 1;
                                 });
    EXPECT_TRUE(statement.CallPasswordHandler());
    statement.CallProgressHandler(10, abort);
    EXPECT_EQ(seen, 11);
    EXPECT_EQ(abort, 1);
    // The queries reach the same handlers: the cursors' password callback and the
    // execution loops' progress.
    statement.Prepare("SELECT a FROM t");
    TDataQuery& query = *statement.MasterQuery;
    TDataCursor cursor(Directory);
    EXPECT_TRUE(TDataQuery::SqlPasswordCallback(cursor, &query));
    abort = 0;
    query.ReportProgress(5, abort);
    EXPECT_EQ(seen, 17);
    EXPECT_EQ(abort, 1);
    EXPECT_EQ(query.GetProgressPercentStep(), statement.GetProgressPercentStep());
    statement.SetPasswordHandler(nullptr, nullptr);
    EXPECT_FALSE(statement.CallPasswordHandler());
    EXPECT_FALSE(TDataQuery::SqlPasswordCallback(cursor, &query));
    EXPECT_EQ(statement.GetProgressPercentStep(), Session->GetProgressPercentStep());
}

TEST_F(QueryStatement, ReportsEachStatementsChangeKindForRights) {
    const int codes[] = {0, 4, 1, 2, 3, 4, 5, 6, 4, 6, 0, 0, 0, 0};
    for (uint8_t type = 0; type <= 13; ++type)
        EXPECT_EQ(TDataQuery::DatabaseRightsCode(type), codes[type]) << int(type);
}

TEST_F(QueryStatement, NamesTheStatementTypes) {
    const char* const names[] = {
        "UNKNOWN",           "SELECT",      "INSERT",     "UPDATE",       "DELETE",
        "CREATE TABLE",      "ALTER TABLE", "DROP TABLE", "CREATE INDEX", "DROP INDEX",
        "START TRANSACTION", "ROLLBACK",    "COMMIT",     "UNKNOWN"};
    for (uint8_t type = 0; type <= 13; ++type)
        EXPECT_STREQ(TDataQuery::StatementTypeName(type), names[type]);
    EXPECT_STREQ(TDataQuery::StatementTypeName(255), "UNKNOWN");
}

// A value buffer and its descriptors, built the way a caller lays them out.
struct TParamSet {
    std::vector<uint8_t> Buffer = std::vector<uint8_t>(256, 0);
    std::vector<TFieldDescriptor> Descriptors;
    std::vector<const TFieldDescriptor*> Pointers;
    std::vector<std::string> BlobValues;
    size_t Next = 0;

    void AddInteger(int32_t value, bool null = false) {
        Descriptors.push_back(MakeParamDescriptor(static_cast<int16_t>(Descriptors.size() + 1), "p",
                                                  FieldType::Integer, 0, 4, 0, Next));
        Buffer[Next] = null ? 0 : 1;
        StoreI32LE(&Buffer[Next + 1], value);
        Next += 5;
    }
    void AddString(const std::string& value) {
        const int32_t size = static_cast<int32_t>(value.size()) + 1;
        Descriptors.push_back(MakeParamDescriptor(static_cast<int16_t>(Descriptors.size() + 1), "s",
                                                  FieldType::String, 0, size, 0, Next));
        Buffer[Next] = 1;
        std::memcpy(&Buffer[Next + 1], value.c_str(), value.size() + 1);
        Next += 1 + static_cast<size_t>(size);
    }
    // handle 0 means the next value of BlobValues.
    void AddBlob(uint8_t subType, const std::string& value, uint32_t handle = 0) {
        BlobValues.push_back(value);
        Descriptors.push_back(MakeParamDescriptor(static_cast<int16_t>(Descriptors.size() + 1), "b",
                                                  FieldType::Blob, subType, 8, 0, Next));
        Buffer[Next] = 1;
        StoreU32LE(&Buffer[Next + 1], static_cast<uint32_t>(value.size()));
        StoreU32LE(&Buffer[Next + 5],
                   handle != 0 ? handle : static_cast<uint32_t>(BlobValues.size()));
        Next += 9;
    }
    TParamValues Values() {
        Pointers.clear();
        for (const TFieldDescriptor& d : Descriptors)
            Pointers.push_back(&d);
        TParamValues values;
        values.Descriptors = Pointers.data();
        values.Count = static_cast<int32_t>(Pointers.size());
        values.Buffer = Buffer.data();
        values.BufferSize = Buffer.size();
        for (const std::string& b : BlobValues)
            values.Blobs.emplace_back(b);
        return values;
    }
};

std::string ValueText(const TExpToken& node) {
    return std::string(reinterpret_cast<const char*>(node.Value), static_cast<size_t>(node.Size));
}

TEST_F(QueryStatement, BindsValuesByPosition) {
    // More descriptors than markers: the surplus is ignored.
    auto statement = Prepared("SELECT a FROM t WHERE b = ? AND c = ?");
    TParamSet params;
    params.AddInteger(7);
    params.AddString("abc");
    params.AddInteger(9);
    statement->SetParams(params.Values());
    const TExpToken& first = *statement->ParamTokens[0];
    const TExpToken& second = *statement->ParamTokens[1];
    EXPECT_EQ(first.DataType, FieldType::Integer);
    EXPECT_EQ(first.Size, 4);
    EXPECT_EQ(first.IsNull, 0);
    EXPECT_EQ(LoadI32LE(first.Value), 7);
    EXPECT_EQ(second.DataType, FieldType::String);
    EXPECT_EQ(second.Size, 4);
    EXPECT_EQ(ValueText(second), std::string("abc\0", 4));

    // Fewer descriptors than markers: the rest stay NULL.
    auto fewer = Prepared("DELETE FROM t WHERE a = ? OR b = ?");
    TParamSet one;
    one.AddInteger(5);
    fewer->SetParams(one.Values());
    EXPECT_EQ(fewer->ParamTokens[0]->IsNull, 0);
    EXPECT_EQ(LoadI32LE(fewer->ParamTokens[0]->Value), 5);
    EXPECT_EQ(fewer->ParamTokens[1]->IsNull, 1);
    EXPECT_EQ(fewer->ParamTokens[1]->DataType, 0);

    // A slot without a value binds NULL of the descriptor's type; names are not compared.
    TParamSet nulls;
    nulls.AddInteger(3, true);
    fewer->SetParams(nulls.Values());
    EXPECT_EQ(fewer->ParamTokens[0]->IsNull, 1);
    EXPECT_EQ(fewer->ParamTokens[0]->DataType, FieldType::Integer);
}

TEST_F(QueryStatement, BindsBlobsFromTheCallersValuesByHandle) {
    auto statement = Prepared("INSERT INTO t VALUES (?, ?, ?)");
    TParamSet params;
    params.AddBlob(22, "memo text");
    params.AddBlob(26, std::string("\x01\x00\x02", 3));
    params.AddBlob(22, "");
    statement->SetParams(params.Values());
    const TExpToken& memo = *statement->ParamTokens[0];
    EXPECT_EQ(memo.DataType, FieldType::Blob);
    EXPECT_EQ(memo.SubType, 22);
    EXPECT_EQ(memo.Size, 10);  // the characters and a terminator
    EXPECT_EQ(ValueText(memo), std::string("memo text\0", 10));
    const TExpToken& graphic = *statement->ParamTokens[1];
    EXPECT_EQ(graphic.SubType, 26);
    EXPECT_EQ(graphic.Size, 3);
    EXPECT_EQ(ValueText(graphic), std::string("\x01\x00\x02", 3));
    EXPECT_EQ(statement->ParamTokens[2]->Size, 1);
}

TEST_F(QueryStatement, RefusesParametersBeyondTheirLimitsBeforeBindingAny) {
    auto statement = Prepared("SELECT a FROM t WHERE a = ? AND b = ?");
    auto refused = [&](TParamValues values) {
        const test::TSqlError error = [&] {
            test::TSqlError e;
            try {
                statement->SetParams(values);
            } catch (const EEngineError& raised) {
                e.Code = raised.ErrorCode;
                e.Detail = raised.Context[ecDetail];
            }
            return e;
        }();
        // Nothing was bound: the first marker is still the untouched NULL.
        EXPECT_EQ(statement->ParamTokens[0]->DataType, 0);
        EXPECT_EQ(error.Code, QUARNE_SQLPARSE);
        return error.Detail;
    };
    {
        TParamSet params;
        params.AddInteger(1);
        TParamValues values = params.Values();
        values.Count = 1025;
        EXPECT_EQ(refused(values), "Maximum number of parameters (1024) exceeded");
    }
    {
        // The second slot lies past the buffer's end.
        TParamSet params;
        params.AddInteger(1);
        params.AddInteger(2);
        params.Descriptors[1].Offset = 254;
        EXPECT_EQ(refused(params.Values()), "Parameter 2 value lies outside the parameter buffer");
    }
    {
        // A slot that ends beyond the 16-bit offsets' reach.
        TParamSet params;
        params.Buffer.resize(70000);
        params.AddInteger(1);
        params.AddInteger(2);
        params.Descriptors[1].Offset = 65534;
        EXPECT_EQ(refused(params.Values()),
                  "Parameter 2 value ends beyond the parameter buffer's 65535 bytes");
    }
    {
        TParamSet params;
        params.AddInteger(1);
        params.AddBlob(22, "x", 5);  // no such handle
        EXPECT_EQ(refused(params.Values()), "Parameter 2 BLOB handle names no value of its length");
    }
    {
        TParamSet params;
        params.AddInteger(1);
        params.AddBlob(22, "x");
        StoreU32LE(&params.Buffer[6], 2);  // longer than the value
        EXPECT_EQ(refused(params.Values()), "Parameter 2 BLOB handle names no value of its length");
    }
    {
        TParamSet params;
        params.AddInteger(1);
        params.AddBlob(22, "x");
        params.Descriptors[1].PhysicalSize = 12;  // a 64-bit pointer's slot
        EXPECT_EQ(refused(params.Values()), "Parameter 2 BLOB slot must hold 8 bytes");
    }
    {
        TParamSet params;
        params.AddInteger(1);
        params.AddInteger(2);
        params.Descriptors[1].FieldType = 0;
        EXPECT_EQ(refused(params.Values()), "Parameter 2 has no data type");
    }
    // A descriptor cannot announce a value its size byte cannot hold, nor a slot beyond
    // 65,535 bytes.
    try {
        MakeParamDescriptor(1, "long", FieldType::String, 0, 300, 0, 0);
        ADD_FAILURE() << "a 300-byte value fitted its descriptor";
    } catch (const EEngineError& e) {
        EXPECT_EQ(e.ErrorCode, QUARNE_SQLPARSE);
        EXPECT_EQ(e.Context[ecDetail],
                  "Parameter 1 value size 300 does not fit its descriptor (at most 255 bytes)");
    }
    EXPECT_THROW(MakeParamDescriptor(1, "far", FieldType::Integer, 0, 4, 0, 65531), EEngineError);
    EXPECT_NO_THROW(MakeParamDescriptor(1, "near", FieldType::Integer, 0, 4, 0, 65530));
}

}  // namespace
}  // namespace quarne
