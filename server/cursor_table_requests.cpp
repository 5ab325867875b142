// The table-level requests on a cursor: creating, deleting, renaming, backing up and
// emptying its table, adding and deleting indexes, and restructuring.
//
// Every request is checked whole before anything runs (the definition's counts and
// descriptor widths, the texts, a table name that stays inside its database's folder) and
// every change needs the user's right on the cursor's database as the same change made by a
// statement does (CREATE, ALTER, DROP; DELETE for emptying). While an index is built or a
// table restructured, the progress goes to the client as callbacks (sub-codes 4 and 7); a
// record or value that cannot be carried over is asked of the client (sub-code 8) when the
// client said it answers such questions (the request's flag), and otherwise the change
// fails as it does for a cursor without a data-lost handler. A question not answered in
// time stops the change (which keeps the table as it was) and ends the request with 11285.
#include <array>
#include <string>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_session.h"
#include "engine/session/remote_callbacks.h"
#include "engine/session/server_hooks.h"
#include "engine/session/text_words.h"
#include "engine/storage/engine_errors.h"
#include "engine/wire/request_codes.h"
#include "server/cursor_items.h"
#include "server/cursor_requests.h"
#include "server/result_cursor.h"
#include "server/server_session.h"

namespace quarne::server {

namespace {

// The change kinds of a statement, whose rights a table request needs.
constexpr int DeleteChange = 3;
constexpr int CreateChange = 4;
constexpr int AlterChange = 5;
constexpr int DropChange = 6;

// Only a table cursor the client made: a SELECT's result is no table of its database.
void CheckRight(TCursorRequest& request, int changeKind) {
    if (request.Session.IsResultCursor(request.Handle))
        throw EMalformedRequest("a table request on a result cursor");
    request.Session.EngineSession()->DoCheckDatabaseRights(request.Cursor->GetDirectory(),
                                                           changeKind);
}

// A table name: not empty, no path, and never out of the database's folder.
std::string ReadTableName(TCursorRequest& request) {
    const std::string name = request.Channel.ReadText();
    CheckTableNameInFolder(request.Session, *request.Cursor->GetDirectory(), name);
    if (name.empty() || name.find_first_of(std::string(":\0", 2)) != std::string::npos)
        throw EMalformedRequest("a table name that is no name");
    return name;
}

bool ReadFlag(TServerChannel& channel) {
    const auto flag = channel.ReadValue<uint8_t>();
    if (flag > 1) throw EMalformedRequest("a flag other than 0 or 1");
    return flag != 0;
}

template <size_t N>
void CheckText(const TShortText<N>& text) {
    if (text.Length > N) throw EMalformedRequest("a descriptor text longer than its room");
}

TFieldDescriptor ReadFieldDescriptor(TServerChannel& channel) {
    if (channel.NextItemLength() != FieldDescriptorSize)
        throw EMalformedRequest("a field descriptor of another size");
    std::array<uint8_t, FieldDescriptorSize> bytes{};
    channel.ReadExact(bytes.data(), FieldDescriptorSize);
    TFieldDescriptor field;
    field.Load(bytes.data());
    CheckText(field.Name);
    CheckText(field.Description);
    CheckText(field.MinValue);
    CheckText(field.MaxValue);
    CheckText(field.DefaultValue);
    CheckText(field.QualifiedName);
    CheckText(field.OriginDatabase);
    return field;
}

TIndexDescriptor ReadIndexDescriptor(TServerChannel& channel) {
    if (channel.NextItemLength() != TIndexDescriptor::Size)
        throw EMalformedRequest("an index descriptor of another size");
    std::array<uint8_t, TIndexDescriptor::Size> bytes{};
    channel.ReadExact(bytes.data(), TIndexDescriptor::Size);
    if (bytes[TIndexDescriptor::NameOffset] > IndexNameLength)
        throw EMalformedRequest("an index name longer than its room");
    TIndexDescriptor index;
    index.Load(bytes.data());
    if (index.FieldCount > MaxIndexFields) throw EMalformedRequest("too many key fields");
    return index;
}

// A table definition as a create or restructure sends it, from the language id on.
struct TDefinition {
    TTableInfo Info;
    std::vector<TFieldDescriptor> Fields;
    std::array<TIndexDescriptor, IndexSlotCount> Indexes{};
    int SecondaryCount = 0;
    TTextIndexParams TextParams;

