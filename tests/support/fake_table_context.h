// Stand-ins for the open table and the cursor, for tests of the file classes on their own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/session_settings.h"
#include "engine/storage/table_context.h"

namespace quarne::test {

class TFakeTableContext : public TTableContext {
public:
    TSessionSettings Settings;
    std::string TableName = "T";
    std::string DirectoryName = "/tmp/";
    std::string PrivateDirectory = "/tmp/";
    bool InMemory = false;
    bool Encrypted = false;
    bool NoPrimaryIndex = false;
    bool TransactionLock = false;
    bool DeferIndexWriteBack = false;
    bool Transaction = false;
    bool Written = false;
    // Field n is FieldDescriptors[n - 1].
    std::vector<std::array<uint8_t, 768>> FieldDescriptors;

    const TSessionSettings& GetSettings() const override { return Settings; }
    std::string GetTableName() const override { return TableName; }
    std::string GetDirectoryName() const override { return DirectoryName; }
    std::string GetPrivateDirectory() const override { return PrivateDirectory; }
    bool IsInMemory() const override { return InMemory; }
    bool IsEncrypted() const override { return Encrypted; }
    bool HasNoPrimaryIndex() const override { return NoPrimaryIndex; }
    bool HoldsTransactionLock() const override { return TransactionLock; }
    bool DefersIndexWriteBack() const override { return DeferIndexWriteBack; }
    bool InTransaction() const override { return Transaction; }
    bool HasWritten() const override { return Written; }
    void MarkWritten() override { Written = true; }
    void BeforeFileChange() override {}
    const uint8_t* GetFieldDescriptorByNumber(uint16_t fieldNumber) const override {
        if (fieldNumber == 0 || fieldNumber > FieldDescriptors.size()) return nullptr;
        return FieldDescriptors[fieldNumber - 1].data();
    }
};

// A cursor whose read lock reports a change on chosen calls (counting from 1), for tests of
// the restart-on-change paths.
class TFakeCacheCursor : public virtual TCacheCursor {
public:
    int ReadLocks = 0;
    int ChangeOnReadLock = 0;  // 0: never
    bool ReadLockTable() override {
        ++ReadLocks;
        return ChangeOnReadLock != 0 && ReadLocks == ChangeOnReadLock;
    }
};

}  // namespace quarne::test
