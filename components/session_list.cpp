// The process-wide session list and its start-up session "Default".
#include <algorithm>
#include <memory>

#include "components/engine_error.h"
#include "components/quarne_session.h"
#include "components/register_components.h"
#include "engine/storage/text_utils.h"
#include "platform/data/database_error.h"

namespace quarne {

namespace {

// The function-local static is made on first use, so the lock is ready even when Sessions() is
// called during static initialisation.
std::mutex& UnitLock() {
    static std::mutex lock;
    return lock;
}

// Sessions() sets both pointers and FreeSessionList() clears them under the unit lock; the Current
// functions read them without it.
TQUARNESessionList* sessionList = nullptr;
TQUARNESession* defaultSession = nullptr;

}  // namespace

TQUARNESessionList::TQUARNESessionList() {
    InstallEngineErrorHook();
    RegisterComponents();
}

TQUARNESessionList::~TQUARNESessionList() {
    FreeAllSessions();
}

void TQUARNESessionList::AddSession(TQUARNESession* session) {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    // Whichever session enters an empty list becomes the default one; in a new list that is the
    // start-up session.
    if (FSessions.empty()) session->FDefault = true;
    FSessions.push_back(session);
}

void TQUARNESessionList::RemoveSession(TQUARNESession* session) {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    FSessions.erase(std::remove(FSessions.begin(), FSessions.end(), session), FSessions.end());
}

// The loop removes nothing itself: it relies on a session's destructor calling RemoveSession, and
// the recursive lock lets that nested call in. Sessions go last first, so the start-up session
// outlives those added after it.
void TQUARNESessionList::FreeAllSessions() {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    while (!FSessions.empty()) delete FSessions.back();
}

TQUARNESession* TQUARNESessionList::FindSession(const std::string& name) const {
    // The empty name means the default session, which is null until Sessions() has made it;
    // GetSession then raises the error.
    if (name.empty()) return defaultSession;
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    for (TQUARNESession* session : FSessions)
        if (SameText(session->SessionName(), name)) return session;
    return nullptr;
}

TQUARNESession* TQUARNESessionList::GetSession(const std::string& name) const {
    TQUARNESession* session = FindSession(name);
    if (session == nullptr) platform::DatabaseErrorFmt(SInvalidSessionName, {name});
    return session;
}

int TQUARNESessionList::Count() const {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    return static_cast<int>(FSessions.size());
}

TQUARNESession* TQUARNESessionList::Session(int index) const {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    // An index out of range throws std::out_of_range.
    return FSessions.at(static_cast<size_t>(index));
}

bool TQUARNESessionList::AnyActive() const {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    return std::any_of(FSessions.begin(), FSessions.end(),
                       [](const TQUARNESession* session) { return session->Active(); });
}

// Hands out the lowest free number: flags {true, false, true} give 1, and with none free the
// vector grows by one.
int TQUARNESessionList::TakeAutoNumber() {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    const auto free = std::find(FAutoNumbers.begin(), FAutoNumbers.end(), false);
    // Taken before push_back, which invalidates the iterator.
    const int number = static_cast<int>(free - FAutoNumbers.begin());
    if (free == FAutoNumbers.end())
        FAutoNumbers.push_back(true);
    else
        *free = true;
    return number;
}

void TQUARNESessionList::ReleaseAutoNumber(int number) {
    std::lock_guard<std::recursive_mutex> guard(FListLock);
    if (number >= 0 && static_cast<size_t>(number) < FAutoNumbers.size())
        FAutoNumbers[static_cast<size_t>(number)] = false;
}

TQUARNESessionList& Sessions() {
    std::lock_guard<std::mutex> guard(UnitLock());
    if (sessionList == nullptr) {
        auto list = std::make_unique<TQUARNESessionList>();
        // Published before the session is constructed: the session code reaches the list through
        // CurrentSessionList, which would otherwise call Sessions() and wait for the unit lock
        // this thread already holds.
        sessionList = list.get();
        try {
            defaultSession = new TQUARNESession(nullptr);
            defaultSession->SetSessionName("Default");
        } catch (...) {
            // Lets a later call build the list again; the unique_ptr destroys this one as the
            // exception leaves.
            sessionList = nullptr;
            throw;
        }
        list.release();
    }
    return *sessionList;
}

TQUARNESession* DefaultSession() {
    // Called for its effect of making the list and the default session on first use.
    Sessions();
    return defaultSession;
}

void FreeSessionList() {
    std::lock_guard<std::mutex> guard(UnitLock());
    if (sessionList == nullptr) return;
    // The pointer is cleared only after the delete, so sessions being destroyed still find their
    // list without going through Sessions().
    delete sessionList;
    sessionList = nullptr;
    defaultSession = nullptr;
}

// The session list for the session code: made on demand without taking the unit lock again
// (a session is only ever constructed through Sessions() or by a program after it).
TQUARNESessionList& CurrentSessionList() {
    return sessionList != nullptr ? *sessionList : Sessions();
}

// Makes nothing, unlike DefaultSession: the result is null before Sessions() has run and after
// FreeSessionList().
TQUARNESession* CurrentDefaultSession() {
    return defaultSession;
}

}  // namespace quarne