    void Read(TServerChannel& channel) {
        Info.LanguageId = channel.ReadValue<uint16_t>();
        Info.SortId = channel.ReadValue<uint16_t>();
        Info.UserMajorVersion = channel.ReadValue<int16_t>();
        Info.UserMinorVersion = channel.ReadValue<int16_t>();
        Info.Encrypted = ReadFlag(channel);
        Info.Password = channel.ReadText();
        Info.Description = channel.ReadText();
        Info.BlobBlockSize = channel.ReadValue<uint16_t>();
        const auto fieldCount = channel.ReadValue<uint16_t>();
        if (fieldCount > TDataCursor::MaxFieldDescriptors)
            throw EMalformedRequest("a field count out of range");
        Fields.reserve(fieldCount);
        for (int i = 0; i < fieldCount; ++i) Fields.push_back(ReadFieldDescriptor(channel));
        SecondaryCount = channel.ReadValue<uint8_t>();
        if (SecondaryCount > MaxSecondaryIndexes)
            throw EMalformedRequest("a secondary index count out of range");
        for (int slot = 0; slot <= SecondaryCount; ++slot)
            Indexes[static_cast<size_t>(slot)] = ReadIndexDescriptor(channel);
        Indexes[FullTextIndexSlot] = ReadIndexDescriptor(channel);
        ReadTextParams(channel);
    }

    void ReadTextParams(TServerChannel& channel) {
        const auto words = channel.ReadValue<int32_t>();
        if (words < -1 || words > int32_t{MaxFrameSize / 4})
            throw EMalformedRequest("a stop-word count out of range");
        TextParams.HasStopWords = words >= 0;
        for (int32_t i = 0; i < words; ++i) TextParams.StopWords.push_back(channel.ReadText());
        TextParams.SpaceChars = StringToCharSet(channel.ReadText());
        TextParams.IncludeChars = StringToCharSet(channel.ReadText());
    }
};

// The cursor names the table of a closed cursor's request: its name and memory kind.
void NameTable(TCursorRequest& request, const std::string& name, bool inMemory) {
    TDataCursor& cursor = *request.Cursor;
    cursor.SetTableName(name);
    cursor.SetInMemory(inMemory);
}

// The callbacks of one index build or restructure, on the request's cursor while it runs.
class TTableCallbacks {
public:
    TTableCallbacks(TCursorRequest& request, bool asksDataLost)
        : Channel(request.Channel), Cursor(*request.Cursor) {
        Cursor.OnIndexProgress = {&IndexProgress, this};
        Cursor.OnRestructureProgress = {&RestructureProgress, this};
        if (asksDataLost) Cursor.OnDataLost = {&DataLost, this};
    }
    ~TTableCallbacks() {
        Cursor.OnIndexProgress.Clear();
        Cursor.OnRestructureProgress.Clear();
        Cursor.OnDataLost.Clear();
    }
    TTableCallbacks(const TTableCallbacks&) = delete;
    TTableCallbacks& operator=(const TTableCallbacks&) = delete;

    // After the change: a question the client left unanswered ends the request; otherwise
    // the reply starts again (a callback frame was built in its place).
    void Finish() const {
        if (Unanswered)
            Cursor.RaiseError(QUARNE_REMOTECALLBACKERR, {}, {}, "no answer to a data-lost question");
        Channel.BeginReply(0);
    }

private:
    static void IndexProgress(TDataCursor&, void* data, uint16_t percent) {
        static_cast<TTableCallbacks*>(data)->Progress(rcIndexProgress, percent);
    }
    static void RestructureProgress(TDataCursor&, void* data, uint16_t percent) {
        static_cast<TTableCallbacks*>(data)->Progress(rcRestructureProgress, percent);
    }

    void Progress(uint16_t subCode, uint16_t percent) {
        // Progress is not answered; a connection that fails takes no further frames.
        if (Broken) return;
        Channel.BeginReply(QUARNE_REMOTECALLBACK);
        Channel.WriteValue<uint16_t>(subCode);
        Channel.WriteValue<uint16_t>(percent);
        Broken = !Channel.SendReply();
    }

    static void DataLost(TDataCursor&, void* data, uint8_t cause, const std::string& context,
                         uint8_t& goOn, uint8_t& stopAsking) {
        static_cast<TTableCallbacks*>(data)->AskDataLost(cause, context, goOn, stopAsking);
    }

