// The engine's process-wide state below the sessions: the unit initialisation (error
// context, random generator, language list), the engine library's pools and caches
// (record-bitmap pool, collation-map cache, file registry), and the language and
// sort-order lookups used by table creation.
//
// The engine start of the session layer (engine/session/engine.h) calls InitEngineLibrary
// and DoneEngineLibrary; nothing else should.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes/string_list.h"

namespace quarne {

// Runs once per process (later calls do nothing): seeds the random generator and fills the
// language list. Called by the program's start and, to be safe, by every engine start.
void QuarneenInitialization();
// Frees the language list; the counterpart at program end. Safe to call more than once.
void QuarneenFinalization();

// Creates the bitmap pool, the collation-map cache and the file registry, in that order,
// plus whatever the higher layers registered (see AddEngineLibraryPart).
void InitEngineLibrary();
// Frees them again in the reverse order; the file registry takes every registered file with
// it, in-memory tables included.
void DoneEngineLibrary();

// A process-wide part that a higher layer (the expression-node pool) adds to the engine
// library: Init runs at the first position of InitEngineLibrary, Done at the last of
// DoneEngineLibrary. Register before the engine starts.
void AddEngineLibraryPart(void (*init)(), void (*done)());

// True on the Windows 95 family; never on this platform, kept for the case mapping rule.
bool Windows95Flag();

// A random number in 0 .. range - 1 from the engine's generator (seeded from the clock).
uint32_t EngineRandom(uint32_t range);

// The 99 languages: names with their Windows language identifiers as the items' values.
const platform::TStringList& LanguageList();
bool LanguageNameExists(const std::string& name);
uint16_t LanguageIdByName(const std::string& name);
int LanguageIndexOfId(uint16_t id);
void GetSortOrderNames(int languageIndex, platform::TStringList& list);
bool SortOrderNameExists(uint16_t languageId, const std::string& name);
uint16_t SortOrderIdByName(uint16_t languageId, const std::string& name);

}  // namespace quarne
