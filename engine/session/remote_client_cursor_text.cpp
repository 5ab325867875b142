// The remote cursor's full-text index: the table's parameters, asked of the server once per
// open, and the index path of TEXTSEARCH, answered by reading the table's records.
#include <memory>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_client.h"
#include "engine/session/remote_client_cursor.h"
#include "engine/session/remote_items.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"

namespace quarne {

namespace {

// Servers from this version send the full-text parameters.
constexpr int64_t TextParamsVersion = 30400;

// The text of field fieldNo (table numbering) in the scanning cursor's record; a NULL field
// has no words.
std::string ScannedText(TDataCursor& scan, uint16_t fieldNo, uint8_t* record) {
    const TFieldDescriptor& field = *scan.GetTable()->GetFieldDescriptor(fieldNo);
    if (!field.IsBlob()) {
        std::vector<char> value(static_cast<size_t>(field.PhysicalSize) + 1, 0);
        bool isNull = true;
        scan.GetTableFieldData(fieldNo, record, isNull, value.data());
        return isNull ? std::string() : std::string(value.data());
    }
    uint32_t size = 0;
    auto check = [&](uint16_t result) {
        if (result != QUARNE_NONE) scan.RaiseError(result, field.Name.Str());
    };
    check(scan.OpenBlob(fieldNo, record, false, size, false, true, 1));
    std::string text(size, '\0');
    uint32_t read = 0;
    check(scan.GetBlob(fieldNo, record, true, read, size, text.data(), 0));
    check(scan.FreeBlob(fieldNo, record, true, true));
    return text;
}

}  // namespace

void TRemoteClientCursor::LoadTextIndexParams() {
    if (Cursor.GetServerVersion() < TextParamsVersion) {
        // An older server sends no parameters: the index has no stop words.
        TLanguageStringList& words = Cursor.TextIndex.StopWords;
        words.Clear();
        words.LanguageId = Cursor.Fields.LanguageId;
        words.SortId = Cursor.Fields.SortId;
        words.Duplicates = platform::TDuplicates::dupIgnore;
        words.SetSorted(true);
        Cursor.TextIndex.Loaded = true;
        return;
    }
    BeginRequest(REQUEST_TEXTINDEXPARAMS);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    Exchange();
    try {
        Cursor.ReadTextIndexParamsFromReply();
    } catch (const EEngineError& error) {
        // Items that are not the parameters' form: the reply is out of step.
        if (error.ErrorCode == QUARNE_REMOTEUNKNOWN) TReplyItems(Client.Wire()).Broken();
        throw;
    }
}

void TRemoteClientCursor::EvaluateTextSearch(uint16_t fieldNo, const std::string& searchText,
                                             TRecordsBitmap& bitmap) {
    // The parameters first: the scan below must not come between a request and its reply.
    Cursor.LoadTextIndexParams();
    // A cursor of its own reads every record of the table, whatever this one's index, range
    // and filters.
    auto scan = std::make_unique<TDataCursor>(Cursor.Directory);
    scan->SetTableName(Cursor.TableName);
    scan->Exclusive = Cursor.Exclusive;
    scan->ShareExclusive = Cursor.Exclusive;
    scan->ReadOnly = true;
    scan->Open();
    bitmap.ClearAll();
    std::vector<uint8_t> record(scan->GetCursorRecordSize());
    scan->SetToBegin();
    while (scan->GetNextRecord(record.data()) == QUARNE_NONE) {
        if (Cursor.TextSearch(searchText, ScannedText(*scan, fieldNo, record.data())))
            bitmap.Include(TDataCursor::GetRecordNumber(record.data()));
    }
    scan->Close(false);
}

}  // namespace quarne