    void AskDataLost(uint8_t cause, const std::string& context, uint8_t& goOn,
                     uint8_t& stopAsking) {
        goOn = 0;
        if (Broken) return;
        Channel.BeginReply(QUARNE_REMOTECALLBACK);
        Channel.WriteValue<uint16_t>(rcDataLost);
        Channel.WriteValue<uint8_t>(cause);
        Channel.WriteText(context);
        Channel.WriteValue<uint8_t>(1);
        Channel.WriteValue<uint8_t>(stopAsking != 0 ? 1 : 0);
        // Whatever is not a timely answer of two flags stops the change.
        Broken = true;
        Unanswered = true;
        if (!Channel.SendReply() ||
            Channel.ReadRequest(CallbackFrameMaxBytes, TProgressCallback::CallbackAnswerTimeMs) !=
                TServerChannel::TRead::Frame ||
            Channel.RequestCode() != REQUEST_CALLBACKRESPONSE)
            return;
        try {
            const bool answerGoOn = ReadFlag(Channel);
            const bool answerStop = ReadFlag(Channel);
            if (!Channel.AtEnd()) return;
            goOn = answerGoOn ? 1 : 0;
            stopAsking = answerStop ? 1 : 0;
            Broken = false;
            Unanswered = false;
        } catch (const EMalformedRequest&) {
        }
    }

