// TRemoteClientCursor: creating, deleting, renaming and emptying the cursor's table, adding
// and deleting indexes, and restructuring, each as one request to the server.
#include <array>
#include <string>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_client.h"
#include "engine/session/remote_client_cursor.h"
#include "engine/session/remote_items.h"
#include "engine/session/text_words.h"
#include "engine/storage/data_table.h"
#include "engine/storage/text_utils.h"
#include "engine/wire/request_codes.h"

namespace quarne {

namespace {

// From this server version on, a definition carries the full-text index and its parameters.
constexpr int64_t TextIndexParamsVersion = 30400;

}  // namespace

// Writes the items that open the create, restructure, data header, delete, rename and backup
// requests, right after BeginRequest. They carry the table's name and in-memory flag beside the
// handle, whereas EmptyTable sends the handle alone and the two index requests start with the
// position items. A change here alters all six requests at once.
void TRemoteClientCursor::WriteTableItems() {
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    const std::string& name = Cursor.TableName;
    WriteValueItem(name.data(), static_cast<uint32_t>(name.size()));
    WriteValue<uint8_t>(Cursor.InMemory ? 1 : 0);
}

// Writes the table definition shared by CreateTable and RestructureTable, which add their own
// flags after it. The items carry no names, so their order is the format. From
// TextIndexParamsVersion on, indexes must reach as far as FullTextIndexSlot, not just
// secondaryCount, because that entry is read as well.
void TRemoteClientCursor::WriteDefinition(const TTableInfo& info, const TIndexDescriptor* indexes,
                                          int secondaryCount, const TFieldDescriptor* fields,
                                          int fieldCount, const TTextIndexParams& textParams) {
    TWireChannel& wire = Client.Wire();
    WriteValue<uint16_t>(info.LanguageId);
    WriteValue<uint16_t>(info.SortId);
    WriteValue<int16_t>(info.UserMajorVersion);
    WriteValue<int16_t>(info.UserMinorVersion);
    WriteValue<uint8_t>(info.Encrypted ? 1 : 0);
    wire.WriteRequestText(info.Password);
    wire.WriteRequestText(info.Description);
    WriteValue<uint16_t>(static_cast<uint16_t>(info.BlobBlockSize));
    WriteValue<uint16_t>(static_cast<uint16_t>(fieldCount));
    std::array<uint8_t, FieldDescriptorSize> field{};
    for (int i = 0; i < fieldCount; ++i) {
        fields[i].Store(field.data());
        WriteValueItem(field.data(), FieldDescriptorSize);
    }
    // The count leaves out slot 0, but the loop below sends that slot too: a secondaryCount of 2
    // is followed by three descriptors, slots 0, 1 and 2. Slot 0 goes even for a table without a
    // primary index; the callers send noPrimaryIndex separately.
    WriteValue<uint8_t>(static_cast<uint8_t>(secondaryCount));
    std::array<uint8_t, TIndexDescriptor::Size> index{};
    for (int slot = 0; slot <= secondaryCount; ++slot) {
        indexes[slot].Store(index.data());
        WriteValueItem(index.data(), TIndexDescriptor::Size);
    }
    // An older server's definition ends here. Anything more would be read as the flags the caller
    // writes next.
    if (Cursor.GetServerVersion() < TextIndexParamsVersion) return;
    indexes[FullTextIndexSlot].Store(index.data());
    WriteValueItem(index.data(), TIndexDescriptor::Size);
    // The count tells a missing list from an empty one: -1 means no stop words were given, 0 an
    // empty list, and 3 that three texts follow.
    WriteValue<int32_t>(textParams.HasStopWords
                            ? static_cast<int32_t>(textParams.StopWords.size())
                            : -1);
    if (textParams.HasStopWords)
        for (const std::string& word : textParams.StopWords) wire.WriteRequestText(word);
    wire.WriteRequestText(CharSetToString(textParams.SpaceChars));
    wire.WriteRequestText(CharSetToString(textParams.IncludeChars));
}

// The temporary flag goes between the table items and the definition, and only here; a restructure
// does not send it. Nothing is read from the reply, so the cursor's own state is not refreshed by
// this call.
void TRemoteClientCursor::CreateTable(const TTableInfo& info, bool noPrimaryIndex,
                                      TIndexDescriptor* indexes, int secondaryCount,
                                      TFieldDescriptor* fields, int fieldCount,
                                      const TTextIndexParams& textParams, bool overwrite) {
    BeginRequest(REQUEST_CREATETABLE);
    WriteTableItems();
    WriteValue<uint8_t>(Cursor.Temporary ? 1 : 0);
    WriteDefinition(info, indexes, secondaryCount, fields, fieldCount, textParams);
    WriteValue<uint8_t>(noPrimaryIndex ? 1 : 0);
    WriteValue<uint8_t>(overwrite ? 1 : 0);
    Exchange();
}

// Sends the same definition as CreateTable, but noPrimaryIndex is followed by the last
// auto-increment value and the backup and server flags. No cursor state is read back afterwards.
void TRemoteClientCursor::RestructureTable(const TTableInfo& info, bool noPrimaryIndex,
                                           TIndexDescriptor* indexes, int secondaryCount,
                                           TFieldDescriptor* fields, int fieldCount,
                                           const TTextIndexParams& textParams,
                                           int32_t lastAutoInc, bool noBackup, bool serverFlag1,
                                           bool serverFlag2) {
    BeginRequest(REQUEST_RESTRUCTURETABLE);
    WriteTableItems();
    WriteDefinition(info, indexes, secondaryCount, fields, fieldCount, textParams);
    WriteValue<uint8_t>(noPrimaryIndex ? 1 : 0);
    WriteValue<int32_t>(lastAutoInc);
    WriteValue<uint8_t>(noBackup ? 1 : 0);
    // The first server flag tells that this client answers the data-lost questions.
    WriteValue<uint8_t>(serverFlag1 || Cursor.OnDataLost ? 1 : 0);
    WriteValue<uint8_t>(serverFlag2 ? 1 : 0);
    Exchange();
}

// The header must have room for DataHeaderSize bytes; the reply is copied into it as raw bytes.
void TRemoteClientCursor::ReadDataHeader(uint8_t* header) {
    BeginRequest(REQUEST_GETDATAHEADER);
    WriteTableItems();
    Exchange();
    TReplyItems(Client.Wire()).ReadExact(header, DataHeaderSize);
}

void TRemoteClientCursor::DeleteTable() {
    BeginRequest(REQUEST_DELETETABLE);
    WriteTableItems();
    Exchange();
}

// The table items carry the present name and the new one follows. Cursor.TableName is not changed
// here, so later requests from this cursor still send the old name until the caller sets it.
void TRemoteClientCursor::RenameTable(const std::string& newName) {
    BeginRequest(REQUEST_RENAMETABLE);
    WriteTableItems();
    WriteValueItem(newName.data(), static_cast<uint32_t>(newName.size()));
    Exchange();
}

void TRemoteClientCursor::BackupTableFiles() {
    BeginRequest(REQUEST_BACKUPTABLE);
    WriteTableItems();
    Exchange();
}

void TRemoteClientCursor::EmptyTable() {
    // Records read ahead belong to the table as it was, so they go before the request, and stay
    // gone if it fails.
    ReadAhead.Drop();
    BeginRequest(REQUEST_EMPTYTABLE);
    WriteValue<uint32_t>(Cursor.RemoteHandle);
    Exchange();
    ReadCursorState();
}

// The descriptor joins the local table only after the exchange and the state have gone through. An
// error in either leaves the local index list as it was.
void TRemoteClientCursor::AddIndex(const TIndexDescriptor& descriptor, bool serverFlag) {
    ReadAhead.Drop();
    BeginRequest(REQUEST_ADDSECONDARYINDEX);
    WritePositionItems();
    std::array<uint8_t, TIndexDescriptor::Size> bytes{};
    descriptor.Store(bytes.data());
    WriteValueItem(bytes.data(), TIndexDescriptor::Size);
    // The flag tells that this client answers the data-lost questions.
    WriteValue<uint8_t>(serverFlag || Cursor.OnDataLost ? 1 : 0);
    Exchange();
    ReadCursorState();
    // The server holds the index now; its name selects it here too.
    Cursor.Table->AddIndexDescriptor(descriptor);
}

// The reply holds the slot to select and then the cursor state, and must be read in that order.
// Only then is the index removed from the local table, so a refused request leaves the local list
// unchanged.
void TRemoteClientCursor::DeleteIndex(const std::string& name, bool compact) {
    ReadAhead.Drop();
    BeginRequest(REQUEST_DELETEINDEX);
    WritePositionItems();
    WriteValueItem(name.data(), static_cast<uint32_t>(name.size()));
    WriteValue<uint8_t>(compact ? 1 : 0);
    Exchange();
    TReplyItems items(Client.Wire());
    const auto slot = items.Value<uint8_t>();
    ReadState(items);
    const std::string wanted = TrimBlanks(name);
    TDataTable& table = *Cursor.Table;
    // Slot 0 is searched as well, hence the inclusive bound. Blanks around the names are ignored,
    // and the search ends at the first match because the deletion changes the list being walked. A
    // name not found here changes nothing locally.
    for (int s = 0; s <= table.GetIndexCount(); ++s)
        if (SameText(TrimBlanks(table.GetIndexDescriptor(static_cast<uint8_t>(s)).Name), wanted)) {
            table.DeleteIndexDescriptor(static_cast<uint8_t>(s), compact);
            break;
        }
    // 255 stands for no new selection: the cursor keeps the slot it has.
    if (slot == 255) return;
    // The bound is the index count after the local deletion, so this check has to follow the loop.
    if (slot > table.GetIndexCount()) items.Broken();
    Cursor.SelectIndexSlot(slot);
}

// Sends no request and never returns a result: every call ends in QUARNE_REMOTEINVREQUEST.
TSortResult TRemoteClientCursor::SortRecords(const TSortRequest&) {
    // The SQL engine sorts only the result tables it makes itself; a table on the server is
    // sorted by the server's own statements.
    Cursor.RaiseError(QUARNE_REMOTEINVREQUEST, {}, {}, "a remote table is not sorted by a client");
}

}  // namespace quarne
