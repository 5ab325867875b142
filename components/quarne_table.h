// TQUARNETable: the dataset over one table of its database. It opens the engine cursor on
// the table (exclusive or read-only when asked), selects its index by name or by field
// names, follows a master dataset through a key range on its index, keeps a second cursor on
// a matching index for Locate and Lookup, reads the table's field and index definitions
// without opening it, and creates, deletes and restructures the table.
//
// The restructure lists (TRestructureFieldDefs, TRestructureIndexDefs) carry the field and
// index changes a restructure will apply: the field list tells which old field each new one
// carries on; the restructure itself is the engine's (TDataCursor::RestructureTable).
//
// Ownership: the table owns its index definitions, its master link, its lookup cursor and
// its restructure lists. Files: quarne_table.h/.cpp, restructure_defs.h/.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/quarne_db_dataset.h"
#include "components/restructure_defs.h"
#include "engine/storage/index_descriptor.h"
#include "platform/data/index_defs.h"
#include "platform/data/master_data_link.h"

namespace quarne {

struct TFieldDescriptor;
struct TIndexDescriptor;

inline constexpr const char* SNoTableName = "Missing table name.";
inline constexpr const char* SMemoryTableAtDesignTime =
    "You must define at least one field before you can open an in-memory table at design-time";

// The maintenance events a table declares; the restructure raises OnRestructureProgress and
// OnDataLost, nothing in this system the others.
using TSteppedProgressEvent =
    std::function<void(platform::TComponent& sender, const std::string& step, uint16_t percent)>;
using TLogEvent = std::function<void(platform::TComponent& sender, const std::string& message)>;
using TProgressEvent = std::function<void(platform::TComponent& sender, uint16_t percent)>;
enum TDataLossCause : uint8_t { dlUnknown, dlValidity, dlTruncation, dlConversion, dlKeyViolation };
using TDataLostEvent =
    std::function<void(platform::TComponent& sender, TDataLossCause cause, const std::string& context,
                       bool& continueRestructure, bool& stopAsking)>;

// A field definition as a descriptor of a new table (number and required flag are the
// caller's). A string or bytes size the descriptor cannot hold (above 250) raises 10000 with
// the field, and with the database and table the caller names.
void EncodeFieldDesc(TFieldDescriptor& descriptor, const std::string& name, int32_t size,
                     platform::TFieldType dataType, const std::string& database = {},
                     const std::string& table = {});
// An index definition as a descriptor; the field names are looked up in fields.
void EncodeIndexDesc(TIndexDescriptor& descriptor, const std::string& name,
                     platform::TIndexOptions options, const std::string& fieldNames,
                     const platform::TFieldDefs& fields);

class TQUARNETable : public TQUARNEDBDataSet {
public:
    explicit TQUARNETable(platform::TComponent* owner);
    ~TQUARNETable() override;
    std::string ClassName() const override { return "TQUARNETable"; }

    std::string EngineVersion() const { return EngineVersionText; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool value);
    // After opening: the cursor's own read-only state.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    const std::string& TableName() const { return FTableName; }
    // A path sets DatabaseName to its directory (unless in memory) and keeps the bare name.
    void SetTableName(const std::string& name);
    bool InMemory() const { return FInMemory; }

    // The index by name or by fields; the getter answers the kind that was set last.
    std::string IndexName() const { return FIndexIsFieldNames ? std::string() : FIndexText; }
    void SetIndexName(const std::string& name) { SetIndex(name, false); }
    std::string IndexFieldNames() const { return FIndexIsFieldNames ? FIndexText : std::string(); }
    void SetIndexFieldNames(const std::string& names) { SetIndex(names, !names.empty()); }
    platform::TIndexDefs& IndexDefs() { return FIndexDefs; }
    void SetIndexDefs(const platform::TIndexDefs& defs) { FIndexDefs.Assign(defs); }
    // Reads the index definitions from the table (opened or not) unless they are up to date.
    void UpdateIndexDefs();
    bool StoreDefs() const { return FStoreDefs; }
    void SetStoreDefs(bool value) { FStoreDefs = value; }

