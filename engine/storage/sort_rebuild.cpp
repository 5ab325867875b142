#include "engine/storage/sort_rebuild.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/storage/byte_order.h"
#include "engine/storage/byte_runs.h"
#include "engine/storage/cipher.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/file_list.h"
#include "engine/storage/key_encoding.h"
#include "engine/storage/os_locale.h"

namespace quarne {

namespace {

constexpr int64_t RunBytes = 1 << 20;
// What the heads of all runs may take together while they are merged.
constexpr int64_t MergeReadBytes = 4 << 20;
constexpr int IdKeySize = 4;

}  // namespace

// TSortKeys.

TSortKeys::TSortKeys(const std::vector<TFieldDescriptor>& fields, bool caseInsensitive,
                     int16_t languageId, int16_t sortId, uint16_t recordSize,
                     const std::function<void(uint16_t code)>& raise)
    : CaseInsensitive(caseInsensitive),
      Language(static_cast<uint16_t>(languageId)),
      Sort(static_cast<uint16_t>(sortId)) {
    if (fields.size() > static_cast<size_t>(MaxFieldCount)) raise(QUARNE_INTERNALLIMIT);
    int64_t offset = 0;
    Fields.reserve(fields.size());
    for (const TFieldDescriptor& field : fields) {
        // A field outside the record would key bytes of the next record, or past the image.
        const bool inRecord =
            field.IsAutoInc() || (field.Offset >= RecordImage::Data &&
                                  field.Offset + 1 + field.PhysicalSize <= recordSize);
        if (!IsKnownFieldType(field.FieldType) || !inRecord ||
            field.PhysicalSize > FieldValueBufferSize)
            raise(QUARNE_INVALIDFLDTYPE);
        TSortField sortField;
        sortField.Descriptor = field;
        sortField.KeyOffset = static_cast<uint16_t>(std::min<int64_t>(offset, UINT16_MAX));
        sortField.KeySize =
            static_cast<uint16_t>(FieldKeySize(field.FieldType, field.PhysicalSize));
        offset += sortField.KeySize + 1;
        Fields.push_back(sortField);
    }
    if (offset + IdKeySize > UINT16_MAX) raise(QUARNE_INTERNALLIMIT);
    KeySize = static_cast<uint16_t>(offset + IdKeySize);
}

void TSortKeys::BuildSortKey(const uint8_t* image, uint8_t* key) const {
    uint8_t value[FieldValueBufferSize];
    for (const TSortField& field : Fields) {
        const TFieldDescriptor& d = field.Descriptor;
        std::memset(value, 0, sizeof value);
        bool present = true;
        if (d.IsAutoInc()) {
            // It has no flag byte of its own: it is the record id.
            std::memcpy(value, image + RecordImage::Id, 4);
        } else {
            present = image[d.Offset] != 0;
            // NULLs key alike whatever their data bytes hold, so they group and de-duplicate
            // together.
            if (present) std::memcpy(value, image + d.Offset + 1, d.PhysicalSize);
        }
        uint8_t* out = key + field.KeyOffset;
        out[0] = present ? 1 : 0;
        FieldValueToKey(d.FieldType, d.PhysicalSize, value, out, CaseInsensitive, d.Descending != 0,
                        Language, Sort);
    }
    EncodeIntegerKey(LoadI32LE(image + RecordImage::Id), key + KeySize - IdKeySize);
}

int TSortKeys::CompareField(const TSortField& field, const uint8_t* a, const uint8_t* b) const {
    const bool descending = field.Descriptor.Descending != 0;
    const uint8_t* x = a + field.KeyOffset;
    const uint8_t* y = b + field.KeyOffset;
    if (field.Descriptor.FieldType != FieldType::String)
        return CompareBytes(x, y, static_cast<uint16_t>(field.KeySize + 1), descending);
    int result = CompareBytes(x, y, 1, descending);
    if (result != 0) return result;
    result = LocaleCompareStr(Language, Sort, reinterpret_cast<const char*>(x + 1), false,
                              field.KeySize, reinterpret_cast<const char*>(y + 1));
    return descending ? -result : result;
}

int TSortKeys::CompareSortKey(const uint8_t* a, const uint8_t* b, bool whole) const {
    const uint16_t fieldsEnd = static_cast<uint16_t>(KeySize - IdKeySize);
    // Descending fields are complemented already: the bytes give the order, and the record
    // id follows them.
    if (Language == 0) return CompareShortRun(a, b, whole ? KeySize : fieldsEnd);
    int result = 0;
    for (const TSortField& field : Fields)
        if ((result = CompareField(field, a, b)) != 0) break;
    if (result != 0 || !whole) return result;
    return CompareShortRun(a + fieldsEnd, b + fieldsEnd, IdKeySize);
}

int CompareSortKeys(const TSortKeys& keys, TRecord* a, TRecord* b) {
    return keys.CompareSortKey(a->GetSortKey(), b->GetSortKey(), true);
}

namespace {

// A run or output file of one rebuild: created exclusively under a unique ".TMP" name in
// the session's private directory (in memory for an in-memory table) and gone again with
// this object, on every path.
class TTempFile {
public:
    TTempFile(const std::string& directory, bool inMemory) {
        Handler.FileName = MakeUniqueTempName(directory, ".TMP", inMemory);
        Handler.InMemory = inMemory;
        Handler.Temporary = true;
        Handler.Exclusive = true;
        try {
            Handler.CreateFile();
        } catch (...) {
            Remove();
            throw;
        }
    }
    ~TTempFile() { Remove(); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    void WriteAt(int64_t offset, const uint8_t* buffer, int64_t count) {
        // The room first: a full disk fails here, before anything is written.
        Handler.Reserve(offset + count);
        TFileAccessGuard guard(Handler);
        Handler.Seek(0, offset);
        Handler.Write(buffer, count);
    }
    void ReadAt(int64_t offset, uint8_t* buffer, int64_t count) {
        TFileAccessGuard guard(Handler);
        Handler.Seek(0, offset);
        Handler.Read(buffer, count, false);
    }

private:
    void Remove() noexcept {
        const std::string name = Handler.FileName;
        try {
            Handler.Close();
            // A temporary file goes with its last handle; this is for a leftover name.
            if (EngineFileExists(name, Handler.InMemory)) Handler.Delete();
        } catch (...) {
            // Cleaning up never hides the error that brought us here.
        }
    }

    TFileHandler Handler;
};

// The output of the rebuild as it is produced: record images in clear in one buffer, the
// last one always kept there (the grouping still updates it, or drops it). With a spill file
// a full buffer goes out to that file scrambled as stored, all but its last record; without
// one the buffer grows to hold every record.
class TSortOutput {
public:
    TSortOutput(uint16_t recordSize, int64_t capacity, TTempFile* spill, bool encrypted)
        : Size(recordSize), Spill(spill), Encrypted(encrypted) {
        if (Spill != nullptr) {
            Capacity = std::max<int64_t>(capacity, 2);
            Buffer.resize(static_cast<size_t>(Capacity * Size));
        }
    }

