// Engine start and stop. The first use of the default session starts the engine: the engine
// library's pools, caches and file registry, then the default engine session, which becomes
// the current session. Stopping frees the session and then the library, in-memory tables
// included. Both are idempotent and may run many times in one process. Stopping is refused
// (10031, with a cursor's database and table) while any cursor of any session exists, since
// every cursor holds parts of the engine; sessions the caller still owns lose their tables
// (a transaction left open is rolled back) but keep their directories.
#pragma once

#include <cstdint>

namespace quarne {

class TDataSession;

void StartEngine();
void StopEngine();
bool EngineStarted();

// The current engine session; raises 10758 when the engine is stopped.
TDataSession* GetEngineSession();
// The engine's own session, made by StartEngine; nullptr while the engine is stopped.
TDataSession* DefaultEngineSession();
// Makes a session current (the components switch sessions before each session-level call).
void SetEngineSession(TDataSession* session);
// A further session; the caller owns it and frees it with FreeEngineSession. Freeing the
// current session makes the default one current. Directories that still have cursors stay
// with those cursors (data_session.h).
TDataSession* CreateEngineSession(uint8_t serverSide);
void FreeEngineSession(TDataSession* session);

}  // namespace quarne
