// Engine errors: the numeric codes with their symbolic names and message texts, the
// process-wide error context and the one central raise.
//
// Every engine failure goes through RaiseErrorWithContext, which records the code and its
// context (server, user, database, table, field, index, detail, and the operating system's
// and socket layer's last error numbers) and then calls the raise hook. The component layer
// installs its own hook (raising EQUARNEEngineError, which derives from EEngineError); until
// it does, the default hook raises EEngineError itself, so engine code that catches
// EEngineError works either way.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/classes/exception.h"

namespace quarne {

constexpr uint16_t QUARNE_NONE = 0;
constexpr uint16_t QUARNE_BOF = 8705;
constexpr uint16_t QUARNE_EOF = 8706;
constexpr uint16_t QUARNE_KEYORRECDELETED = 8708;
constexpr uint16_t QUARNE_NOCURRREC = 8709;
constexpr uint16_t QUARNE_RECNOTFOUND = 8710;
constexpr uint16_t QUARNE_ENDOFBLOB = 8711;
constexpr uint16_t QUARNE_HEADERCORRUPT = 8961;
constexpr uint16_t QUARNE_FILECORRUPT = 8962;
constexpr uint16_t QUARNE_MEMOCORRUPT = 8963;
constexpr uint16_t QUARNE_INDEXCORRUPT = 8965;
constexpr uint16_t QUARNE_READERR = 9217;
constexpr uint16_t QUARNE_WRITEERR = 9218;
constexpr uint16_t QUARNE_FILEDELETEFAIL = 9220;
constexpr uint16_t QUARNE_FILENOACCESS = 9221;
constexpr uint16_t QUARNE_RECTOOBIG = 9477;
constexpr uint16_t QUARNE_TABLEFULL = 9479;
constexpr uint16_t QUARNE_INTERNALLIMIT = 9482;
constexpr uint16_t QUARNE_INDEXLIMIT = 9487;
constexpr uint16_t QUARNE_FLDLIMIT = 9492;
constexpr uint16_t QUARNE_OPENBLOBLIMIT = 9494;
constexpr uint16_t QUARNE_BLOBLIMIT = 9498;
constexpr uint16_t QUARNE_KEYVIOL = 9729;
constexpr uint16_t QUARNE_MINVALERR = 9730;
constexpr uint16_t QUARNE_MAXVALERR = 9731;
constexpr uint16_t QUARNE_REQDERR = 9732;
constexpr uint16_t QUARNE_OUTOFRANGE = 9985;
constexpr uint16_t QUARNE_PRIMARYKEYREDEFINE = 9993;
constexpr uint16_t QUARNE_INVALIDBLOBOFFSET = 9998;
constexpr uint16_t QUARNE_INVALIDFLDTYPE = 10000;
constexpr uint16_t QUARNE_INVALIDVCHKSTRUCT = 10006;
constexpr uint16_t QUARNE_INDEXNAMEREQUIRED = 10010;
constexpr uint16_t QUARNE_INVALIDPASSWORD = 10015;
constexpr uint16_t QUARNE_INVALIDINDEXNAME = 10022;
constexpr uint16_t QUARNE_INVALIDIDXDESC = 10023;
constexpr uint16_t QUARNE_INVALIDKEY = 10026;
constexpr uint16_t QUARNE_INDEXEXISTS = 10027;
constexpr uint16_t QUARNE_INVALIDBLOBLEN = 10029;
constexpr uint16_t QUARNE_INVALIDBLOBHANDLE = 10030;
constexpr uint16_t QUARNE_TABLEOPEN = 10031;
constexpr uint16_t QUARNE_TABLENOTOPEN = 10032;
constexpr uint16_t QUARNE_INVALIDFIELDNAME = 10038;
constexpr uint16_t QUARNE_NOSUCHFILTER = 10050;
constexpr uint16_t QUARNE_INVALIDFILTER = 10051;
constexpr uint16_t QUARNE_INVALIDINDEXDELETE = 10055;
constexpr uint16_t QUARNE_LOCKED = 10241;
constexpr uint16_t QUARNE_UNLOCKFAILED = 10242;
constexpr uint16_t QUARNE_LOCKTIMEOUT = 10249;
constexpr uint16_t QUARNE_NEEDEXCLACCESS = 10253;
constexpr uint16_t QUARNE_RECLOCKFAILED = 10258;
constexpr uint16_t QUARNE_NOTSUFFTABLERIGHTS = 10498;
constexpr uint16_t QUARNE_NOTABLOB = 10753;
constexpr uint16_t QUARNE_NOTINITIALIZED = 10758;
constexpr uint16_t QUARNE_OSENOENT = 11010;
constexpr uint16_t QUARNE_OSEMFILE = 11012;
constexpr uint16_t QUARNE_OSEACCES = 11013;
constexpr uint16_t QUARNE_OSEBADF = 11014;
constexpr uint16_t QUARNE_OSENOMEM = 11016;
constexpr uint16_t QUARNE_OSEINVMEM = 11017;
constexpr uint16_t QUARNE_OSENODEV = 11023;
constexpr uint16_t QUARNE_OSENOTSAM = 11025;
constexpr uint16_t QUARNE_OSUNKNOWN = 11047;
constexpr uint16_t QUARNE_REMOTECOMMLOST = 11276;
constexpr uint16_t QUARNE_REMOTEUNKNOWN = 11279;
constexpr uint16_t QUARNE_REMOTECONNECT = 11280;
constexpr uint16_t QUARNE_REMOTENOLOGIN = 11281;
constexpr uint16_t QUARNE_REMOTEMAXCONNECT = 11282;
constexpr uint16_t QUARNE_REMOTEADDRESSBLOCK = 11283;
constexpr uint16_t QUARNE_REMOTECALLBACK = 11284;
constexpr uint16_t QUARNE_REMOTECALLBACKERR = 11285;
constexpr uint16_t QUARNE_REMOTEVERSION = 11286;
constexpr uint16_t QUARNE_REMOTEINVLOGIN = 11287;
constexpr uint16_t QUARNE_REMOTENOTAUTH = 11288;
constexpr uint16_t QUARNE_REMOTENOTADMIN = 11289;
constexpr uint16_t QUARNE_REMOTEINVUSER = 11290;
constexpr uint16_t QUARNE_REMOTENOUSER = 11291;
constexpr uint16_t QUARNE_REMOTEDUPUSER = 11292;
constexpr uint16_t QUARNE_REMOTEINVDB = 11293;
constexpr uint16_t QUARNE_REMOTENODB = 11294;
constexpr uint16_t QUARNE_REMOTEDUPDB = 11295;
constexpr uint16_t QUARNE_REMOTEINVDBUSER = 11296;
constexpr uint16_t QUARNE_REMOTENODBUSER = 11297;
constexpr uint16_t QUARNE_REMOTEDUPDBUSER = 11298;
constexpr uint16_t QUARNE_REMOTEINVREQUEST = 11299;
constexpr uint16_t QUARNE_IMPORTERROR = 11300;
constexpr uint16_t QUARNE_EXPORTERROR = 11301;
constexpr uint16_t QUARNE_SQLPARSE = 11949;
constexpr uint16_t QUARNE_OLDVERSION = 12035;
constexpr uint16_t QUARNE_SEARCHCOLREQD = 12292;
constexpr uint16_t QUARNE_TABLEEXISTS = 13060;
constexpr uint16_t QUARNE_COMPRESS = 15001;
constexpr uint16_t QUARNE_UNCOMPRESS = 15002;
constexpr uint16_t QUARNE_CANNOTLOADLDDRV = 15878;

// Context items as GetErrorContext numbers them.
enum TErrorContextItem : int {
    ecServer = 0,
    ecUser = 1,
    ecDatabase = 2,
    ecTable = 3,
    ecField = 4,
    ecIndex = 5,
    ecDetail = 6,
    ecOSError = 7,
    ecSocketError = 8,
};

void LockErrorContext();
void UnlockErrorContext();

// Stores the three numbers and the seven texts (each cut to 255 characters).
void SetErrorContext(uint16_t code, int32_t osError, int32_t socketError, const std::string& server,
                     const std::string& user, const std::string& database, const std::string& table,
                     const std::string& field, const std::string& index, const std::string& detail);
void ClearErrorContext();
// Items 0..6 are the texts, 7 and 8 the OS and socket error numbers as decimal text;
// any other item is empty.
std::string GetErrorContext(int item);
// The message of the code with its %s places filled from the current context; at most 254
// characters. Context texts are inserted as they stand, never read as formats.
std::string FormatErrorMessage(uint16_t code);
uint16_t GetLastErrorCode();
// The symbolic name of a code ("QUARNE_RECLOCKFAILED"); empty for an unknown code.
std::string ErrorCodeName(uint16_t code);
// The message template of a code as the string table holds it; empty for codes without one.
std::string ErrorMessageTemplate(uint16_t code);

// The storage layer's engine exception: the code, the context at the raise, and the full
// message "QUARNE Engine Error # <code> <message>". It is a database error of the data-access
// framework, so programs that catch the framework's EDatabaseError see engine failures too.
class EEngineError : public platform::EDatabaseError {
public:
    // Builds the exception from the current error context.
    explicit EEngineError(uint16_t code);

