/*
 * Gives component tests a session list rebuilt around them and a small table made straight through
 * the engine. The constructor and the destructor both clear the list, so engine state does not
 * pass from one test to the next. The table builder runs the definition through a cursor's
 * validation first and then hands the same arrays to the directory.
 */
#include "tests/components/component_test_support.h"

#include <array>
#include <vector>

#include "engine/session/data_cursor.h"
#include "engine/session/data_directory.h"
#include "engine/session/engine.h"
#include "tests/support/field_builders.h"

namespace quarne::test {

ComponentTest::ComponentTest() {
    // A program's start-up: a fresh list with its "Default", the classes registered.
    FreeSessionList();
    Sessions();
}

ComponentTest::~ComponentTest() {
    // Locals of the test body are gone by now, while the member Dir still exists, so the list goes
    // before the directory does.
    FreeSessionList();
    // Whatever a test left running goes with the list; nothing may carry over.
    EXPECT_FALSE(EngineStarted());
}

void ComponentTest::CreateTable(TDataDirectory& directory, const std::string& name,
                                const TTableInfo& info) {
    std::vector<TFieldDescriptor> fields = {Field(1, "ID", FieldType::Integer),
                                            Field(2, "NAME", FieldType::String, 20)};
    std::array<TIndexDescriptor, IndexSlotCount> indexes{};
    indexes[PrimaryIndexSlot].FieldNumbers[0] = 1;
    TDataCursor checker(&directory);
    checker.SetTableName(name);
    checker.ValidateTableDefinition(info.LanguageId, info.SortId, false, false, indexes.data(), 0,
                                    fields.data(), static_cast<int>(fields.size()), 0,
                                    info.BlobBlockSize, info.Password, info.Encrypted);
    TDataTable* table = nullptr;
    // A failed ASSERT_EQ returns from this helper alone; the calling test runs on without the
    // table.
    ASSERT_EQ(directory.CreateTable(name, fields.data(), static_cast<int>(fields.size()),
                                    indexes.data(), 0, {}, info, false, false, table),
              0);
    directory.CloseTable(table, false, false, false);
}

}  // namespace quarne::test