    int32_t GetCount() const { return Count; }
    // A copy of the image at the end of the output.
    void Append(const uint8_t* image) {
        if (Spill != nullptr && Buffered == Capacity) SpillAllButLast();
        if (Spill == nullptr && static_cast<size_t>((Buffered + 1) * Size) > Buffer.size())
            Buffer.resize(std::max<size_t>(Buffer.size() * 2, static_cast<size_t>(Size) * 64));
        std::memcpy(At(Buffered), image, Size);
        ++Buffered;
        ++Count;
    }
    // REQUIRES: a record (Last) or two (BeforeLast) since the last spill.
    uint8_t* Last() { return At(Buffered - 1); }
    uint8_t* BeforeLast() { return At(Buffered - 2); }
    void DropLast() {
        --Buffered;
        --Count;
    }
    void DropBeforeLast() {
        std::memmove(At(Buffered - 2), At(Buffered - 1), Size);
        DropLast();
    }
    // Scrambles what is left as stored; with a spill file it goes out there.
    void Finish() {
        StoreForm(0, Buffered);
        if (Spill != nullptr && Buffered > 0) {
            Spill->WriteAt(Spilled * Size, At(0), Buffered * Size);
            Spilled += Buffered;
            Buffered = 0;
        }
    }
    // Without a spill file, after Finish: the stored form of every record.
    const uint8_t* Stored() const { return Buffer.data(); }

private:
    uint8_t* At(int64_t index) { return Buffer.data() + index * Size; }
    void StoreForm(int64_t first, int64_t count) {
        if (!Encrypted) return;
        for (int64_t i = first; i < first + count; ++i)
            ScrambleWithDataKey(At(i), Size);
    }
    void SpillAllButLast() {
        const int64_t n = Buffered - 1;
        StoreForm(0, n);
        Spill->WriteAt(Spilled * Size, At(0), n * Size);
        Spilled += n;
        std::memmove(At(0), At(n), Size);
        Buffered = 1;
    }