    uint16_t ErrorCode;
    std::string ErrorMessage;  // the message without the "QUARNE Engine Error # n " prefix
    std::string Context[7];
    int32_t OSErrorCode;
    int32_t SocketErrorCode;
};

// The component layer's raise: builds and throws its exception for the code. It must not
// return; if it does, the default exception is thrown.
using TRaiseEngineErrorHook = void (*)(uint16_t code);
// Installs the hook (nullptr restores the default) and returns the previous one.
TRaiseEngineErrorHook SetRaiseEngineErrorHook(TRaiseEngineErrorHook hook);

// The central raise. Callers pass an empty text for every item they have nothing for. It
// records the OS and socket error numbers captured since the last raise and resets both to
// 0, so an error that is no operating-system failure carries 0.
[[noreturn]] void RaiseErrorWithContext(
    uint16_t code, const std::string& server = {}, const std::string& user = {},
    const std::string& database = {}, const std::string& table = {}, const std::string& field = {},
    const std::string& index = {}, const std::string& detail = {});

// Short forms for the two commonest contexts.
[[noreturn]] inline void RaiseTableError(uint16_t code, const std::string& table,
                                         const std::string& database = {}) {
    RaiseErrorWithContext(code, {}, {}, database, table);
}

// The engine code of an engine exception; 11047 for any other exception.
uint16_t GetEngineErrorCode(const std::exception& e);

// Runs body; when it fails, runs undo before body's error goes on (an error of undo gives way
// to it).
template <typename F, typename U>
decltype(auto) UndoOnFailure(F&& body, U&& undo) {
    try {
        return body();
    } catch (...) {
        try {
            undo();
        } catch (...) {
        }
        throw;
    }
}

// Runs one step of a clean-up: the first error is kept in first (to be raised once every
// step has run) and the rest go on.
template <typename F>
void Collect(std::exception_ptr& first, F&& step) {
    try {
        step();
    } catch (...) {
        if (!first) first = std::current_exception();
    }
}

}  // namespace quarne
