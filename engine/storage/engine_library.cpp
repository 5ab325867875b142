/*
 * Holds the engine's process-wide state and answers language and sort-order lookups from it.
 * QuarneenInitialization fills the language list from the Languages table, and LanguageList calls
 * it on each use, so the lookups work without a prior start. A separate registry keeps pairs of
 * start and stop functions, which InitEngineLibrary and DoneEngineLibrary run around the fixed
 * pools in mirrored order. Sort-order lookups first turn a language id into its list position,
 * because the German range is defined by position and not by id.
 */
#include "engine/storage/engine_library.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "engine/storage/file_list.h"
#include "engine/storage/language_char_maps.h"
#include "engine/storage/os_locale.h"
#include "engine/storage/records_bitmap.h"

namespace quarne {

namespace {

// Name becomes the list item's text and Id its attached value, so one list serves lookups in both
// directions.
struct TLanguageEntry {
    const char* Name;
    uint16_t Id;
};

// Positions matter: the sort orders of the five German entries (48 to 52) include the phone book.
constexpr TLanguageEntry Languages[] = {
    {"ANSI Standard", 0x0000},
    {"Afrikaans", 0x0436},
    {"Albanian", 0x041C},
    {"Arabic (Saudi Arabia)", 0x0401},
    {"Arabic (Iraq)", 0x0801},
    {"Arabic (Egypt)", 0x0C01},
    {"Arabic (Libya)", 0x1001},
    {"Arabic (Algeria)", 0x1401},
    {"Arabic (Morocco)", 0x1801},
    {"Arabic (Tunisia)", 0x1C01},
    {"Arabic (Oman)", 0x2001},
    {"Arabic (Yemen)", 0x2401},
    {"Arabic (Syria)", 0x2801},
    {"Arabic (Jordan)", 0x2C01},
    {"Arabic (Lebanon)", 0x3001},
    {"Arabic (Kuwait)", 0x3401},
    {"Arabic (U.A.E)", 0x3801},
    {"Arabic (Bahrain)", 0x3C01},
    {"Arabic (Qatar)", 0x4001},
    {"Basque", 0x042D},
    {"Belarusian", 0x0423},
    {"Bulgarian", 0x0402},
    {"Catalan", 0x0403},
    {"Croatian", 0x041A},
    {"Czech", 0x0405},
    {"Danish", 0x0406},
    {"Dutch (Standard)", 0x0413},
    {"Dutch (Belgian)", 0x0813},
    {"English (USA)", 0x0409},
    {"English (UK)", 0x0809},
    {"English (Australian)", 0x0C09},
    {"English (Canadian)", 0x1009},
    {"English (New Zealand)", 0x1409},
    {"English (Irish)", 0x1809},
    {"English (South Africa)", 0x1C09},
    {"English (Jamaica)", 0x2009},
    {"English (Caribbean)", 0x2409},
    {"English (Belize)", 0x2809},
    {"English (Trinidad)", 0x2C09},
    {"Estonian", 0x0425},
    {"Faeroese", 0x0438},
    {"Farsi", 0x0429},
    {"Finnish", 0x040B},
    {"French (Standard)", 0x040C},
    {"French (Belgian)", 0x080C},
    {"French (Canadian)", 0x0C0C},
    {"French (Swiss)", 0x100C},
    {"French (Luxembourg)", 0x140C},
    {"German (Standard)", 0x0407},
    {"German (Swiss)", 0x0807},
    {"German (Austrian)", 0x0C07},
    {"German (Luxembourg)", 0x1007},
    {"German (Liechtenstein)", 0x1407},
    {"Greek", 0x0408},
    {"Hebrew", 0x040D},
    {"Hungarian", 0x040E},
    {"Icelandic", 0x040F},
    {"Indonesian", 0x0421},
    {"Italian (Standard)", 0x0410},
    {"Italian (Swiss)", 0x0810},
    {"Latvian", 0x0426},
    {"Lithuanian", 0x0427},
    {"Norwegian (Bokmal)", 0x0414},
    {"Norwegian (Nynorsk)", 0x0814},
    {"Polish", 0x0415},
    {"Portuguese (Standard)", 0x0816},
    {"Portuguese (Brazilian)", 0x0416},
    {"Romanian", 0x0418},
    {"Russian", 0x0419},
    {"Serbian (Latin)", 0x081A},
    {"Serbian (Cyrillic)", 0x0C1A},
    {"Slovak", 0x041B},
    {"Slovenian", 0x0424},
    {"Spanish (Castilian)", 0x040A},
    {"Spanish (Mexican)", 0x080A},
    {"Spanish (Modern)", 0x0C0A},
    {"Spanish (Guatemala)", 0x100A},
    {"Spanish (Costa Rica)", 0x140A},
    {"Spanish (Panama)", 0x180A},
    {"Spanish (Dominican Republic)", 0x1C0A},
    {"Spanish (Venezuela)", 0x200A},
    {"Spanish (Colombia)", 0x240A},
    {"Spanish (Peru)", 0x280A},
    {"Spanish (Argentina)", 0x2C0A},
    {"Spanish (Ecuador)", 0x300A},
    {"Spanish (Chile)", 0x340A},
    {"Spanish (Uruguay)", 0x380A},
    {"Spanish (Paraguay)", 0x3C0A},
    {"Spanish (Bolivia)", 0x400A},
    {"Spanish (El Salvador)", 0x440A},
    {"Spanish (Honduras)", 0x480A},
    {"Spanish (Nicaragua)", 0x4C0A},
    {"Spanish (Puerto Rico)", 0x500A},
    {"Swedish (Standard)", 0x041D},
    {"Swedish (Finland)", 0x081D},
    {"Thai", 0x041E},
    {"Turkish", 0x041F},
    {"Ukranian", 0x0422},
    {"Vietnamese", 0x042A},
};

// Both bounds count from zero in Languages: 48 is German (Standard), 52 is German (Liechtenstein).
// An entry inserted above them shifts the range, and these constants must move with it.
constexpr int FirstGermanIndex = 48;
constexpr int LastGermanIndex = 52;

// Guards the flag, the filling and freeing of the list, and the generator. It is not recursive, so
// code that holds it must not call QuarneenInitialization, LanguageList or EngineRandom.
std::mutex unitLock;
bool unitInitialized = false;
std::unique_ptr<platform::TStringList> languageList;
std::mt19937 randomGenerator;
bool windows95 = false;

// The vector is a function-local static, built at its first use. A registration made from another
// source file's static initialiser therefore finds it ready, whatever the order of static
// initialisation.
std::vector<std::pair<void (*)(), void (*)()>>& LibraryParts() {
    static std::vector<std::pair<void (*)(), void (*)()>> parts;
    return parts;
}

}  // namespace

void QuarneenInitialization() {
    std::lock_guard<std::mutex> guard(unitLock);
    // The flag and not the list decides; QuarneenFinalization clears it, so a later call seeds and
    // fills again.
    if (unitInitialized) return;
    unitInitialized = true;
    // Two clocks are mixed by exclusive or, and the cast keeps the low 32 bits, the width of the
    // seed.
    randomGenerator.seed(
        static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() ^
                              std::chrono::system_clock::now().time_since_epoch().count()));
    languageList = std::make_unique<platform::TStringList>();
    for (const auto& entry : Languages)
        languageList->Add(entry.Name, entry.Id);
}

