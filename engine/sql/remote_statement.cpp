#include "engine/sql/remote_statement.h"

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/field_types.h"

namespace quarne {

using Versions = TRemoteStatementRequests;

TRemoteStatement::TRemoteStatement(TQueryStatement& owner)
    : Owner(owner), Requests(*owner.GetSession(), *this) {
    Owner.RemoteHandle = Requests.Create(Owner.Directory->RemoteHandle);
}

TRemoteStatement::~TRemoteStatement() {
    try {
        // A session that logged out has no statements on the server any more, and one whose
        // connection is down is not dialled again for this: the server frees what a
        // statement leaves when its session ends.
        const TDataSession* session = Owner.GetSession();
        if (session->LoggedIn && session->Connected) Requests.Free();
    } catch (...) {
        // Freeing never fails the caller.
    }
    CloseResult();
}

void TRemoteStatement::Prepare(std::string_view text) {
    TakeInfo(Requests.Prepare(text.substr(0, text.find('\0')), Owner.RequestLive,
                              Owner.MaxRowCount));
}

std::vector<TRemoteParam> TRemoteStatement::ParamsOf(const TParamValues* params) const {
    std::vector<TRemoteParam> list;
    if (params == nullptr) return list;
    Owner.CheckParams(*params);
    for (int32_t i = 0; i < params->Count; ++i) {
        TRemoteParam param;
        param.Descriptor = params->Descriptors[i];
        param.Slot = params->Buffer + param.Descriptor->Offset;
        // A BLOB slot's length and handle were checked with it.
        if (param.Descriptor->FieldType == FieldType::Blob && param.Slot[0] != 0) {
            const uint32_t length = LoadU32LE(param.Slot + 1);
            if (length > 0)
                param.Blob = params->Blobs[LoadU32LE(param.Slot + 5) - 1].substr(0, length);
        }
        list.push_back(param);
    }
    return list;
}

TDataCursor* TRemoteStatement::Execute(const TParamValues* params) {
    const TRemoteExecution done = Requests.Execute(ParamsOf(params), Owner.HasProgressHandler());
    Owner.ExecutionTime = done.Time;
    Owner.RowsAffected = done.RowsAffected;
    TDataCursor* result = nullptr;
    if (Owner.StatementType == SqlStatementType::Select) {
        if (Newer(Versions::ParamsInExecuteVersion)) {
            // The result cursor came with the statement's information; this reply brings
            // its state after the run.
            if (!Result) Requests.OutOfStep();
            // STAND-IN: the cursor's remote side reads its state items from the reply once
            // the remote cursor protocol is in; until then they stay unread.
        } else {
            CloseResult();
            OpenResult();
        }
        result = Result.get();
    }
    MirrorTransaction();
    return result;
}

void TRemoteStatement::TakeInfo(const TRemoteStatementInfo& info) {
    Owner.StatementType = info.Type;
    Owner.LiveResult = info.LiveResult;
    Owner.ResultIsSourceCursor = info.ResultIsSourceCursor;
    Owner.SelectStar = info.SelectStar;
    if (Newer(Versions::ParamsInExecuteVersion) && info.Type == SqlStatementType::Select) {
        CloseResult();
        OpenResult();
    }
}

void TRemoteStatement::OpenResult() {
    const bool named = Newer(Versions::SelectStarVersion);
    const bool live = Owner.LiveResult != 0;
    std::string name = ResultDirectoryName;
    if (named && live) {
        name = Requests.ReadResultName();
        Owner.RemoteResultName = name;
    }
    try {
        ResultDir = Owner.GetSession()->OpenDataDirectory(name, "", true);
        Result = std::make_unique<TDataCursor>(ResultDir, true);
        Requests.ReadCursorParams(*Result);
        Result->Open(true);
        if (live && named && Owner.SelectStar != 0) {
            Result->RecalcFieldOffsets();
        } else if (live) {
            // STAND-IN: a live result's field descriptors follow in the reply; the cursor's
            // remote side reads them once the remote cursor protocol is in.
        }
    } catch (...) {
        CloseResult();
        throw;
    }
}

void TRemoteStatement::CloseResult() noexcept {
    Result.reset();  // a cursor's destruction never raises
    if (ResultDir != nullptr) Owner.GetSession()->CloseDataDirectory(ResultDir, true);
    ResultDir = nullptr;
}

void TRemoteStatement::MirrorTransaction() {
    TDataDirectory& directory = *Owner.Directory;
    switch (Owner.StatementType) {
    case SqlStatementType::StartTransaction:
        if (!directory.InTransaction) directory.StartTransaction(true);
        break;
    case SqlStatementType::Rollback:
        if (directory.InTransaction) directory.Rollback(true);
        break;
    case SqlStatementType::Commit:
        if (directory.InTransaction) directory.Commit(true, false, true);
        break;
    default:
        break;
    }
}

// Callbacks.

bool TRemoteStatement::AskPassword() { return Owner.CallPasswordHandler(); }

void TRemoteStatement::DataLost(uint8_t cause, const std::string& context, bool& goOn,
                                bool& stopAsking) {
    uint8_t continueOn = goOn ? 1 : 0;
    uint8_t stop = stopAsking ? 1 : 0;
    if (!Owner.CallDataLostHandler(cause, context, continueOn, stop)) return;
    goOn = continueOn != 0;
    stopAsking = stop != 0;
}

bool TRemoteStatement::AskStatementPassword() { return Owner.CallPasswordHandler(); }

void TRemoteStatement::StatementProgress(uint16_t percent, uint8_t& abort) {
    Owner.CallProgressHandler(percent, abort);
}

void TRemoteStatement::StatementInfo() {
    TakeInfo(Requests.ReadInfo());
    MirrorTransaction();
}

void TRemoteStatement::StatementNotify(uint16_t value) { Owner.CallNotifyHook(value); }

}  // namespace quarne