    int64_t Size;
    TTempFile* Spill;
    bool Encrypted;
    int64_t Capacity = 0;
    std::vector<uint8_t> Buffer;
    int64_t Buffered = 0;  // records in the buffer
    int64_t Spilled = 0;   // records in the spill file
    int32_t Count = 0;     // records output
};

// One sorted run during the merge: its file, the records not read yet and the head record,
// read through a buffer of a few records.
struct TRunReader {
    std::unique_ptr<TTempFile> File;
    int64_t Records = 0;
    int64_t Read = 0;
    std::vector<uint8_t> Chunk;
    int64_t ChunkRecords = 1;
    int64_t InChunk = 0;
    int64_t Next = 0;
    std::unique_ptr<TRecord> Head;
};

}  // namespace

// The state of one rebuild; it lives for the one call and frees everything it took.
class TSortRebuild {
public:
    TSortRebuild(TDataFile& file, const TSortRequest& request)
        : File(file),
          Request(request),
          Keys(request.SortFields, request.CaseInsensitive, file.GetLanguageId(), file.GetSortId(),
               file.GetRecordSize(), [&file](uint16_t code) { file.Table.RaiseError(code); }),
          Size(file.GetRecordSize()),
          Grouping(!request.Distinct && request.UseGroup),
          PreviousKey(Keys.GetKeySize()),
          Scratch(Size) {}

    TSortResult Run() {
        if (File.GetNextRecordNo() == File.GetCachedCount() + 1)
            SortInMemory();
        else
            SortByMerge();
        TSortResult result;
        result.Count = Output->GetCount();
        result.Cut = Cuts();
        return result;
    }

private:
    bool Cuts() const {
        return Request.Distinct || Grouping || Request.RowLimit >= 0 || Dropped > 0;
    }
    bool LimitReached(int32_t kept) const {
        return Request.RowLimit >= 0 && kept >= Request.RowLimit;
    }
    // Keys the record; false for a deleted slot, which takes no part: in DISTINCT or a group
    // it could stand for live records and hide them.
    bool Prepare(TRecord& record) {
        if (record.GetStatus() != RecordActive) {
            ++Dropped;
            return false;
        }
        record.SetSortKeySize(Keys.GetKeySize());
        Keys.BuildSortKey(record.GetImage(), record.GetSortKey());
        return true;
    }
    void SortRecords(std::vector<TRecord*>& records) const {
        // Stable: records of equal key and id keep their slot order, in memory and merged.
        if (!Keys.ComparesBytes()) {
            std::stable_sort(records.begin(), records.end(), [this](TRecord* a, TRecord* b) {
                return CompareSortKeys(Keys, a, b) < 0;
            });
            return;
        }
        // Byte order: the keys' first sixteen bytes side by side decide most comparisons
        // without a visit to the record (all of them for a key of at most sixteen bytes, the
        // record id included); the slot decides between equal keys, as the stable sort does.
        struct TEntry {
            uint64_t High;
            uint64_t Low;
            uint32_t Slot;
            TRecord* Record;
        };
        std::vector<TEntry> entries(records.size());
        const size_t prefixBytes = std::min<size_t>(16, Keys.GetKeySize());
        const bool prefixIsKey = Keys.GetKeySize() <= 16;
        for (size_t i = 0; i < records.size(); ++i) {
            uint8_t head[16] = {};
            std::memcpy(head, records[i]->GetSortKey(), prefixBytes);
            entries[i] = {LoadU64BE(head), LoadU64BE(head + 8), static_cast<uint32_t>(i), records[i]};
        }
        std::sort(entries.begin(), entries.end(), [&](const TEntry& a, const TEntry& b) {
            if (a.High != b.High) return a.High < b.High;
            if (a.Low != b.Low) return a.Low < b.Low;
            const int c = prefixIsKey ? 0 : CompareSortKeys(Keys, a.Record, b.Record);
            return c != 0 ? c < 0 : a.Slot < b.Slot;
        });
        for (size_t i = 0; i < records.size(); ++i) records[i] = entries[i].Record;
    }

