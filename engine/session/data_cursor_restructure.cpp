// TDataCursor: restructuring a table to a new definition (TRestructure), and the undoing of a
// restructure's switch of files that a killed program left half done.
//
// A copy builds the new table in the session's private directory (or the in-memory database)
// while the old table stays untouched, then switches the files: the old ones go to their
// backup names, the new ones move in, and only then are the backups deleted (no-backup). A
// switch marker (".RSW", docs/formats.md) held exclusively from the start of the copy to the
// end of the switch names the new table and says which step is under way, so that the next
// open can delete an unfinished copy and put the old table back whatever step a program was
// killed at. A re-index works in place on copies of all three files, which a cancelled
// or failed re-index copies back.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/remote_cursor.h"
#include "engine/session/data_cursor_maintenance.h"
#include "engine/session/data_directory.h"
#include "engine/session/data_session.h"
#include "engine/session/text_words.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/data_table.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "engine/storage/file_handler.h"
#include "engine/storage/file_list.h"
#include "engine/storage/path_names.h"
#include "engine/storage/text_utils.h"
#include "platform/classes/date_time.h"

namespace quarne {

namespace {

constexpr const char* SwitchMarkerExtension = ".RSW";
// The stages a switch marker names: the new table is being built, the old files are moving
// to their backups, the new files are moving in, the switch is complete.
constexpr char SwitchCopying = 'N';
constexpr char SwitchMovingOut = 'A';
constexpr char SwitchMovingIn = 'B';
constexpr char SwitchDone = 'C';
constexpr const char* TableExtensions[] = {".DAT", ".IDX", ".BLB"};
constexpr const char* BackupExtensions[] = {".DBK", ".IBK", ".BBK"};

std::string WithExtension(const std::string& base, const char* extension) {
    return ForceFileExtension(base, ".DAT", extension);
}

void DeleteFileIfPresent(const std::string& name, bool inMemory) {
    if (!EngineFileExists(name, inMemory)) return;
    const int32_t result = GetFileList().Delete(name, inMemory);
    if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), name);
}

void RenameFile(const std::string& from, const std::string& to) {
    const int32_t result = GetFileList().Rename(from, false, to);
    if (result < 0) RaiseTableError(static_cast<uint16_t>(-result), from);
}

// The switch marker of one table, created and held exclusively while a switch runs: one
// stage byte, then the path of the new table's files without extension.
class TSwitchMarker {
public:
    TSwitchMarker(const std::string& name, const std::string& stagedBase) : Staged(stagedBase) {
        File.FileName = name;
        File.Exclusive = true;
        File.CreateFile();
        SetStage(SwitchCopying);
    }
    // Left on disk (closed) when not removed: the next open acts on its stage.
    ~TSwitchMarker() { File.Close(); }
    TSwitchMarker(const TSwitchMarker&) = delete;
    TSwitchMarker& operator=(const TSwitchMarker&) = delete;

    // On disk before the step it names begins.
    void SetStage(char stage) {
        const std::string content = std::string(1, stage) + Staged;
        {
            TFileAccessGuard access(File);
            File.Seek(0, 0);
            File.Write(content.data(), static_cast<int64_t>(content.size()));
        }
        File.Flush();
    }
    void Remove() {
        File.Close();
        DeleteFileIfPresent(File.FileName, false);
    }

private:
    TFileHandler File;
    std::string Staged;
};

// The unfinished or staged new table a marker names goes. The marker is a file like any
// other: its path is followed only into the private directory or the table's own (never the
// table itself), never upwards.
void DeleteStagedTable(const std::string& content, const std::string& tableBase,
                       const std::string& privateDir, const std::string& tableDir) {
    const std::string staged = content.size() > 1 ? content.substr(1) : std::string();
    const auto within = [&](const std::string& dir) {
        return !dir.empty() && staged.size() > dir.size() &&
               staged.compare(0, dir.size(), dir) == 0;
    };
    if (staged.find("/..") != std::string::npos || !(within(privateDir) || within(tableDir)) ||
        RemoveFileExtension(staged, ".DAT") == tableBase)
        return;
    for (const char* extension : TableExtensions) {
        try {
            DeleteFileIfPresent(WithExtension(staged, extension), false);
        } catch (const EEngineError&) {
            // Still held or not ours to delete: a spare file, and the old table is whole.
        }
    }
}

bool SameLimitText(const std::string& a, const std::string& b) {
    return SameText(a, b);
}

