/*
 * Keeps the file objects in one vector that owns them and finds them by a linear search on kind
 * and name. Public calls take the lock, look the name up, then let the object found or a newly
 * made one do the work on the file. A count of open handles on each object decides whether it can
 * be reused, refused or removed. The private helpers take no lock and rely on their caller holding
 * it; since it is re-entrant, the copies call CreateNew, OpenExisting, Delete and Release while
 * they hold it.
 */
#include "engine/storage/file_list.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>
#include <unordered_set>

#include "engine/storage/compression.h"
#include "engine/storage/critical_section.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/os_errors.h"
#include "engine/storage/os_files.h"
#include "engine/storage/physical_file.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/text_blanks.h"
#include "platform/classes/text_case.h"

namespace quarne {

TFileList* FileList = nullptr;

namespace {

// Also the end test of a copy: a read that returns fewer bytes than this is taken as the last one.
constexpr int64_t CopyChunkSize = 65536;

// Handle ids and success are zero or above, so a failure is told by its sign alone: code 11010
// becomes -11010.
int32_t Minus(uint16_t code) {
    return -static_cast<int32_t>(code);
}

std::unique_ptr<TAbstractFile> NewFile(const std::string& name, bool inMemory) {
    if (inMemory) return std::make_unique<TMemoryFile>(name);
    return std::make_unique<TPhysicalFile>(name);
}

// Gives a handle back to the registry on every way out of a copy.
class TReleaseGuard {
public:
    TReleaseGuard(TFileList& list, TAbstractFile* file, int32_t id)
        : List(list), File(file), Id(id) {}
    // The kind is read from the file before Release runs, since Release may destroy the object.
    // Its result is dropped, because a destructor has nobody to hand it to.
    ~TReleaseGuard() { List.Release(File, File->IsInMemory(), Id); }
    TReleaseGuard(const TReleaseGuard&) = delete;
    TReleaseGuard& operator=(const TReleaseGuard&) = delete;

private:
    TFileList& List;
    TAbstractFile* File;
    int32_t Id;
};

}  // namespace

// Gives -1 when no entry matches. The kind is part of the key, so a memory file and a disk file of
// the same name are two entries.
int32_t TFileList::IndexOf(const std::string& name, bool inMemory) const {
    // Trimmed where they lie: this runs for every open and every temporary name tried.
    const std::string_view key = platform::TrimBlankOrControl(name);
    for (size_t i = 0; i < Files.size(); ++i) {
        const TAbstractFile& file = *Files[i];
        if (file.IsInMemory() == inMemory &&
            SameText(platform::TrimBlankOrControl(file.FileName), key))
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Compares addresses and reads nothing through the pointer, so a caller can ask about an object
// that may be gone and look inside it only after a match.
int32_t TFileList::IndexOf(const TAbstractFile* file) const {
    for (size_t i = 0; i < Files.size(); ++i)
        if (Files[i].get() == file) return static_cast<int32_t>(i);
    return -1;
}

// Erasing the entry destroys the file object and moves every later entry down by one, so indexes
// and references taken before the call no longer hold.
void TFileList::Remove(int32_t index) {
    Files.erase(Files.begin() + index);
}

size_t TFileList::Count() {
    TCriticalSectionGuard guard(Lock);
    return Files.size();
}

int32_t TFileList::CreateNew(const std::string& name, bool inMemory, bool temporary,
                             TAbstractFile*& file) {
    TCriticalSectionGuard guard(Lock);
    file = nullptr;
    int32_t index = IndexOf(name, inMemory);
    if (index >= 0) {
        // A registered file without handles, such as a memory file left from an earlier use, is
        // taken over and created anew; one with a handle is refused.
        if (Files[index]->OpenCount > 0) return Minus(QUARNE_OSEACCES);
    } else {
        Files.push_back(NewFile(name, inMemory));
        index = static_cast<int32_t>(Files.size()) - 1;
    }
    TAbstractFile* found = Files[index].get();
    found->Exclusive = true;
    found->Temporary = temporary;
    const int32_t id = found->CreateHandle();
    if (id < 0) {
        // A disk file that did not open has nothing to keep in the registry.
        if (!inMemory && found->OpenCount == 0) Remove(index);
        return id;
    }
    file = found;
    return id;
}

// The first handle settles whether the file is exclusive and temporary; later ones join it without
// changing either. The read-only flags are filled in only on success.
int32_t TFileList::OpenExisting(const std::string& name, bool inMemory, bool exclusive,
                                bool temporary, TAbstractFile*& file, bool& readOnly,
                                bool& readOnlyAttribute) {
    TCriticalSectionGuard guard(Lock);
    file = nullptr;
    int32_t index = IndexOf(name, inMemory);
    if (index >= 0) {
        TAbstractFile& found = *Files[index];
        if (found.OpenCount > 0) {
            // Sharing needs both sides: a shared open of an exclusive file is refused, and so is
            // an exclusive open of a file already shared.
            if (found.Exclusive || exclusive) return Minus(QUARNE_OSEACCES);
        } else {
            found.Exclusive = exclusive;
            found.Temporary = temporary;
        }
    } else {
        // A memory file exists nowhere but in this list, so an unknown name is a missing file; a
        // disk file may still exist and is tried.
        if (inMemory) return Minus(QUARNE_OSENOENT);
        Files.push_back(NewFile(name, false));
        index = static_cast<int32_t>(Files.size()) - 1;
        Files[index]->Exclusive = exclusive;
        Files[index]->Temporary = temporary;
    }
    TAbstractFile* found = Files[index].get();
    const int32_t id = found->OpenHandle();
    if (id < 0) {
        // Same clean-up as in CreateNew: a failed first open of a disk file leaves no entry, while
        // a memory file keeps its contents and its place.
        if (!inMemory && found->OpenCount == 0) Remove(index);
        return id;
    }
    file = found;
    readOnly = found->ReadOnly;
    readOnlyAttribute = found->ReadOnlyAttribute;
    return id;
}

// The kind passed in is ignored in favour of the object's own. The search comes before the first
// look at OpenCount, so an unregistered pointer is answered without being read.
int32_t TFileList::Release(TAbstractFile* file, bool /*inMemory*/, int32_t id) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = IndexOf(file);
    if (index < 0 || file->OpenCount == 0) return Minus(QUARNE_OSENOENT);
    file->CloseHandle(id);
    if (file->OpenCount > 0) return 0;
    if (file->IsInMemory()) {
        if (file->Temporary) {
            // Delete comes before Remove, which frees the object.
            file->Delete();
            Remove(index);
        }
    } else {
        Remove(index);
    }
    return 0;
}

int32_t TFileList::Rename(const std::string& name, bool inMemory, const std::string& newName) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = IndexOf(name, inMemory);
    if (index >= 0) {
        TAbstractFile& found = *Files[index];
        if (found.OpenCount > 0) return Minus(QUARNE_OSEACCES);
        // An in-memory name is taken as surely as a disk one (a change of case is not).
        const int32_t target = IndexOf(newName, inMemory);
        if (inMemory && target >= 0 && target != index) {
            SetLastOSError(EEXIST);
            return Minus(MapOSErrorCode(EEXIST));
        }
        return found.Rename(newName);
    }
    if (inMemory) return Minus(QUARNE_OSENOENT);
    // A disk file that no handle holds has no entry, so a passing object that is never registered
    // does the renaming and goes at the return.
    TPhysicalFile transient(name);
    return transient.Rename(newName);
}

int32_t TFileList::Delete(const std::string& name, bool inMemory) {
    TCriticalSectionGuard guard(Lock);
    const int32_t index = IndexOf(name, inMemory);
    if (index >= 0) {
        TAbstractFile& found = *Files[index];
        if (found.OpenCount > 0) return Minus(QUARNE_OSEACCES);
        const int32_t result = found.Delete();
        // A file that could not be deleted stays registered, so its entry and contents are still
        // found.
        if (result < 0) return result;
        Remove(index);
        return 0;
    }
    if (inMemory) return Minus(QUARNE_OSENOENT);
    TPhysicalFile transient(name);
    return transient.Delete();
}

int32_t TFileList::DeleteInMemoryUnder(const std::string& prefix) {
    TCriticalSectionGuard guard(Lock);
    int32_t deleted = 0;
    // Runs from the end because Remove moves later entries down: taking out entry 3 leaves 2, 1
    // and 0 where they were. An empty prefix matches every name.
    for (int32_t index = static_cast<int32_t>(Files.size()); index-- > 0;) {
        TAbstractFile& file = *Files[static_cast<size_t>(index)];
        if (!file.IsInMemory() || file.OpenCount > 0 || file.FileName.size() < prefix.size() ||
            !SameText(file.FileName.substr(0, prefix.size()), prefix))
            continue;
        if (file.Delete() < 0) continue;
        Remove(index);
        ++deleted;
    }
    return deleted;
}

bool TFileList::Exists(const std::string& name, bool inMemory) {
    TCriticalSectionGuard guard(Lock);
    if (IndexOf(name, inMemory) >= 0) return true;
    if (inMemory) return false;
    return OSFileExists(name);
}

// Works on two open handles from their starts and leaves both positions at the end of what was
// moved. The progress callback runs with the registry lock held: it may call the registry from the
// same thread, but other threads wait until the copy ends.
int32_t TFileList::CopyData(TAbstractFile* from, int32_t fromId, TAbstractFile* to, int32_t toId,
                            bool compress, int16_t progressStep, TCopyProgressEvent progress,
                            void* context) {
    // Compression and in-memory growth raise; the copy answers with their code instead, so
    // that the caller can clean up and the handle raises with its file name.
    try {
        std::vector<uint8_t> buffer(static_cast<size_t>(CopyChunkSize));
        const int64_t total = from->Seek(fromId, 2, 0);
        from->Seek(fromId, 0, 0);
        to->Seek(toId, 0, 0);
        int64_t done = 0;
        int16_t last = 0;
        for (;;) {
            const int64_t n = from->Read(fromId, buffer.data(), CopyChunkSize);
            if (n < 0) return Minus(QUARNE_READERR);
            if (n > 0) {
                if (compress) {
                    const std::vector<uint8_t> packed =
                        CompressBlock(buffer.data(), static_cast<size_t>(n));
                    const auto size = static_cast<int64_t>(packed.size());
                    if (to->Write(toId, packed.data(), size) != size) return Minus(QUARNE_WRITEERR);
                } else if (to->Write(toId, buffer.data(), n) != n) {
                    return Minus(QUARNE_WRITEERR);
                }
                if (progress != nullptr) {
                    done += n;
                    // For 200000 bytes and a step of 25 the chunks give 32, 65, 98 and 100. The
                    // first three are reported (32 >= 25, 65 >= 57, 98 >= 90); the last is not, as
                    // 100 is below 123.
                    const int64_t whole = total > 0 ? done * 100 / total : 100;
                    const auto percent = static_cast<int16_t>(whole);
                    if (percent >= last + progressStep) {
                        progress(context, percent);
                        last = percent;
                    }
                }
            }
            // A length that is an exact multiple of the chunk takes one more read, which returns 0
            // and ends the loop.
            if (n < CopyChunkSize) break;
        }
    } catch (const EEngineError& e) {
        return Minus(e.ErrorCode);
    } catch (const std::bad_alloc&) {
        return Minus(QUARNE_OSENOMEM);
    }
    return 0;
}

int32_t TFileList::CopyTo(TAbstractFile* file, int32_t id, const std::string& destName,
                          bool compress, int16_t progressStep, TCopyProgressEvent progress,
                          void* context) {
    TCriticalSectionGuard guard(Lock);
    if (file == nullptr || IndexOf(file) < 0) return Minus(QUARNE_OSENOENT);
    const bool inMemory = file->IsInMemory();
    TAbstractFile* dest = nullptr;
    // Naming the open file itself as the destination is refused here with -11013, since that entry
    // has a handle; its contents are not emptied.
    const int32_t destId = CreateNew(destName, inMemory, false, dest);
    if (destId < 0) return destId;
    int32_t result;
    {
        // The block ends the new file's handle before the Delete below, which refuses a file that
        // is still open.
        TReleaseGuard release(*this, dest, destId);
        result = CopyData(file, id, dest, destId, compress, progressStep, progress, context);
    }
    // No truncated copy is left behind.
    if (result < 0) Delete(destName, inMemory);
    return result;
}

int32_t TFileList::CopyFrom(TAbstractFile* file, int32_t id, const std::string& sourceName,
                            bool compress, int16_t progressStep, TCopyProgressEvent progress,
                            void* context) {
    TCriticalSectionGuard guard(Lock);
    if (file == nullptr || IndexOf(file) < 0) return Minus(QUARNE_OSENOENT);
    const bool inMemory = file->IsInMemory();
    TAbstractFile* source = nullptr;
    bool readOnly = false, readOnlyAttribute = false;
    const int32_t sourceId =
        OpenExisting(sourceName, inMemory, true, false, source, readOnly, readOnlyAttribute);
    if (sourceId < 0) return sourceId;
    TReleaseGuard release(*this, source, sourceId);
    return CopyData(source, sourceId, file, id, compress, progressStep, progress, context);
}

std::string TFileList::MakeUniqueTempName(const std::string& directory, const std::string& suffix,
                                          bool inMemory) {
    TCriticalSectionGuard guard(Lock);
    std::string dir = TrimBlanks(directory);
    if (!dir.empty() && dir.back() != '/') dir += '/';
    // Threads whose ids share their first five digits get the same prefix, and the counter keeps
    // them apart. Thread 1234567 with suffix ".IDX" starts at "123450.IDX", then "123451.IDX".
    const std::string prefix = std::to_string(std::abs(static_cast<long>(gettid()))).substr(0, 5);
    // The names the list holds, of the kind asked for, looked up once: a sort makes a run
    // file after another, each trying the numbers taken before it again.
    const auto key = [](std::string_view name) {
        return platform::AsciiUpperText(std::string(platform::TrimBlankOrControl(name)));
    };
    std::unordered_set<std::string> listed;
    for (const auto& file : Files)
        if (file->IsInMemory() == inMemory) listed.insert(key(file->FileName));
    const auto inList = [&](const std::string& candidate) { return listed.count(key(candidate)) != 0; };
    for (uint32_t n = 0; n <= 0xFFFF; ++n) {
        std::string candidate = dir + prefix + std::to_string(n) + suffix;
        if (inMemory) {
            if (inList(candidate)) continue;
            Files.push_back(std::make_unique<TMemoryFile>(candidate));
            return candidate;
        }
        // The extension is changed before the tests, so that the name tested and reserved is the
        // very one returned.
        candidate = OSUpperCaseExtension(candidate);
        if (inList(candidate) || OSFileExists(candidate)) continue;
        // The existence test above just skips names early; this reservation decides, and losing it
        // to another program (EEXIST) moves on to the next number.
        if (OSReserveFile(candidate)) return candidate;
        // Cannot be taken for another reason (no such directory, no rights): the create
        // that follows reports it with its file name.
        if (LastOSError() != EEXIST) return candidate;
    }
    SetLastOSError(EEXIST);
    RaiseErrorWithContext(MapOSErrorCode(EEXIST), {}, {}, {}, directory);
}

void CreateFileList() {
    if (FileList == nullptr) FileList = new TFileList();
}

// Every file object pointer obtained from the registry is dangling after this, so handles must be
// closed first. The null makes GetFileList raise until the registry is created again.
void FreeFileList() {
    delete FileList;
    FileList = nullptr;
}

TFileList& GetFileList() {
    if (FileList == nullptr) RaiseErrorWithContext(QUARNE_NOTINITIALIZED);
    return *FileList;
}

bool EngineFileExists(const std::string& name, bool inMemory) {
    return GetFileList().Exists(name, inMemory);
}

std::string MakeUniqueTempName(const std::string& directory, const std::string& suffix,
                               bool inMemory) {
    return GetFileList().MakeUniqueTempName(directory, suffix, inMemory);
}

}  // namespace quarne