    void SortInMemory();
    void SortByMerge();
    void WriteRuns(std::vector<TRunReader>& runs);
    void Merge(std::vector<TRunReader>& runs);
    bool Advance(TRunReader& run);
    void WriteBackAllDirty();
    void WriteBack(TTempFile* spill);

    bool Take(TRecord& record);
    bool TakeGrouped(TRecord& record);
    void Finish();
    void CallGroup(bool newGroup, uint8_t* a, uint8_t* b) {
        if (Request.Steps) Request.Steps->Group(newGroup, a, b);
    }
    // Finish and HAVING on a closed group's record; whether it stays.
    bool CloseGroup(uint8_t* image) {
        if (Request.UseFinish && Request.Steps) Request.Steps->Finish(image, image);
        if (Request.UseHaving && Request.Steps) return Request.Steps->Having(image, image);
        return true;
    }
    void StampLast() {
        uint8_t* image = Output->Last();
        StoreI32LE(image + RecordImage::Link, Output->GetCount());
        StoreI32LE(image + RecordImage::Id, Output->GetCount());
    }
    void Remember(const uint8_t* key) {
        std::memcpy(PreviousKey.data(), key, PreviousKey.size());
        HavePrevious = true;
    }

    TDataFile& File;
    const TSortRequest& Request;
    TSortKeys Keys;
    int64_t Size;
    bool Grouping;
    std::vector<uint8_t> PreviousKey;
    bool HavePrevious = false;
    bool GroupOpen = false;
    std::vector<uint8_t> Scratch;
    std::unique_ptr<TSortOutput> Output;
    int32_t Dropped = 0;
    bool WriteStarted = false;
};

// Producing the output.

bool TSortRebuild::Take(TRecord& record) {
    if (Grouping) return TakeGrouped(record);
    const uint8_t* key = record.GetSortKey();
    if (Request.Distinct && HavePrevious &&
        Keys.CompareSortKey(key, PreviousKey.data(), false) == 0)
        return true;
    if (LimitReached(Output->GetCount())) return false;
    Output->Append(record.GetImage());
    StampLast();
    Remember(key);
    return !LimitReached(Output->GetCount());
}

bool TSortRebuild::TakeGrouped(TRecord& record) {
    const uint8_t* key = record.GetSortKey();
    if (!HavePrevious) {
        if (LimitReached(0)) return false;
        Output->Append(record.GetImage());
        CallGroup(true, Output->Last(), Output->Last());
        StampLast();
        Remember(key);
        GroupOpen = true;
        return true;
    }
    if (Keys.CompareSortKey(key, PreviousKey.data(), false) == 0) {
        // The callee updates the group only; the record it reads is a copy.
        std::memcpy(Scratch.data(), record.GetImage(), Scratch.size());
        CallGroup(false, Scratch.data(), Output->Last());
        return true;
    }
    Output->Append(record.GetImage());
    CallGroup(true, Output->BeforeLast(), Output->Last());
    if (!CloseGroup(Output->BeforeLast())) Output->DropBeforeLast();
    // The limit counts closed groups, so every kept group is complete.
    if (LimitReached(Output->GetCount() - 1)) {
        Output->DropLast();
        GroupOpen = false;
        return false;
    }
    StampLast();
    Remember(key);
    return true;
}

void TSortRebuild::Finish() {
    if (GroupOpen && !CloseGroup(Output->Last())) Output->DropLast();
    GroupOpen = false;
    Output->Finish();
}

// Writing back.

void TSortRebuild::WriteBack(TTempFile* spill) {
    const int64_t length = static_cast<int64_t>(Output->GetCount()) * Size;
    const int64_t start = File.GetDataOffset();
    // The room first (records appended since the last write-back may not be on disk yet).
    File.Reserve(start + length);
    WriteStarted = true;
    if (spill == nullptr) {
        if (length > 0) File.WriteAt(start, Output->Stored(), length);
    } else {
        const int64_t chunk = std::max<int64_t>(Size, RunBytes / Size * Size);
        std::vector<uint8_t> buffer(
            static_cast<size_t>(std::min(chunk, std::max<int64_t>(length, 1))));
        for (int64_t done = 0; done < length;) {
            const int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), length - done);
            spill->ReadAt(done, buffer.data(), n);
            File.WriteAt(start + done, buffer.data(), n);
            done += n;
        }
    }
    // The records now have the ids 1 .. count: the counter never gives one of them again.
    if (File.GetLastAutoInc() < Output->GetCount()) File.SetLastAutoInc(Output->GetCount());
    if (Cuts()) {
        File.WriteAt(start + length, nullptr, 0);
        File.SetNextRecordNo(Output->GetCount() + 1);
        File.SetFreeHead(0);
        File.Header.Dirty = 1;
    }
    File.Table.MarkWritten();
}