    TServerChannel& Channel;
    TDataCursor& Cursor;
    bool Broken = false;
    bool Unanswered = false;
};

// Runs change with the cursor asking the client for a table password it needs (an encrypted
// table's header is read first); the reply starts again afterwards.
template <class F>
void AskingPasswords(TCursorRequest& request, F&& change) {
    {
        const TCursorPasswordAsk password(*request.Cursor, request.Channel,
                                          *request.Session.EngineSession());
        change();
    }
    request.Channel.BeginReply(0);
}

// ---- The requests ----

void CreateTable(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    const std::string name = ReadTableName(request);
    const bool inMemory = ReadFlag(channel);
    const bool temporary = ReadFlag(channel);
    TDefinition definition;
    definition.Read(channel);
    const bool noPrimaryIndex = ReadFlag(channel);
    const bool overwrite = ReadFlag(channel);
    EndOfRequest(channel);
    CheckRight(request, CreateChange);
    TDataCursor& cursor = *request.Cursor;
    NameTable(request, name, inMemory);
    cursor.SetTemporary(temporary);
    // The client's cursor is exclusive and writable (it checked): a create asks for both.
    cursor.SetExclusive(true);
    cursor.SetReadOnly(false);
    cursor.CreateTable(definition.Info, noPrimaryIndex, definition.Indexes.data(),
                       definition.SecondaryCount, definition.Fields.data(),
                       static_cast<int>(definition.Fields.size()), definition.TextParams,
                       overwrite);
}

void RestructureTable(TCursorRequest& request) {
    TServerChannel& channel = request.Channel;
    const std::string name = ReadTableName(request);
    const bool inMemory = ReadFlag(channel);
    TDefinition definition;
    definition.Read(channel);
    const bool noPrimaryIndex = ReadFlag(channel);
    const auto lastAutoInc = channel.ReadValue<int32_t>();
    const bool noBackup = ReadFlag(channel);
    const bool asksDataLost = ReadFlag(channel);
    const bool serverFlag2 = ReadFlag(channel);
    EndOfRequest(channel);
    if (lastAutoInc < -1) throw EMalformedRequest("a last auto-increment value below -1");
    CheckRight(request, AlterChange);
    TDataCursor& cursor = *request.Cursor;
    NameTable(request, name, inMemory);
    cursor.SetExclusive(true);
    cursor.SetReadOnly(false);
    TTableCallbacks callbacks(request, asksDataLost);
    AskingPasswords(request, [&] {
        cursor.RestructureTable(definition.Info, noPrimaryIndex, definition.Indexes.data(),
                                definition.SecondaryCount, definition.Fields.data(),
                                static_cast<int>(definition.Fields.size()),
                                definition.TextParams, lastAutoInc, noBackup, asksDataLost,
                                serverFlag2);
    });
    callbacks.Finish();
}

// Deleting, renaming and backing up name a closed cursor's table.
void DeleteTable(TCursorRequest& request) {
    const std::string name = ReadTableName(request);
    const bool inMemory = ReadFlag(request.Channel);
    EndOfRequest(request.Channel);
    CheckRight(request, DropChange);
    NameTable(request, name, inMemory);
    AskingPasswords(request, [&] { request.Cursor->DeleteTable(); });
}

void RenameTable(TCursorRequest& request) {
    const std::string name = ReadTableName(request);
    const bool inMemory = ReadFlag(request.Channel);
    const std::string newName = ReadTableName(request);
    EndOfRequest(request.Channel);
    CheckRight(request, AlterChange);
    NameTable(request, name, inMemory);
    AskingPasswords(request, [&] { request.Cursor->RenameTable(newName); });
}

// The header of the cursor's table: an open cursor's own, a closed one's by name.
void ReadDataHeader(TCursorRequest& request) {
    const std::string name = ReadTableName(request);
    const bool inMemory = ReadFlag(request.Channel);
    EndOfRequest(request.Channel);
    if (request.Session.IsResultCursor(request.Handle))
        throw EMalformedRequest("a table request on a result cursor");
    TDataCursor& cursor = *request.Cursor;
    if (!cursor.IsOpen()) NameTable(request, name, inMemory);
    std::array<uint8_t, DataHeaderSize> header{};
    AskingPasswords(request, [&] { cursor.ReadDataHeader(header.data()); });
    request.Channel.WriteItem(header.data(), DataHeaderSize);
}

void BackupTable(TCursorRequest& request) {
    const std::string name = ReadTableName(request);
    const bool inMemory = ReadFlag(request.Channel);
    EndOfRequest(request.Channel);
    CheckRight(request, AlterChange);
    NameTable(request, name, inMemory);
    request.Cursor->BackupTableFiles();
}

void EmptyTable(TCursorRequest& request) {
    EndOfRequest(request.Channel);
    CheckRight(request, DeleteChange);
    request.Cursor->EmptyTable();
    TResultCursor::WriteState(request.Channel, *request.Cursor);
}

void AddIndex(TCursorRequest& request) {
    TCursorItems::TakePosition(request.Channel, *request.Cursor);
    TIndexDescriptor descriptor = ReadIndexDescriptor(request.Channel);
    const bool asksDataLost = ReadFlag(request.Channel);
    EndOfRequest(request.Channel);
    CheckRight(request, CreateChange);
    // Where the new index's pages go is this server's business.
    descriptor.RootPage = 0;
    descriptor.FreeHead = 0;
    descriptor.DataChainPage = 0;
    TTableCallbacks callbacks(request, asksDataLost);
    request.Cursor->AddIndex(descriptor, asksDataLost);
    callbacks.Finish();
    TResultCursor::WriteState(request.Channel, *request.Cursor);
}

void DeleteIndex(TCursorRequest& request) {
    TCursorItems::TakePosition(request.Channel, *request.Cursor);
    const std::string name = request.Channel.ReadText();
    const bool compact = ReadFlag(request.Channel);
    EndOfRequest(request.Channel);
    CheckRight(request, DropChange);
    request.Cursor->DeleteIndex(name, compact);
    request.Channel.WriteValue<uint8_t>(request.Cursor->GetIndexSlotNumber());
    TResultCursor::WriteState(request.Channel, *request.Cursor);
}

}  // namespace

void AddTableRequests(TCursorRequestTable& table) {
    table.AddCursorRequest(REQUEST_CREATETABLE, &CreateTable);
    table.AddCursorRequest(REQUEST_RESTRUCTURETABLE, &RestructureTable);
    table.AddCursorRequest(REQUEST_GETDATAHEADER, &ReadDataHeader);
    table.AddCursorRequest(REQUEST_DELETETABLE, &DeleteTable);
    table.AddCursorRequest(REQUEST_RENAMETABLE, &RenameTable);
    table.AddCursorRequest(REQUEST_BACKUPTABLE, &BackupTable);
    table.AddCursorRequest(REQUEST_EMPTYTABLE, &EmptyTable);
    table.AddCursorRequest(REQUEST_ADDSECONDARYINDEX, &AddIndex);
    table.AddCursorRequest(REQUEST_DELETEINDEX, &DeleteIndex);
}

}  // namespace quarne::server
