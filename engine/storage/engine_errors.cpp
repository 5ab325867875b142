/*
 * Keeps one process-wide error context and turns an error code plus that context into the
 * exception the engine throws. RaiseErrorWithContext takes the last OS and socket error numbers,
 * stores them with the caller's texts, then gives the code to an installed hook or throws
 * EEngineError. The exception's constructor reads the context back, fills the message from the
 * code table and keeps its own copies, so a later raise cannot change them. The context functions
 * share one lock and call each other while holding it, so that lock has to be re-entrant. Name and
 * template lookups use only the constant table, without the lock.
 */
#include "engine/storage/engine_errors.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "engine/storage/critical_section.h"
#include "engine/storage/os_errors.h"

namespace quarne {

namespace {

// Short names for the context items, to keep the table rows readable. N marks an unused place; as
// -1 it matches no item in ItemText and would give empty text.
constexpr int S = ecServer, U = ecUser, D = ecDatabase, T = ecTable, F = ecField, I = ecIndex,
              X = ecDetail, N = -1;

// One row per error code. Items tells which context item fills each %s of Message, in the order
// the places appear in the text, so a reworded message that swaps two places needs its items
// swapped too.
struct TErrorEntry {
    uint16_t Code;
    const char* Name;
    const char* Message;  // nullptr: no message of its own
    std::array<int, 3> Items;
};

// Sorted by code for the binary search below.
constexpr TErrorEntry ErrorTable[] = {
    {0, "QUARNE_NONE", nullptr, {N, N, N}},
    {8705, "QUARNE_BOF", "Beginning of table '%s' unexpectedly encountered", {T, N, N}},
    {8706, "QUARNE_EOF", "End of table '%s' unexpectedly encountered", {T, N, N}},
    {8708,
     "QUARNE_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the "
     "table '%s'",
     {T, N, N}},
    {8709, "QUARNE_NOCURRREC", "No current record in the table '%s'", {T, N, N}},
    {8710, "QUARNE_RECNOTFOUND", "Record not found in the table '%s'", {T, N, N}},
    {8711, "QUARNE_ENDOFBLOB", "End of blob data in the table '%s' reached prematurely", {T, N, N}},
    {8961, "QUARNE_HEADERCORRUPT", "Header information corrupt in the table '%s'", {T, N, N}},
    {8962, "QUARNE_FILECORRUPT", "Data record buffers corrupt in the table '%s'", {T, N, N}},
    {8963, "QUARNE_MEMOCORRUPT", "BLOB block buffers corrupt in the table '%s'", {T, N, N}},
    {8965, "QUARNE_INDEXCORRUPT", "Index page buffers corrupt in the table '%s'", {T, N, N}},
    {9217, "QUARNE_READERR", "Error reading from the table '%s'", {T, N, N}},
    {9218, "QUARNE_WRITEERR", "Error writing to the table '%s'", {T, N, N}},
    {9220, "QUARNE_FILEDELETEFAIL", "Cannot delete the table '%s'", {T, N, N}},
    {9221,
     "QUARNE_FILENOACCESS",
     "Error accessing header information for the table '%s'",
     {T, N, N}},
    {9477, "QUARNE_RECTOOBIG", "Maximum record size exceeded in the table '%s'", {T, N, N}},
    {9479,
     "QUARNE_TABLEFULL",
     "The table '%s' is full and cannot contain any more data",
     {T, N, N}},
    {9482, "QUARNE_INTERNALLIMIT", "Too many filters defined for the table '%s'", {T, N, N}},
    {9487,
     "QUARNE_INDEXLIMIT",
     "Maximum or minimum limits on number of indexes or fields in an index exceeded in the "
     "table '%s'",
     {T, N, N}},
    {9492,
     "QUARNE_FLDLIMIT",
     "Maximum or minimum limits on number of fields, auto-increment field value, or field "
     "size exceeded in the table '%s'",
     {T, N, N}},
    {9494, "QUARNE_OPENBLOBLIMIT", "Too many blobs opened in the table '%s'", {T, N, N}},
    {9498,
     "QUARNE_BLOBLIMIT",
     "Too many blob fields or invalid blob block size specified for the table '%s'",
     {T, N, N}},
    {9729, "QUARNE_KEYVIOL", "Duplicate key found in the index '%s' of the table '%s'", {I, T, N}},
    {9730,
     "QUARNE_MINVALERR",
     "The value for the field '%s' in the table '%s' is below the minimum allowable value",
     {F, T, N}},
    {9731,
     "QUARNE_MAXVALERR",
     "The value for the field '%s' in the table '%s' is above the maximum allowable value",
     {F, T, N}},
    {9732,
     "QUARNE_REQDERR",
     "A value must be provided for the field '%s' in the table '%s'",
     {F, T, N}},
    {9985,
     "QUARNE_OUTOFRANGE",
     "Invalid field number or name '%s' specified for the table '%s'",
     {F, T, N}},
    {9993,
     "QUARNE_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table '%s' and cannot be added again",
     {T, N, N}},
    {9998,
     "QUARNE_INVALIDBLOBOFFSET",
     "Invalid blob offset into the table '%s' specified",
     {T, N, N}},
    {10000,
     "QUARNE_INVALIDFLDTYPE",
     "Invalid field definition specified for the field '%s' in the table '%s'",
     {F, T, N}},
    {10006,
     "QUARNE_INVALIDVCHKSTRUCT",
     "Invalid default, min or max validity check, or expression specified for the field '%s' "
     "in the table '%s'",
     {F, T, N}},
    {10010,
     "QUARNE_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table '%s'",
     {T, N, N}},
    {10015, "QUARNE_INVALIDPASSWORD", "Password provided for the table '%s' is invalid", {T, N, N}},
    {10022,
     "QUARNE_INVALIDINDEXNAME",
     "Invalid secondary index name '%s' specified for the table '%s'",
     {I, T, N}},
    {10023,
     "QUARNE_INVALIDIDXDESC",
     "Invalid field number '%s' specified in the index '%s' for the table '%s'",
     {F, I, T}},
    {10026,
     "QUARNE_INVALIDKEY",
     "Invalid key size specified in the index '%s' for the table '%s'",
     {I, T, N}},
    {10027,
     "QUARNE_INDEXEXISTS",
     "The secondary index '%s' already exists for the table '%s'",
     {I, T, N}},
    {10029, "QUARNE_INVALIDBLOBLEN", "Invalid blob length in the table '%s'", {T, N, N}},
    {10030,
     "QUARNE_INVALIDBLOBHANDLE",
     "Invalid blob handle for the table '%s' specified",
     {T, N, N}},
    {10031, "QUARNE_TABLEOPEN", "The table '%s' is already in use", {T, N, N}},
    // Not in the original list: a call on a cursor that is closed.
    {10032, "QUARNE_TABLENOTOPEN", "The table '%s' is not open", {T, N, N}},
    {10038,
     "QUARNE_INVALIDFIELDNAME",
     "Invalid or duplicate field name '%s' specified for the table '%s'",
     {F, T, N}},
    {10050, "QUARNE_NOSUCHFILTER", "Invalid filter handle specified for the table '%s'", {T, N, N}},
    {10051, "QUARNE_INVALIDFILTER", "Filter error for the table '%s' - %s", {T, X, N}},
    {10055,
     "QUARNE_INVALIDINDEXDELETE",
     "The primary index cannot be removed from the table '%s'",
     {T, N, N}},
    {10241, "QUARNE_LOCKED", "The table '%s' is already locked by another user", {T, N, N}},
    {10242, "QUARNE_UNLOCKFAILED", "Cannot unlock table or record in the table '%s'", {T, N, N}},
    {10249, "QUARNE_LOCKTIMEOUT", "General lock failure with the table '%s'", {T, N, N}},
    {10253, "QUARNE_NEEDEXCLACCESS", "The table '%s' must be opened exclusively", {T, N, N}},
    {10258,
     "QUARNE_RECLOCKFAILED",
     "Record in the table '%s' is in use by another user",
     {T, N, N}},
    {10498,
     "QUARNE_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table '%s', a password is required",
     {T, N, N}},
    {10753, "QUARNE_NOTABLOB", "Invalid blob field '%s' specified for the table '%s'", {F, T, N}},
    {10758, "QUARNE_NOTINITIALIZED", "The database engine is not initialized", {N, N, N}},
    {11010, "QUARNE_OSENOENT", "Table '%s' does not exist", {T, N, N}},
    {11012,
     "QUARNE_OSEMFILE",
     "Too many operating system files open while attempting to open the table '%s'",
     {T, N, N}},
    {11013, "QUARNE_OSEACCES", "Access denied to table '%s'", {T, N, N}},
    {11014, "QUARNE_OSEBADF", "Invalid operating system file handle for the table '%s'", {T, N, N}},
    {11016,
     "QUARNE_OSENOMEM",
     "There is insufficient operating system memory available for the current operation",
     {N, N, N}},
    {11017, "QUARNE_OSEINVMEM", "Invalid length for the in-memory table '%s'", {T, N, N}},
    {11023,
     "QUARNE_OSENODEV",
     "Access denied to logical operating system device for the table '%s'",
     {T, N, N}},
    {11025, "QUARNE_OSENOTSAM", "The table '%s' has been moved", {T, N, N}},
    // The OS error number travels as a second argument that the text does not show.
    {11047,
     "QUARNE_OSUNKNOWN",
     "An unknown operating system error occurred with the table '%s'",
     {T, ecOSError, N}},
    {11276,
     "QUARNE_REMOTECOMMLOST",
     "The connection to the database server at '%s' has been lost",
     {S, N, N}},
    {11279,
     "QUARNE_REMOTEUNKNOWN",
     "An unknown error ('%s') occurred with the connection to the database server at '%s', "
     "please check the server log",
     {X, S, N}},
    {11280,
     "QUARNE_REMOTECONNECT",
     "A connection to the database server at '%s' cannot be established",
     {S, N, N}},
    {11281,
     "QUARNE_REMOTENOLOGIN",
     "A connection to the database server at '%s' cannot be established, the server is not "
     "accepting new logins",
     {S, N, N}},
    {11282,
     "QUARNE_REMOTEMAXCONNECT",
     "A connection to the database server at '%s' cannot be established, the maximum number of "
     "connections has been reached",
     {S, N, N}},
    {11283,
     "QUARNE_REMOTEADDRESSBLOCK",
     "A connection to the database server at '%s' cannot be established, the client address is "
     "blocked",
     {S, N, N}},
    {11284, "QUARNE_REMOTECALLBACK", nullptr, {N, N, N}},
    {11285,
     "QUARNE_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at '%s'",
     {S, N, N}},
    {11286,
     "QUARNE_REMOTEVERSION",
     "A call to the database server at '%s' failed, the client engine version does not match "
     "the server",
     {S, N, N}},
    {11287,
     "QUARNE_REMOTEINVLOGIN",
     "A connection to the database server at '%s' cannot be established, the login information "
     "provided is invalid",
     {S, N, N}},
    {11288,
     "QUARNE_REMOTENOTAUTH",
     "The user '%s' is not authorized to perform this operation with the database '%s' on the "
     "database server at '%s'",
     {U, D, S}},
    {11289,
     "QUARNE_REMOTENOTADMIN",
     "The user '%s' is not authorized to perform administration functions on the database "
     "server at '%s'",
     {U, S, N}},
    {11290, "QUARNE_REMOTEINVUSER", "The user name is either invalid or blank", {S, N, N}},
    {11291,
     "QUARNE_REMOTENOUSER",
     "The user '%s' does not exist on the database server at '%s'",
     {U, S, N}},
    {11292,
     "QUARNE_REMOTEDUPUSER",
     "The user '%s' already exists on the database server at '%s'",
     {U, S, N}},
    {11293,
     "QUARNE_REMOTEINVDB",
     "The database name or directory is either invalid or blank",
     {S, N, N}},
    {11294,
     "QUARNE_REMOTENODB",
     "The database '%s' does not exist on the database server at '%s'",
     {D, S, N}},
    {11295,
     "QUARNE_REMOTEDUPDB",
     "The database '%s' already exists on the database server at '%s'",
     {D, S, N}},
    {11296,
     "QUARNE_REMOTEINVDBUSER",
     "The database user name is either invalid or blank",
     {S, N, N}},
    {11297,
     "QUARNE_REMOTENODBUSER",
     "The database user '%s' does not exist for the database '%s' on the database server at '%s'",
     {U, D, S}},
    {11298,
     "QUARNE_REMOTEDUPDBUSER",
     "The database user '%s' already exists for the database '%s' on the database server at "
     "'%s'",
     {U, D, S}},
    {11299,
     "QUARNE_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at '%s'",
     {S, N, N}},
    {11300,
     "QUARNE_IMPORTERROR",
     "An error occurred during the import into the table '%s' - %s",
     {T, X, N}},
    {11301,
     "QUARNE_EXPORTERROR",
     "An error occurred during the export from the table '%s' - %s",
     {T, X, N}},
    {11949, "QUARNE_SQLPARSE", "SQL error - %s", {X, N, N}},
    {12035, "QUARNE_OLDVERSION", "The table '%s' is not the correct version", {T, N, N}},
    {12292,
     "QUARNE_SEARCHCOLREQD",
     "Invalid field '%s' specified for the index '%s' in the table '%s'",
     {F, I, T}},
    {13060, "QUARNE_TABLEEXISTS", "The table '%s' already exists", {T, N, N}},
    {15001, "QUARNE_COMPRESS", "Error compressing data", {N, N, N}},
    {15002, "QUARNE_UNCOMPRESS", "Error uncompressing data", {N, N, N}},
    {15878,
     "QUARNE_CANNOTLOADLDDRV",
     "The language driver for the table '%s' is not available or installed",
     {T, N, N}},
};

// Stands in both for a code the table lacks and for one listed without a message, such as 0 or
// 11284.
constexpr const char* UnknownErrorText = "An unknown error occurred";
// Limits the finished message after substitution; the "QUARNE Engine Error" prefix is added later
// and does not count towards it.
constexpr size_t MaxMessageLength = 254;
// Limits each text on its way into the context, before any message is built from it.
constexpr size_t MaxContextLength = 255;

// Binary search by code. The result points into the constant table, so it stays valid for the
// whole run and callers need no lock for it; nullptr means the code is not listed.
const TErrorEntry* FindEntry(uint16_t code) {
    auto it = std::lower_bound(std::begin(ErrorTable), std::end(ErrorTable), code,
                               [](const TErrorEntry& e, uint16_t c) { return e.Code < c; });
    // lower_bound gives the first row that is not below the code, which need not be a match: 8707
    // lands on the row of 8708 and is turned down here. The end test has to come first, because a
    // code above 15878 leaves no row to read.
    if (it == std::end(ErrorTable) || it->Code != code) return nullptr;
    return &*it;
}

// What is known about the latest recorded error. The position in Items is the item number from
// ecServer (0) to ecDetail (6), so the order of those constants and of these texts must stay in
// step. The two numbers are kept apart and reached as items 7 and 8.
struct TErrorContextRecord {
    uint16_t ErrorCode = 0;
    int32_t OSErrorCode = 0;
    int32_t SocketErrorCode = 0;
    std::string Items[7];
};

// The context lives for the whole process; its lock is a plain function-local static so that
// a raise during another unit's initialisation still finds it.
TCriticalSection& ContextLock() {
    static TCriticalSection lock;
    return lock;
}

// Returns the one record by reference and does no locking itself, so a caller must hold
// ContextLock for as long as it uses the reference. Like the lock, it is built on first use, which
// makes it available to a raise during static initialisation.
TErrorContextRecord& ErrorRecord() {
    static TErrorContextRecord record;
    return record;
}

// nullptr stands for the default, in which RaiseErrorWithContext throws EEngineError itself.
TRaiseEngineErrorHook raiseHook = nullptr;

// The limit counts char elements, not displayed characters; a text of exactly max elements is kept
// whole.
std::string Cut(const std::string& s, size_t max) {
    return s.size() <= max ? s : s.substr(0, max);
}

// Maps an item number to text for both GetErrorContext and the message builder. The caller passes
// a record it has already locked. The numbers become decimal text, so an OS error of 5 gives "5",
// and a number outside 0 to 8 gives an empty text instead of reading past the array.
std::string ItemText(const TErrorContextRecord& ctx, int item) {
    if (item >= 0 && item <= 6) return ctx.Items[item];
    if (item == ecOSError) return std::to_string(ctx.OSErrorCode);
    if (item == ecSocketError) return std::to_string(ctx.SocketErrorCode);
    return {};
}

}  // namespace

// Lets a caller hold the context still over several calls, for instance to read the code and a few
// items that belong together. The functions called in between take the same lock again on the same
// thread.
void LockErrorContext() {
    ContextLock().Enter();
}
// Each LockErrorContext needs one matching call of this, on the thread that took the lock; until
// then other threads wait at every use of the context.
void UnlockErrorContext() {
    ContextLock().Leave();
}

// Replaces the whole context under one lock, so no reader sees the numbers of one error beside the
// texts of another. Items passed empty overwrite what was there before.
void SetErrorContext(uint16_t code, int32_t osError, int32_t socketError, const std::string& server,
                     const std::string& user, const std::string& database, const std::string& table,
                     const std::string& field, const std::string& index,
                     const std::string& detail) {
    TCriticalSectionGuard guard(ContextLock());
    auto& ctx = ErrorRecord();
    ctx.ErrorCode = code;
    ctx.OSErrorCode = osError;
    ctx.SocketErrorCode = socketError;
    // Pointers avoid copying the texts first. Their order has to follow the item numbers, since
    // the position here becomes the position in Items.
    const std::string* texts[7] = {&server, &user, &database, &table, &field, &index, &detail};
    for (int i = 0; i < 7; ++i)
        ctx.Items[i] = Cut(*texts[i], MaxContextLength);
}

// Sets the code and both numbers to 0 and empties the texts. It touches only this record; the last
// error numbers of the OS and socket layer are reset separately in RaiseErrorWithContext.
void ClearErrorContext() {
    TCriticalSectionGuard guard(ContextLock());
    auto& ctx = ErrorRecord();
    ctx.ErrorCode = 0;
    ctx.OSErrorCode = 0;
    ctx.SocketErrorCode = 0;
    for (auto& item : ctx.Items)
        item.clear();
}

// Returns a copy made under the lock, so the text stays as it was when another thread raises an
// error afterwards.
std::string GetErrorContext(int item) {
    TCriticalSectionGuard guard(ContextLock());
    return ItemText(ErrorRecord(), item);
}

// Builds the message for the given code, which need not be the code stored in the context: the
// texts come from whatever the context holds now. The lock is held from the first substitution to
// the last, so all of them come from one state.
std::string FormatErrorMessage(uint16_t code) {
    TCriticalSectionGuard guard(ContextLock());
    const TErrorEntry* entry = FindEntry(code);
    if (entry == nullptr || entry->Message == nullptr) return UnknownErrorText;
    // Positional substitution of "%s"; the inserted texts are never scanned again, so a
    // context text holding "%" or "%s" comes out as it stands.
    std::string result;
    // Counts the %s places met so far and picks the item for the next one. For 9729 the items are
    // index then table, so the first place gets item 5 and the second item 3.
    int next = 0;
    for (const char* p = entry->Message; *p != '\0'; ++p) {
        // Looking at p[1] stays within the string, because after a final '%' it is the terminating
        // zero. A '%' followed by another letter is copied as an ordinary character.
        if (p[0] == '%' && p[1] == 's') {
            // Items has three elements, so a fourth place would be dropped from the text rather
            // than read beyond the array.
            if (next < 3) result += ItemText(ErrorRecord(), entry->Items[next]);
            ++next;
            // Steps over the '%'; the loop's own increment then steps over the 's'.
            ++p;
        } else {
            result += *p;
        }
    }
    // The cut comes last, so a long name can push the end of the sentence out. With a table name
    // of 255 characters, "Table '%s' does not exist" ends after 247 characters of the name, since
    // the text before it takes 7.
    return Cut(result, MaxMessageLength);
}

// Gives the code of the last recorded error, or 0 when none was recorded or the context was
// cleared. Throwing or catching the exception does not reset it.
uint16_t GetLastErrorCode() {
    TCriticalSectionGuard guard(ContextLock());
    return ErrorRecord().ErrorCode;
}

// Code 0 is in the table and gives "QUARNE_NONE", so an empty result does mean an unlisted code.
std::string ErrorCodeName(uint16_t code) {
    const TErrorEntry* entry = FindEntry(code);
    return entry != nullptr ? entry->Name : std::string();
}

// Returns the text with its %s places unfilled. An unlisted code and a listed one without a
// message both give an empty text; FormatErrorMessage gives its general text for these instead.
std::string ErrorMessageTemplate(uint16_t code) {
    const TErrorEntry* entry = FindEntry(code);
    return entry != nullptr && entry->Message != nullptr ? entry->Message : std::string();
}

// The base class starts with an empty message because the real one can only be built in the body,
// once the lock is held. The code comes from the argument and everything else from the context, so
// the context must be set before the exception is built.
EEngineError::EEngineError(uint16_t code)
    : platform::EDatabaseError(std::string()), ErrorCode(code), OSErrorCode(0), SocketErrorCode(0) {
    // Held across the whole body so that the message, the texts and the numbers describe the same
    // error. The calls below lock again inside this guard.
    TCriticalSectionGuard guard(ContextLock());
    ErrorMessage = FormatErrorMessage(code);
    for (int i = 0; i < 7; ++i)
        Context[i] = GetErrorContext(i);
    OSErrorCode = ErrorRecord().OSErrorCode;
    SocketErrorCode = ErrorRecord().SocketErrorCode;
    // For code 11010 and a table named orders this gives "QUARNE Engine Error # 11010 Table
    // 'orders' does not exist".
    Message = "QUARNE Engine Error # " + std::to_string(code) + " " + ErrorMessage;
}

// Returning the old hook lets a caller put it back later, including nullptr when none was
// installed.
TRaiseEngineErrorHook SetRaiseEngineErrorHook(TRaiseEngineErrorHook hook) {
    TRaiseEngineErrorHook old = raiseHook;
    raiseHook = hook;
    return old;
}

// Collects the error numbers, stores the context and throws; it never returns to the caller. Call
// it before anything that could overwrite the last OS or socket error, since the numbers are
// picked up here and not passed in.
void RaiseErrorWithContext(uint16_t code, const std::string& server, const std::string& user,
                           const std::string& database, const std::string& table,
                           const std::string& field, const std::string& index,
                           const std::string& detail) {
    ClearErrorContext();
    const int32_t socketError = LastSocketError();
    const int32_t osError = LastOSError();
    // The numbers belong to the failure this raise reports: taken here, they cannot reach
    // the next raise, which may have nothing to do with the operating system.
    SetLastSocketError(0);
    SetLastOSError(0);
    // Has to come before the hook and the exception: both are given just the code, and the
    // exception's constructor reads the other details from the context.
    SetErrorContext(code, osError, socketError, server, user, database, table, field, index,
                    detail);
    // A hook normally leaves by throwing its own exception. If it returns, the throw below still
    // runs, which keeps the [[noreturn]] promise of the declaration.
    if (raiseHook != nullptr) raiseHook(code);
    throw EEngineError(code);
}

// The pointer form of dynamic_cast gives nullptr instead of throwing when the type does not fit,
// and it also accepts classes derived from EEngineError, so an exception thrown by a hook keeps
// its code if it derives from that class. Something like std::bad_alloc falls through to the
// general code.
uint16_t GetEngineErrorCode(const std::exception& e) {
    if (auto* engine = dynamic_cast<const EEngineError*>(&e)) return engine->ErrorCode;
    return QUARNE_OSUNKNOWN;
}

}  // namespace quarne
