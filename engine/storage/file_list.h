// The process-wide file registry: every shared file object (abstract_file.h) registered by
// kind (in memory or on disk) and name. It creates, opens, releases, renames, deletes,
// tests and copies files, and hands out unique temporary names.
//
// Names match when they are of the same kind and equal after trimming blanks, ignoring
// ASCII case. Results are a handle id (above 0) or 0 for success, else minus an engine code
// (-11013 for a file another handle holds, -11010 for an unknown one); nothing raises
// except running out of memory or of temporary names. Every operation holds the registry's
// re-entrant lock, which may be held while a file object's lock is taken, never the other way
// round.
//
// Disk files leave the registry with their last handle. In-memory files stay registered,
// contents and all, until they are deleted or the registry is freed, except temporary ones,
// which go with their last handle.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/abstract_file.h"
#include "engine/storage/critical_section.h"

namespace quarne {

// Called during a copy with the caller's context and the percentage done.
using TCopyProgressEvent = void (*)(void* context, int32_t percent);

class TFileList {
public:
    TFileList() = default;
    // Frees every registered object (closing disk files).
    ~TFileList() = default;
    TFileList(const TFileList&) = delete;
    TFileList& operator=(const TFileList&) = delete;

    // Creates (or empties) the file, held exclusively; the handle id and the file object.
    int32_t CreateNew(const std::string& name, bool inMemory, bool temporary, TAbstractFile*& file);
    // Opens an existing file; the handle id, the file object and its read-only flags.
    int32_t OpenExisting(const std::string& name, bool inMemory, bool exclusive, bool temporary,
                         TAbstractFile*& file, bool& readOnly, bool& readOnlyAttribute);
    // Closes one handle of that very object (-11010 when it is not registered or not open).
    int32_t Release(TAbstractFile* file, bool inMemory, int32_t id);
    // Never replaces an existing file.
    int32_t Rename(const std::string& name, bool inMemory, const std::string& newName);
    int32_t Delete(const std::string& name, bool inMemory);
    // Deletes every in-memory file whose name starts with prefix (ignoring ASCII case) and
    // that no handle holds; the number deleted.
    int32_t DeleteInMemoryUnder(const std::string& prefix);
    bool Exists(const std::string& name, bool inMemory);

    // Copies the open file (through its handle id) to a new file of the same kind, or a
    // named file of the same kind into the open file (which is not cut: bytes past the
    // copied length stay). Moves 64 KB at a time, each chunk optionally compressed as a
    // zlib stream of its own; reports progress whenever it has grown by at least step
    // percent. A read or write failure gives -9217 or -9218, a compression failure -15001,
    // running out of memory -11016; a copy made by CopyTo is then removed.
    int32_t CopyTo(TAbstractFile* file, int32_t id, const std::string& destName, bool compress,
                   int16_t progressStep, TCopyProgressEvent progress, void* context);
    int32_t CopyFrom(TAbstractFile* file, int32_t id, const std::string& sourceName, bool compress,
                     int16_t progressStep, TCopyProgressEvent progress, void* context);

    // A name no file of the kind has yet: directory (with a trailing '/' added), the first
    // five digits of the thread id, a counter from 0 and suffix. The name is taken at once,
    // so no other thread or program can get it: a disk file is created (mode 0600, empty;
    // a following create reuses it), an in-memory name is registered as an empty file.
    std::string MakeUniqueTempName(const std::string& directory, const std::string& suffix,
                                   bool inMemory);

    // Number of registered objects.
    size_t Count();

private:
    int32_t IndexOf(const std::string& name, bool inMemory) const;
    int32_t IndexOf(const TAbstractFile* file) const;
    void Remove(int32_t index);
    int32_t CopyData(TAbstractFile* from, int32_t fromId, TAbstractFile* to, int32_t toId,
                     bool compress, int16_t progressStep, TCopyProgressEvent progress,
                     void* context);

    TCriticalSection Lock;
    std::vector<std::unique_ptr<TAbstractFile>> Files;
};

// The one registry; engine start creates it and engine stop frees it.
extern TFileList* FileList;
// Creates FileList unless it exists.
void CreateFileList();
// Frees FileList and every file object in it.
void FreeFileList();
// FileList; raises 10758 (engine not initialized) when there is none.
TFileList& GetFileList();

// TFileList::Exists on FileList.
bool EngineFileExists(const std::string& name, bool inMemory);
// TFileList::MakeUniqueTempName on FileList.
std::string MakeUniqueTempName(const std::string& directory, const std::string& suffix,
                               bool inMemory);

}  // namespace quarne