// In memory.

void TSortRebuild::SortInMemory() {
    std::vector<TRecord*> records;
    records.reserve(static_cast<size_t>(File.GetCachedCount()));
    File.Cached.ForEach([&](TRecord* record) { records.push_back(record); });
    std::sort(records.begin(), records.end(), [](const TRecord* a, const TRecord* b) {
        return a->GetRecordNumber() < b->GetRecordNumber();
    });
    Output = std::make_unique<TSortOutput>(Size, 0, nullptr, File.IsEncrypted());
    try {
        std::erase_if(records, [this](TRecord* record) { return !Prepare(*record); });
        SortRecords(records);
        for (TRecord* record : records)
            if (!Take(*record)) break;
        Finish();
        WriteBack(nullptr);
    } catch (...) {
        // The cached images are untouched: as dirty records they put back on disk whatever
        // a failed write overwrote. Before any write the cache stays as it was.
        if (WriteStarted) File.Cached.ForEach([](TRecord* record) { record->SetDirty(true); });
        throw;
    }
    File.ClearCache();
}

// By external merge.

void TSortRebuild::WriteBackAllDirty() {
    File.WriteDirtyRecords();
    // A record in use is left by the write-back; clearing the cache would lose its change.
    std::vector<TRecord*> held;
    File.Cached.ForEach([&](TRecord* record) {
        if (record->IsDirty()) held.push_back(record);
    });
    std::vector<uint8_t> image(static_cast<size_t>(Size));
    for (TRecord* record : held) {
        record->StoreToBuffer(image.data());
        try {
            File.WriteAt(File.GetRecordOffset(record->GetRecordNumber()), image.data(), Size);
        } catch (...) {
            record->SetDirty(true);
            throw;
        }
    }
}

void TSortRebuild::WriteRuns(std::vector<TRunReader>& runs) {
    const int32_t slots = File.GetPhysicalRecordCount();
    const int64_t perRun = std::max<int64_t>(
        1, std::min<int64_t>(File.Table.GetSettings().MaxBufferedRecords, RunBytes / Size));
    std::vector<std::unique_ptr<TRecord>> objects;
    std::vector<TRecord*> records;
    std::vector<uint8_t> buffer(static_cast<size_t>(perRun * Size));
    for (int64_t first = 1; first <= slots; first += perRun) {
        const int64_t n = std::min<int64_t>(perRun, slots - first + 1);
        const int64_t length = n * Size;
        const int64_t offset = File.GetRecordOffset(static_cast<int32_t>(first));
        if (File.ReadAt(offset, buffer.data(), length, true) < length)
            File.Table.RaiseError(QUARNE_FILECORRUPT);
        records.clear();
        for (int64_t i = 0; i < n; ++i) {
            if (objects.size() <= records.size())
                objects.push_back(std::unique_ptr<TRecord>(TRecord::Make(File)));
            TRecord& record = *objects[records.size()];
            record.SetRecordNumber(static_cast<int32_t>(first + i));
            record.LoadFromBuffer(buffer.data() + i * Size);
            if (Prepare(record)) records.push_back(&record);
        }
        if (records.empty()) continue;
        SortRecords(records);
        for (size_t k = 0; k < records.size(); ++k)
            records[k]->StoreToBuffer(buffer.data() + static_cast<int64_t>(k) * Size);
        TRunReader run;
        run.File =
            std::make_unique<TTempFile>(File.Table.GetPrivateDirectory(), File.Table.IsInMemory());
        run.Records = static_cast<int64_t>(records.size());
        run.File->WriteAt(0, buffer.data(), run.Records * Size);
        runs.push_back(std::move(run));
    }
}

