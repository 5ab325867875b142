#include "engine/session/engine.h"

#include "engine/expr/exp_token.h"
#include "engine/session/data_cursor.h"
#include "engine/session/data_session.h"
#include "engine/storage/cipher.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/engine_library.h"

namespace quarne {

namespace {
bool engineStarted = false;
TDataSession* currentSession = nullptr;
TDataSession* defaultSession = nullptr;
}  // namespace

void StartEngine() {
    QuarneenInitialization();
    if (engineStarted) return;
    // A malformed key setting must not silently fall back to the built-in keys: tables
    // written then could not be read by the programs that share them.
    if (!LoadCipherKeysFromEnvironment()) RaiseErrorWithContext(QUARNE_NOTINITIALIZED);
    engineStarted = true;
    // The expression-node pool lives and dies with the engine library.
    AddEngineLibraryPart(CreateExpTokenPool, FreeExpTokenPool);
    InitEngineLibrary();
    defaultSession = new TDataSession(0);
    currentSession = defaultSession;
}

void StopEngine() {
    if (!engineStarted) return;
    // A cursor holds its table's files, bitmaps of the pool and its directory: the engine
    // cannot go from under it, so the stop is refused and everything stays as it was.
    for (TDataSession* session : TDataSession::LiveSessions()) {
        if (const TDataCursor* cursor = session->AnyLiveCursor())
            RaiseErrorWithContext(QUARNE_TABLEOPEN, {}, {}, cursor->GetDatabaseName(),
                                  cursor->GetTableName());
    }
    // The components make the default session current before they stop the engine; free
    // the default one in any case so that nothing outlives the file registry.
    delete defaultSession;
    defaultSession = nullptr;
    currentSession = nullptr;
    // Sessions the caller still owns keep their directories, but no table: a table kept by
    // a transaction holds files of the registry that goes now.
    for (TDataSession* session : TDataSession::LiveSessions())
        session->FreeTables();
    DoneEngineLibrary();
    engineStarted = false;
}

bool EngineStarted() {
    return engineStarted;
}

TDataSession* GetEngineSession() {
    if (!engineStarted || currentSession == nullptr) RaiseErrorWithContext(QUARNE_NOTINITIALIZED);
    return currentSession;
}

TDataSession* DefaultEngineSession() {
    return defaultSession;
}

void SetEngineSession(TDataSession* session) {
    currentSession = session;
}

TDataSession* CreateEngineSession(uint8_t serverSide) {
    return new TDataSession(serverSide);
}

void FreeEngineSession(TDataSession* session) {
    if (session == nullptr) return;
    if (session == currentSession) currentSession = defaultSession;
    delete session;
}

}  // namespace quarne