bool CharSetEmpty(const TTextCharSet& set) {
    return std::all_of(set.begin(), set.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

// ---- Comparing definitions ----

bool TDataCursor::FieldDefinitionChanged(const TFieldDescriptor& oldField,
                                         const TFieldDescriptor& newField) {
    return oldField.FieldNumber != newField.FieldNumber ||
           oldField.FieldType != newField.FieldType || oldField.SubType != newField.SubType ||
           oldField.PhysicalSize != newField.PhysicalSize ||
           oldField.PhysicalScale != newField.PhysicalScale ||
           oldField.Required != newField.Required || oldField.CharCase != newField.CharCase ||
           !SameLimitText(oldField.DefaultValue.Str(), newField.DefaultValue.Str()) ||
           !SameLimitText(oldField.MinValue.Str(), newField.MinValue.Str()) ||
           !SameLimitText(oldField.MaxValue.Str(), newField.MaxValue.Str());
}

bool TDataCursor::IndexDefinitionChanged(const TIndexDescriptor& oldIndex,
                                         const TIndexDescriptor& newIndex,
                                         const TFieldDescriptor* newFields,
                                         int newFieldCount) const {
    if (oldIndex.KeySize != newIndex.KeySize || oldIndex.FieldCount != newIndex.FieldCount ||
        oldIndex.Descending != newIndex.Descending ||
        oldIndex.CaseInsensitive != newIndex.CaseInsensitive ||
        oldIndex.Unique != newIndex.Unique || oldIndex.KeyCompression != newIndex.KeyCompression)
        return true;
    for (int k = 0; k < std::min<int>(newIndex.FieldCount, MaxIndexFields); ++k) {
        const uint16_t number = newIndex.FieldNumbers[static_cast<size_t>(k)];
        if (oldIndex.FieldNumbers[static_cast<size_t>(k)] != number) return true;
        const TFieldDescriptor* found = nullptr;
        for (int i = 0; i < newFieldCount && found == nullptr; ++i)
            if (newFields[i].FieldNumber == number) found = &newFields[i];
        if (found == nullptr) RaiseError(QUARNE_OUTOFRANGE, std::to_string(number));
        TFieldDescriptor old;
        if (!Table->GetFieldDescriptorByNumber(number, old) || FieldDefinitionChanged(old, *found))
            return true;
    }
    return false;
}

void TDataCursor::MapIndexFieldNumbers(TIndexDescriptor& index, const TFieldDescriptor* fields,
                                       int fieldCount) {
    for (int k = 0; k < std::min<int>(index.FieldCount, MaxIndexFields); ++k) {
        uint16_t& number = index.FieldNumbers[static_cast<size_t>(k)];
        for (int i = 0; i < fieldCount; ++i) {
            if (fields[i].FieldNumber == number) {
                number = static_cast<uint16_t>(i + 1);
                break;
            }
        }
    }
}

void TDataCursor::RenumberFields(TFieldDescriptor* fields, int fieldCount,
                                 TIndexDescriptor* indexes, int secondaryCount) {
    for (int slot = 0; slot <= secondaryCount; ++slot)
        MapIndexFieldNumbers(indexes[slot], fields, fieldCount);
    MapIndexFieldNumbers(indexes[FullTextIndexSlot], fields, fieldCount);
    for (int i = 0; i < fieldCount; ++i)
        fields[i].FieldNumber = static_cast<int16_t>(i + 1);
}

// ---- The restructure ----

class TDataCursor::TRestructure {
public:
    TRestructure(TDataCursor& cursor, const TTableInfo& info, bool noPrimaryIndex,
                 TIndexDescriptor* indexes, int secondaryCount, TFieldDescriptor* fields,
                 int fieldCount, const TTextIndexParams& textParams, int32_t lastAutoInc,
                 bool noBackup)
        : Cursor(cursor), Info(info), NoPrimaryIndex(noPrimaryIndex), Indexes(indexes),
          SecondaryCount(secondaryCount), Fields(fields), FieldCount(fieldCount),
          TextParams(textParams), LastAutoInc(lastAutoInc), NoBackup(noBackup) {}

    void Run() {
        Cursor.Open();
        try {
            if (LastAutoInc == -1) LastAutoInc = Cursor.Table->GetLastAutoInc();
            ResolveTextParams();
            if (NeedsCopy()) {
                Copy();
                return;
            }
            if (NeedsReindex())
                Reindex();
            else
                WriteDescriptors();
            Cursor.Close(false);
        } catch (...) {
            try {
                Cursor.Close(true);
            } catch (...) {
            }
            throw;
        }
    }

private:
    TDataTable& Table() const { return *Cursor.Table; }

    // ---- What has to be done ----

    bool NeedsCopy() const {
        TDataTable& table = Table();
        if (Info.Encrypted != table.IsEncrypted() ||
            Info.BlobBlockSize != table.GetBlobBlockSize() ||
            Info.LanguageId != static_cast<uint16_t>(table.GetLanguageId()) ||
            Info.SortId != static_cast<uint16_t>(table.GetSortId()) ||
            FieldCount != table.GetFieldCount())
            return true;
        for (int i = 0; i < FieldCount; ++i) {
            const TFieldDescriptor* old = table.GetFieldDescriptor(i + 1);
            if (old == nullptr || FieldDefinitionChanged(*old, Fields[i])) return true;
        }
        return false;
    }

    // The full-text parameters the new table gets: what is given, the rest the table's own.
    void ResolveTextParams() {
        Cursor.LoadTextIndexParams();
        Wanted.HasStopWords = true;
        if (TextParams.HasStopWords) {
            Wanted.StopWords = TextParams.StopWords;
        } else {
            for (int i = 0; i < Cursor.TextIndex.StopWords.Count(); ++i)
                Wanted.StopWords.push_back(Cursor.TextIndex.StopWords.Strings(i));
        }
        Wanted.SpaceChars =
            CharSetEmpty(TextParams.SpaceChars) ? Cursor.TextIndex.SpaceChars : TextParams.SpaceChars;
        Wanted.IncludeChars =
            CharSetEmpty(TextParams.IncludeChars) ? Cursor.TextIndex.IncludeChars : TextParams.IncludeChars;
        // The stop words compare under the new language, as the new table keeps them.
        WantedStopWords.LanguageId = Info.LanguageId;
        WantedStopWords.SortId = Info.SortId;
        WantedStopWords.Duplicates = platform::TDuplicates::dupIgnore;
        WantedStopWords.SetSorted(true);
        for (const std::string& word : Wanted.StopWords)
            WantedStopWords.Add(word);
        TextParamsDiffer =
            !SameStringLists(Info.LanguageId, Info.SortId, &WantedStopWords, &Cursor.TextIndex.StopWords) ||
            Wanted.SpaceChars != Cursor.TextIndex.SpaceChars || Wanted.IncludeChars != Cursor.TextIndex.IncludeChars;
    }

    bool TextParamsChanged() const { return TextParamsDiffer; }

    bool SlotChanged(uint8_t slot) const {
        TDataTable& table = Table();
        if (slot == PrimaryIndexSlot && table.HasNoPrimaryIndex())
            return Indexes[PrimaryIndexSlot].FieldCount > 0;
        return Cursor.IndexDefinitionChanged(table.GetIndexDescriptor(slot), Indexes[slot], Fields,
                                             FieldCount);
    }

    bool TextIndexChanged() const {
        TIndexDescriptor wanted = Indexes[FullTextIndexSlot];
        wanted.KeySize = 68;
        return Cursor.IndexDefinitionChanged(Table().GetIndexDescriptor(FullTextIndexSlot), wanted,
                                             Fields, FieldCount);
    }

    bool NeedsReindex() const {
        TDataTable& table = Table();
        if (SecondaryCount != table.GetIndexCount()) return true;
        if (TextParamsChanged() || TextIndexChanged()) return true;
        for (int slot = 0; slot <= SecondaryCount; ++slot)
            if (SlotChanged(static_cast<uint8_t>(slot))) return true;
        return false;
    }

    // Whether a record or value that cannot be carried over may be let go: without a
    // handler the restructure fails with the error that stands for the loss.
    bool MayLose(uint8_t cause, const std::string& context, uint16_t code,
                 const std::string& field, const std::string& index) {
        if (!Cursor.OnDataLost) Cursor.RaiseError(code, field, index);
        return Cursor.ReportDataLost(cause, context, StopAsking);
    }

    // ---- Copy ----

    void Copy() {
        TDataSession* session = Cursor.GetSession();
        TDataDirectory* temp = Cursor.InMemory
                                   ? session->OpenDataDirectory("Memory", "")
                                   : session->OpenDataDirectory("", session->GetPrivateDir());
        struct TDirectoryRelease {
            TDataSession* Session;
            TDataDirectory* Directory;
            ~TDirectoryRelease() { Session->CloseDataDirectory(Directory); }
        } release{session, temp};
        const std::string tempName = temp->GetTempTableName(Cursor.InMemory);
        const bool addedPassword = Info.Encrypted && !session->HasPassword(TrimBlanks(Info.Password));
        if (addedPassword) session->AddPassword(TrimBlanks(Info.Password));
        struct TPasswordRelease {
            TDataSession* Session;
            std::string Password;
            bool Added;
            ~TPasswordRelease() {
                if (Added) Session->RemovePassword(Password);
            }
        } password{session, TrimBlanks(Info.Password), addedPassword};

        // Held until the copy is dropped or switched in: a program killed while copying
        // leaves it behind, and the next open deletes the unfinished copy it names.
        std::unique_ptr<TSwitchMarker> marker;
        try {
            if (!Cursor.InMemory)
                marker = std::make_unique<TSwitchMarker>(
                    WithExtension(TableBase(), SwitchMarkerExtension), temp->Path + tempName);
        } catch (...) {
            DropStaged(*temp, tempName);  // the name's reserved file
            throw;
        }
        const auto dropCopy = [&] {
            DropStaged(*temp, tempName);
            try {
                if (marker) marker->Remove();
            } catch (...) {
                // Left behind, it only names a copy that is gone.
            }
        };
        bool completed = false;
        try {
            completed = CopyRecords(*temp, tempName);
        } catch (...) {
            dropCopy();
            throw;
        }
        if (!completed) {
            dropCopy();
            Cursor.Close(false);
            return;
        }
        Cursor.Close(false);
        try {
            SwitchIn(*temp, tempName, marker.get());
        } catch (...) {
            // The marker stays: the next open undoes whatever part of the switch was made.
            DropStaged(*temp, tempName);
            throw;
        }
        Progress->Finish();
    }

    std::string TableBase() const {
        return Cursor.Directory->Path + RemoveFileExtension(Cursor.TableName, ".DAT");
    }

    void DropStaged(TDataDirectory& temp, const std::string& tempName) noexcept {
        try {
            if (Target) Target->Close(true);
        } catch (...) {
        }
        Target.reset();
        try {
            if (temp.TableExists(tempName, Cursor.InMemory)) temp.DeleteTable(tempName, Cursor.InMemory);
        } catch (...) {
        }
    }

    // The new table, created under the temporary name with the fields numbered by position,
    // takes every live record; false when cancelled.
    bool CopyRecords(TDataDirectory& temp, const std::string& tempName) {
        std::vector<TFieldDescriptor> fields(Fields, Fields + FieldCount);
        std::array<TIndexDescriptor, IndexSlotCount> indexes{};
        for (int slot = 0; slot <= SecondaryCount; ++slot)
            indexes[static_cast<size_t>(slot)] = Indexes[slot];
        indexes[FullTextIndexSlot] = Indexes[FullTextIndexSlot];
        for (int i = 0; i < FieldCount; ++i)
            NewPositionOf[Fields[i].FieldNumber] = i + 1;
        RenumberFields(fields.data(), FieldCount, indexes.data(), SecondaryCount);

        Target = std::make_unique<TDataCursor>(&temp);
        Target->SetTableName(tempName);
        Target->SetInMemory(Cursor.InMemory);
        Target->SetExclusive(true);
        // The new table takes the records without its indexes, which are built afterwards,
        // each in key order: far cheaper than keeping every index up with every append.
        std::array<TIndexDescriptor, IndexSlotCount> bare{};
        bare[FullTextIndexSlot] = indexes[FullTextIndexSlot];
        Target->CreateTable(Info, true, bare.data(), 0, fields.data(), FieldCount, Wanted, true);
        Target->Open();
        Target->SuppressAutoInc(true);
        Target->TakesStoredValues = true;
        Target->SwitchIndex(NaturalOrderSlot);
        for (const TFieldDescriptor& field : fields)
            if (field.IsAutoInc()) AutoIncPosition = field.FieldNumber;

        TDataTable& table = Table();
        const int32_t total = table.GetPhysicalRecordCount();
        Progress = std::make_unique<TStepProgress>(Cursor, Cursor.OnRestructureProgress);
        // No other program sees the new table before the switch: it is written once, to disk,
        // when complete, not after every record the session's ForceBufferFlush would force.
        TDataSession& session = *Cursor.GetSession();
        struct TFlushSetting {
            TDataSession& Session;
            bool Saved;
            ~TFlushSetting() { Session.SetForceBufferFlush(Saved); }
        } flushSetting{session, session.ForceBufferFlush};
        session.SetForceBufferFlush(false);
        if (!CopyRecords(table, total) || !BuildTargetIndexes(indexes)) return false;
        const int32_t last = std::max(LastAutoInc, Target->GetLastAutoInc());
        Target->SetTableInfo(Info.Password, Info.Description, last, Info.UserMajorVersion,
                             Info.UserMinorVersion);
        // On disk before the old table is given up for it.
        TDataTable& staged = *Target->Table;
        staged.FlushBuffers(false, true, true, staged.HasBlobFields(), true);
        Target->Close(false);
        Target.reset();
        return true;
    }

    // Every live record of the table into the new one; false when the handler cancels.
    bool CopyRecords(TDataTable& table, int32_t total) {
        std::vector<uint8_t> image(std::max<size_t>(Cursor.Fields.RecordSize, table.GetRecordSize()));
        std::vector<uint8_t> record(Target->GetCursorRecordSize());
        // The copies are written once and read again only by the index builds, from the
        // file: a large cache need not keep them.
        const TRecordStreamingGuard streaming(Target->Table->GetDataFile());
        for (int32_t r = 1; r <= total; ++r) {
            // Copied out of runs read for the copy: no cache object per record.
            while (!table.CopyImage(&Cursor, r, 1, false, true, image.data())) {
            }
            if (image[RecordImage::Status] == RecordActive &&
                !CopyRecord(image.data(), record.data()))
                return false;
            Progress->At(r, total);
        }
        return true;
    }

    // The new table's indexes, one after the other, over the records copied: a record one of
    // them refuses (cause 1) is removed from those built before it; false when the handler
    // cancels.
    bool BuildTargetIndexes(const std::array<TIndexDescriptor, IndexSlotCount>& indexes) {
        TDataCursor& target = *Target;
        TDataTable& staged = *target.Table;
        target.OnDataLost = Cursor.OnDataLost;
        const bool primary = indexes[PrimaryIndexSlot].FieldCount > 0;
        for (int slot = primary ? 0 : 1; slot <= SecondaryCount; ++slot) {
            const auto s = static_cast<uint8_t>(slot);
            target.SetIndexDescriptor(s, indexes[static_cast<size_t>(slot)]);
            if (s == PrimaryIndexSlot)
                staged.SetNoPrimaryIndex(false);
            else
                staged.SetIndexCount(s);
            if (staged.GetPhysicalRecordCount() == 0) continue;
            TSlotSet building{};
            building[s] = true;
            TIndexBuild build(target, building);
            if (!build.Run({}, StopAsking)) {
                if (!Cursor.OnDataLost) Cursor.RaiseError(QUARNE_KEYVIOL, {}, build.RefusedIndexName());
                return false;
            }
            build.RemoveRefused();
        }
        return true;
    }

    // One live record into the new table; false when the handler cancels.
    bool CopyRecord(uint8_t* image, uint8_t* record) {
        Target->InitRecord(record);
        bool identityGiven = false;
        for (int position = 1; position <= Table().GetFieldCount(); ++position) {
            const TFieldDescriptor& old = *Table().GetFieldDescriptor(position);
            const auto found = NewPositionOf.find(old.FieldNumber);
            if (found == NewPositionOf.end()) {
                if (!MayLose(DataLostNoField, old.Name.Str(), QUARNE_INVALIDFLDTYPE, old.Name.Str(),
                             {}))
                    return false;
                continue;
            }
            const int target = found->second;
            bool given = false;
            if (!CopyValue(old, position, image, target, record, given)) return false;
            identityGiven = identityGiven || (given && target == AutoIncPosition);
        }
        if (AutoIncPosition == 0)
            SetRecordAutoInc(record, GetRecordAutoInc(image));
        else if (!identityGiven)
            SetRecordAutoInc(record, ++AddedNumbers);
        return Append(record);
    }

    // One field's value, converted; given tells whether a value (not NULL) was stored.
    bool CopyValue(const TFieldDescriptor& old, int position, uint8_t* image, int target,
                   uint8_t* record, bool& given) {
        const TFieldDescriptor& field = Fields[target - 1];
        bool isNull = false;
        uint8_t value[256] = {};
        Cursor.GetTableFieldData(position, image, isNull, value);
        if (isNull) return true;
        if (old.IsBlob() || field.IsBlob()) {
            if (old.IsBlob() && field.IsBlob()) {
                CopyBlob(position, image, target, record);
                given = true;
                return true;
            }
            return LoseValue(old, target, record);
        }
        // Bytes taken as a date may give a day that no date has: that value does not convert.
        // A date copied as a date stays as stored.
        if (!ConvertFieldValue(old.FieldType, old.PhysicalSize, old.PhysicalScale, value,
                               field.PhysicalScale, field.PhysicalSize, field.FieldType) ||
            (old.FieldType != field.FieldType && !IsStorableValue(field, value)))
            return LoseValue(old, target, record);
        // A text cut to a shorter field loses its end.
        const bool cut = field.FieldType == FieldType::String &&
                         std::strlen(reinterpret_cast<const char*>(value)) + 1 > field.PhysicalSize;
        if (cut && !MayLose(DataLostConversion, old.Name.Str(), QUARNE_INVALIDFLDTYPE,
                            old.Name.Str(), {}))
            return false;
        if (target == AutoIncPosition)
            SetRecordAutoInc(record, LoadI32LE(value));
        else
            Target->SetTableFieldData(target, record, false, value);
        given = true;
        return true;
    }

    static bool IsStorableValue(const TFieldDescriptor& field, const uint8_t* value) {
        if (field.FieldType != FieldType::Date) return true;
        const int32_t day = LoadI32LE(value);
        return day >= 1 && day <= platform::MaxDateNumber;
    }

    // A value that does not convert: NULL in the new record when the handler goes on.
    bool LoseValue(const TFieldDescriptor& old, int target, uint8_t* record) {
        if (!MayLose(DataLostConversion, old.Name.Str(), QUARNE_INVALIDFLDTYPE, old.Name.Str(), {}))
            return false;
        if (target != AutoIncPosition) Target->SetTableFieldData(target, record, false, nullptr);
        return true;
    }

    void CopyBlob(int position, uint8_t* image, int target, uint8_t* record) {
        uint32_t size = 0;
        const auto from = static_cast<uint16_t>(position);
        const auto to = static_cast<uint16_t>(target);
        Cursor.CheckResult(static_cast<int16_t>(Cursor.OpenBlob(from, image, false, size, false, true, 1)));
        std::vector<uint8_t> bytes(size);
        uint32_t read = 0;
        const uint16_t result =
            size == 0 ? 0 : Cursor.GetBlob(from, image, true, read, size, bytes.data(), 0);
        Cursor.CheckResult(static_cast<int16_t>(Cursor.FreeBlob(from, image, true, true)));
        Cursor.CheckResult(static_cast<int16_t>(result));
        uint32_t newSize = 0;
        Target->CheckResult(
            static_cast<int16_t>(Target->OpenBlob(to, record, false, newSize, true, true, 2)));
        if (size > 0)
            Target->CheckResult(
                static_cast<int16_t>(Target->PutBlob(to, record, true, size, bytes.data(), 0)));
    }

    bool Append(uint8_t* record) {
        try {
            Target->AppendRecord(record, false);
            return true;
        } catch (const EEngineError& e) {
            try {
                Target->FreeRecordBlobs(record);
            } catch (...) {
            }
            const uint16_t code = e.ErrorCode;
            if (code == QUARNE_KEYVIOL)
                return MayLose(DataLostKeyViolation, e.Context[ecIndex], code, {}, e.Context[ecIndex]);
            if (code == QUARNE_MINVALERR || code == QUARNE_MAXVALERR || code == QUARNE_REQDERR)
                return MayLose(DataLostValidity, e.Context[ecField], code, e.Context[ecField], {});
            if (!Cursor.OnDataLost) throw;
            return Cursor.ReportDataLost(DataLostOther, {}, StopAsking);
        }
    }

    // The new table takes the old one's place; the old one goes to its backups first.
    // marker: held since the copy began (none for an in-memory table).
    void SwitchIn(TDataDirectory& temp, const std::string& tempName, TSwitchMarker* held) {
        TDataDirectory& directory = *Cursor.Directory;
        const std::string& name = Cursor.TableName;
        if (Cursor.InMemory) {
            Refused(directory.DeleteTable(name, true));
            Refused(temp.RenameTable(tempName, name, false, true));
            return;
        }
        TSwitchMarker& marker = *held;
        const std::string base = TableBase();
        for (const char* extension : BackupExtensions)
            DeleteFileIfPresent(WithExtension(base, extension), false);
        marker.SetStage(SwitchMovingOut);
        Refused(directory.RenameTable(name, name, true, false));
        marker.SetStage(SwitchMovingIn);
        {
            TDataTable staged(temp);
            staged.SetTableName(tempName);
            staged.RenameFiles(base, false);
        }
        marker.SetStage(SwitchDone);
        if (NoBackup)
            for (const char* extension : BackupExtensions)
                DeleteFileIfPresent(WithExtension(base, extension), false);
        marker.Remove();
    }

    // A directory's answer: minus an engine code when refused.
    void Refused(int16_t result) const {
        if (result < 0) Cursor.RaiseError(static_cast<uint16_t>(-result));
    }

    // ---- Re-index ----

    void Reindex() {
        TDataTable& table = Table();
        TFilesBackup backup(table, Cursor.WorkFileBase(), ReindexCopyExtensions);
        TSlotSet marked{};
        try {
            MarkChangedIndexes(marked);
            const bool any = std::any_of(marked.begin(), marked.end(), [](bool b) { return b; });
            if (any && table.GetPhysicalRecordCount() > 0 && !BuildMarked(marked)) {
                backup.Restore();
                backup.Drop(false);
                ForgetTextParams();
                return;
            }
            WriteDescriptors();
            Cursor.TextUpkeep.StoreChangedParams();
            table.FlushBuffers(false, true, true, table.HasBlobFields(), false);
        } catch (...) {
            backup.Restore();
            backup.Drop(false);
            ForgetTextParams();
            throw;
        }
        backup.Drop(!NoBackup);
    }

    void MarkChangedIndexes(TSlotSet& marked) {
        TDataTable& table = Table();
        const int oldCount = table.GetIndexCount();
        for (int slot = oldCount; slot > SecondaryCount; --slot)
            Cursor.DeleteIndexBySlot(static_cast<uint8_t>(slot), true);
        for (int slot = SecondaryCount; slot > oldCount; --slot) {
            Cursor.SetIndexDescriptor(static_cast<uint8_t>(slot), Indexes[slot]);
            marked[static_cast<size_t>(slot)] = true;
        }
        for (int slot = 0; slot <= std::min(oldCount, SecondaryCount); ++slot) {
            const auto s = static_cast<uint8_t>(slot);
            if (!SlotChanged(s)) continue;
            marked[s] = true;
            Cursor.FreeIndexPages(s);
            Cursor.SetIndexDescriptor(s, Indexes[slot]);
            if (s == PrimaryIndexSlot)
                table.SetNoPrimaryIndex(Indexes[PrimaryIndexSlot].FieldCount == 0);
        }
        if (TextParamsChanged() || TextIndexChanged()) {
            marked[FullTextIndexSlot] = true;
            Cursor.FreeIndexPages(FullTextIndexSlot);
            Cursor.SetIndexDescriptor(FullTextIndexSlot, Indexes[FullTextIndexSlot]);
            StoreTextParams();
        }
        table.SetIndexCount(static_cast<uint8_t>(SecondaryCount));
        if (table.HasNoPrimaryIndex()) marked[PrimaryIndexSlot] = false;
    }

    // The new parameters split the words of the re-index; they reach the index file with
    // the descriptors, before its copy is given up.
    void StoreTextParams() {
        Cursor.TextIndex.StopWords.Clear();
        for (int i = 0; i < WantedStopWords.Count(); ++i)
            Cursor.TextIndex.StopWords.Add(WantedStopWords.Strings(i));
        Cursor.TextIndex.SpaceChars = Wanted.SpaceChars;
        Cursor.TextIndex.IncludeChars = Wanted.IncludeChars;
        Cursor.TextIndex.Loaded = true;
        Cursor.TextIndex.Changed = true;
    }

    // After the index file was copied back: the parameters are read from it again, and
    // nothing of the cancelled ones is stored at close.
    void ForgetTextParams() {
        Cursor.TextIndex.Changed = false;
        Cursor.TextIndex.Loaded = false;
    }

    // False when a refused record was not let go.
    bool BuildMarked(const TSlotSet& marked) {
        TIndexBuild build(Cursor, marked);
        if (!build.Run(Cursor.OnRestructureProgress, StopAsking)) {
            if (!Cursor.OnDataLost) Cursor.RaiseError(QUARNE_KEYVIOL, {}, build.RefusedIndexName());
            return false;
        }
        build.RemoveRefused();
        return true;
    }

    // ---- Descriptors ----

    void WriteDescriptors() {
        TDataTable& table = Table();
        for (int i = 0; i < FieldCount; ++i) {
            TFieldDescriptor field = *table.GetFieldDescriptor(i + 1);
            field.Name = Fields[i].Name;
            field.Description = Fields[i].Description;
            table.UpdateFieldDescriptor(i + 1, field);
        }
        for (int slot = 0; slot <= SecondaryCount; ++slot)
            Cursor.UpdateIndexDescriptor(static_cast<uint8_t>(slot), Indexes[slot]);
        Cursor.SetTableInfo(Info.Password, Info.Description, LastAutoInc, Info.UserMajorVersion,
                            Info.UserMinorVersion);
    }

    TDataCursor& Cursor;
    const TTableInfo& Info;
    const bool NoPrimaryIndex;
    TIndexDescriptor* Indexes;
    const int SecondaryCount;
    TFieldDescriptor* Fields;
    const int FieldCount;
    const TTextIndexParams& TextParams;
    TTextIndexParams Wanted;           // the parameters of the new table, complete
    TLanguageStringList WantedStopWords;  // its stop words, sorted under the new language
    bool TextParamsDiffer = false;
    int32_t LastAutoInc;
    const bool NoBackup;
    uint8_t StopAsking = 0;
    std::unique_ptr<TDataCursor> Target;
    std::unique_ptr<TStepProgress> Progress;
    // Old field number to the new field's position.
    std::map<int, int> NewPositionOf;
    int AutoIncPosition = 0;  // the new auto-increment field's position, 0 for none
    int32_t AddedNumbers = 0;
};

void TDataCursor::RestructureTable(const TTableInfo& info, bool noPrimaryIndex,
                                   TIndexDescriptor* indexes, int secondaryCount,
                                   TFieldDescriptor* fields, int fieldCount,
                                   const TTextIndexParams& textParams, int32_t lastAutoInc,
                                   bool noBackup, bool serverFlag1, bool serverFlag2) {
    static_cast<void>(serverFlag1);
    static_cast<void>(serverFlag2);
    CheckClosed();
    CheckTableNameWithoutPath();
    CheckExclusive();
    CheckWritable();
    Fields.Restructuring = true;
    UndoOnFailure(
        [&] {
            ValidateTableDefinition(info.LanguageId, info.SortId, false, noPrimaryIndex, indexes,
                                    secondaryCount, fields, fieldCount, 0, info.BlobBlockSize,
                                    info.Password, info.Encrypted);
        },
        [&] { Fields.Restructuring = false; });
    Fields.Restructuring = false;
    if (Remote)
        return Remote->RestructureTable(info, noPrimaryIndex, indexes, secondaryCount, fields,
                                        fieldCount, textParams, lastAutoInc, noBackup,
                                        serverFlag1, serverFlag2);
    TRestructure(*this, info, noPrimaryIndex, indexes, secondaryCount, fields, fieldCount,
                 textParams, lastAutoInc, noBackup)
        .Run();
}

// ---- A switch cut short ----

void TDataCursor::FinishInterruptedSwitch() {
    if (InMemory || Directory->IsMemory()) return;
    const std::string base = Directory->Path + RemoveFileExtension(TableName, ".DAT");
    const std::string markerName = WithExtension(base, SwitchMarkerExtension);
    if (!EngineFileExists(markerName, false)) return;
    std::string content;
    {
        TFileHandler marker;
        marker.FileName = markerName;
        marker.Exclusive = true;
        try {
            marker.Open();
        } catch (const EEngineError& e) {
            // Held: the program that wrote it is copying or switching right now.
            if (e.ErrorCode == QUARNE_OSEACCES) RaiseError(QUARNE_OSEACCES);
            throw;
        }
        const int64_t size = std::min<int64_t>(marker.GetSize(), 4096);
        content.resize(static_cast<size_t>(size));
        if (size > 0) {
            TFileAccessGuard access(marker);
            marker.Seek(0, 0);
            marker.Read(content.data(), size, true);
        }
        // Created and not yet written: a copy that had only just begun.
        const char stage = content.empty() ? SwitchCopying : content[0];
        if (stage != SwitchCopying && stage != SwitchDone) {
            // Back to the old table: in the second half every file under the table's name is
            // a new one; in the first half a file is missing only when it has gone to its
            // backup already.
            for (int i = 2; i >= 0; --i) {
                const std::string current = WithExtension(base, TableExtensions[i]);
                const std::string backup = WithExtension(base, BackupExtensions[i]);
                if (stage == SwitchMovingIn) DeleteFileIfPresent(current, false);
                if (EngineFileExists(backup, false) && !EngineFileExists(current, false))
                    RenameFile(backup, current);
            }
        }
        if (stage != SwitchDone)
            DeleteStagedTable(content, base, GetSession()->GetPrivateDir(), Directory->Path);
    }
    DeleteFileIfPresent(markerName, false);
}

}  // namespace quarne