bool TSortRebuild::Advance(TRunReader& run) {
    if (run.Next == run.InChunk) {
        const int64_t n = std::min(run.ChunkRecords, run.Records - run.Read);
        if (n <= 0) return false;
        run.File->ReadAt(run.Read * Size, run.Chunk.data(), n * Size);
        run.Read += n;
        run.InChunk = n;
        run.Next = 0;
    }
    run.Head->LoadFromBuffer(run.Chunk.data() + run.Next * Size);
    ++run.Next;
    run.Head->SetSortKeySize(Keys.GetKeySize());
    Keys.BuildSortKey(run.Head->GetImage(), run.Head->GetSortKey());
    return true;
}

void TSortRebuild::Merge(std::vector<TRunReader>& runs) {
    const int64_t share = MergeReadBytes / std::max<int64_t>(1, static_cast<int64_t>(runs.size()));
    for (TRunReader& run : runs) {
        run.ChunkRecords = std::clamp<int64_t>(share / Size, 1, run.Records);
        run.Chunk.resize(static_cast<size_t>(run.ChunkRecords * Size));
        run.Head = std::unique_ptr<TRecord>(TRecord::Make(File));
    }
    // The heads play a tournament (a tree of losers): each inner node keeps the run that lost
    // the match below it and the winner goes on up, so that after the winner's run has
    // moved on only the matches on its path are played again, one comparison a level. The
    // lowest head wins; between equal keys the earlier run, whose slots come first; a run
    // that is done loses to every other.
    const size_t n = runs.size();
    if (n == 0) return;
    std::vector<bool> done(n);
    for (size_t i = 0; i < n; ++i) done[i] = !Advance(runs[i]);
    const auto beats = [&](size_t a, size_t b) -> bool {
        if (done[a] != done[b]) return done[b];
        if (done[a]) return a < b;
        const int c = CompareSortKeys(Keys, runs[a].Head.get(), runs[b].Head.get());
        return c != 0 ? c < 0 : a < b;
    };
    // Leaves n .. 2n - 1 stand for the runs, inner node p plays 2p against 2p + 1.
    std::vector<size_t> losers(n), winners(2 * n);
    for (size_t i = 0; i < n; ++i) winners[n + i] = i;
    for (size_t p = n - 1; p >= 1; --p) {
        const size_t a = winners[2 * p], b = winners[2 * p + 1];
        const bool first = beats(a, b);
        winners[p] = first ? a : b;
        losers[p] = first ? b : a;
    }
    size_t winner = n == 1 ? 0 : winners[1];
    while (!done[winner]) {
        if (!Take(*runs[winner].Head)) break;
        done[winner] = !Advance(runs[winner]);
        for (size_t p = (winner + n) / 2; p >= 1; p /= 2)
            if (beats(losers[p], winner)) std::swap(losers[p], winner);
    }
}

void TSortRebuild::SortByMerge() {
    WriteBackAllDirty();
    File.ClearCache();
    std::vector<TRunReader> runs;
    WriteRuns(runs);
    const int64_t perRun = std::max<int64_t>(
        2, std::min<int64_t>(File.Table.GetSettings().MaxBufferedRecords, RunBytes / Size));
    TTempFile spill(File.Table.GetPrivateDirectory(), File.Table.IsInMemory());
    Output = std::make_unique<TSortOutput>(Size, perRun, &spill, File.IsEncrypted());
    Merge(runs);
    Finish();
    // The runs' room is free again before the output goes back.
    runs.clear();
    WriteBack(&spill);
}

// TDataFile and TDataTable.

TSortResult TDataFile::RebuildSorted(const TSortRequest& request) {
    try {
        TSortRebuild rebuild(*this, request);
        return rebuild.Run();
    } catch (const std::bad_alloc&) {
        Table.RaiseError(QUARNE_OSENOMEM);
    }
}

TSortResult TDataTable::RebuildSorted(const TSortRequest& request) {
    const TSortResult result = DataFile.RebuildSorted(request);
    if (result.Cut) SetRecordCount(result.Count);
    // The records went to the file in place; with ForceBufferFlush they and the headers that
    // count them are on disk when the call returns, as after any other change.
    if (GetSettings().ForceBufferFlush) FlushBuffers(false, true, result.Cut, false, true);
    return result;
}

}  // namespace quarne