    // Master/detail: the table follows the current record of MasterSource's dataset on the
    // fields MasterFields names, through a range on its index.
    platform::TDataSource* MasterSource() const { return FMasterLink.DataSource(); }
    void SetMasterSource(platform::TDataSource* source);
    const std::string& MasterFields() const { return FMasterLink.FieldNames(); }
    void SetMasterFields(const std::string& names) { FMasterLink.SetFieldNames(names); }
    platform::TDataSource* GetDataSource() const override { return MasterSource(); }
    void GetDetailLinkFields(std::vector<platform::TField*>& masterFields,
                             std::vector<platform::TField*>& detailFields) override;

    // Creating and deleting the table (closed), and whether it exists.
    void CreateTable();
    void DeleteTable();
    bool TableExists();
    // Changes the closed table to FieldDefs and IndexDefs. A new field carries on the old
    // field that RestructureFieldDefs names for it (an item with its name and the old field's
    // number), else the old field of its name; other fields are new. The full-text index and
    // the table's options stay. OnRestructureProgress and OnDataLost hear the engine's
    // events; without an OnDataLost handler a restructure that would lose records or values
    // fails and the table stays as it was. The old files are kept as ".DBK", ".IBK", ".BBK".
    void RestructureTable();

    TRestructureFieldDefs& RestructureFieldDefs() { return FRestructureFields; }
    TRestructureIndexDefs& RestructureIndexDefs() { return FRestructureIndexes; }

    TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
    TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
    TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnRestructureProgress,
        OnImportProgress, OnExportProgress;
    TDataLostEvent OnDataLost;

    // TDefsOwner: index definitions are read from the table; a change marks StoreDefs.
    void UpdateDefs(platform::TDefCollection& defs) override;
    void DefChanged(platform::TDefCollection& defs) override;

    void DefineProperties(platform::TPropertyFiler& filer) override;

protected:
    std::unique_ptr<TDataCursor> CreateHandle() override;
    void DestroyHandle() override;
    void PrepareCursor() override;
    TDataCursor* GetLookupCursor(const std::string& fields, bool caseInsensitive) override;
    void DestroyLookupCursor() override;
    void InitFieldDefs() override;
    void InternalRefresh() override;
    bool GetCanModify() const override;
    void DoOnNewRecord() override;
    void DatabaseNameChanged() override;
    void PropertyChanged() override;

private:
    void SetIndex(const std::string& text, bool fieldNames);
    // The engine index name the stored text selects (field names through IndexDefs).
    std::string ResolveIndexName();
    std::unique_ptr<TDataCursor> NewTableCursor(bool exclusive);
    std::unique_ptr<TDataCursor> OpenTableCursor();
    void ApplyMasterRange();
    void MasterChanged();
    void MasterDisabled();
    void FillIndexDefs(TDataCursor& cursor);
    void AddIndexDef(const TIndexDescriptor& descriptor, bool primary);
    platform::TIndexDef* FindLookupIndex(const std::string& fields, bool caseInsensitive);
    void CreateTableFromDefs();
    // FieldDefs and IndexDefs as descriptors: fields numbered by position, indexes in slot
    // order (a primary one first); the number of secondary indexes.
    int EncodeDefinition(std::vector<TFieldDescriptor>& fields,
                         std::array<TIndexDescriptor, IndexSlotCount>& slots, bool& primary);
    void RestructureFromDefs();
    int16_t OldFieldNumber(const std::string& name,
                           const std::vector<TFieldDescriptor>& oldFields) const;
    void MemoryTableAtDesignTime(bool opening);

    platform::TIndexDefs FIndexDefs;
    platform::TMasterDataLink FMasterLink;
    bool FInMemory = false;
    bool FIndexIsFieldNames = false;
    std::string FIndexText;
    std::unique_ptr<TDataCursor> FLookupCursor;
    std::string FLookupFields;
    bool FLookupCaseInsensitive = false;
    TRestructureFieldDefs FRestructureFields;
    TRestructureIndexDefs FRestructureIndexes;
    bool FExclusive = false;
    bool FReadOnly = false;
    std::string FTableName;
    bool FStoreDefs = false;
};

}  // namespace quarne