// Ends the life of the object behind every reference LanguageList has returned, so callers must
// not keep one past this call.
void QuarneenFinalization() {
    std::lock_guard<std::mutex> guard(unitLock);
    languageList.reset();
    unitInitialized = false;
}

// A pair counts as a duplicate only when both pointers match, so registering the same part twice
// still runs it once. Either pointer may be null; the start and stop loops skip it.
void AddEngineLibraryPart(void (*init)(), void (*done)()) {
    for (const auto& part : LibraryParts())
        if (part.first == init && part.second == done) return;
    LibraryParts().emplace_back(init, done);
}

void InitEngineLibrary() {
    // Set before the parts run, so an init function that asks Windows95Flag gets the current
    // answer.
    windows95 = WindowsVersion() == 4.0 && WindowsPlatform() == 1;
    // Parts start in registration order and before the pools exist, so an init function must not
    // use the pools.
    for (const auto& part : LibraryParts())
        if (part.first != nullptr) part.first();
    CreateRecordsBitmapPool();
    CreateLanguageCharMaps();
    CreateFileList();
}

void DoneEngineLibrary() {
    FreeFileList();
    FreeLanguageCharMaps();
    FreeRecordsBitmapPool();
    auto& parts = LibraryParts();
    // Walks backwards: parts registered as A, B start A, B and stop B, A. The registry is not
    // emptied, so a later InitEngineLibrary runs the same parts again.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        if (it->second != nullptr) it->second();
}

// False until InitEngineLibrary has run.
bool Windows95Flag() {
    return windows95;
}

uint32_t EngineRandom(uint32_t range) {
    // Without this test, range - 1 would wrap to 4294967295 and the result could be any 32-bit
    // number.
    if (range == 0) return 0;
    std::lock_guard<std::mutex> guard(unitLock);
    return std::uniform_int_distribution<uint32_t>(0, range - 1)(randomGenerator);
}

const platform::TStringList& LanguageList() {
    QuarneenInitialization();
    return *languageList;
}

bool LanguageNameExists(const std::string& name) {
    return LanguageList().IndexOf(name) >= 0;
}

// An unknown name gives 0, which is also the id of "ANSI Standard"; LanguageNameExists tells the
// two apart.
uint16_t LanguageIdByName(const std::string& name) {
    const int index = LanguageList().IndexOf(name);
    return index >= 0 ? static_cast<uint16_t>(LanguageList().Objects(index)) : 0;
}

// The result is a list position, the form GetSortOrderNames expects.
int LanguageIndexOfId(uint16_t id) {
    return LanguageList().IndexOfObject(id);
}

// Replaces whatever the list held. A name's position is its sort-order id, 0 for the default and 1
// for the phone book, so the order of the Add calls must stay.
void GetSortOrderNames(int languageIndex, platform::TStringList& list) {
    list.Clear();
    list.Add("Default Order");
    if (languageIndex >= FirstGermanIndex && languageIndex <= LastGermanIndex)
        list.Add("German Phone Book Order");
}

bool SortOrderNameExists(uint16_t languageId, const std::string& name) {
    platform::TStringList names;
    // For example, id 0x0407 has position 48 and gets two names, while 0x0409 has position 28 and
    // gets only the default.
    GetSortOrderNames(LanguageIndexOfId(languageId), names);
    return names.IndexOf(name) >= 0;
}

// An unknown name gives 0, the same as "Default Order"; ask SortOrderNameExists first where the
// difference matters.
uint16_t SortOrderIdByName(uint16_t languageId, const std::string& name) {
    platform::TStringList names;
    GetSortOrderNames(LanguageIndexOfId(languageId), names);
    const int index = names.IndexOf(name);
    return index >= 0 ? static_cast<uint16_t>(index) : 0;
}

}  // namespace quarne
