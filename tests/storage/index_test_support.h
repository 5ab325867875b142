// Shared bits of the index file's tests: a cursor whose keys compare as plain bytes (a key
// layout without fields) and which keeps a descent path, with the key insert and delete descents the real cursor runs, and a
// fixture with an index file in a fresh directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/byte_runs.h"
#include "engine/storage/file_list.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/index_path.h"
#include "engine/storage/key_layout.h"
#include "tests/storage/file_test_support.h"
#include "tests/support/fake_table_context.h"
#include "tests/support/temp_dir.h"

namespace quarne::test {

using TKey = std::vector<uint8_t>;

class TTestIndexCursor : public TFakeCacheCursor, public TIndexCursor {
public:
    TTestIndexCursor(TIndexFile& file, uint8_t slot) : File(file), Slot(slot) {
        SetDescending(false);
    }

    uint8_t GetIndexSlot() const override { return Slot; }
    // Keys compare as bytes, reversed for a descending index.
    void SetDescending(bool descending) {
        TIndexDescriptor index;
        index.Descending = descending ? 1 : 0;
        Keys.SetIndex(Slot, index, [](uint16_t, TFieldDescriptor&) { return true; });
    }

    void ClearPath() {
        Path.ClearSlots();
        Path.ClearParents();
        Path.SetLevel(1);
    }
    void PushPathLevel(int32_t parent) {
        if (Path.GetLevel() >= TIndexPath::MaxLevels) RaiseErrorWithContext(QUARNE_INDEXCORRUPT);
        Path.Push();
        Path.SetParent(parent);
    }

    // A fetch the test expects to succeed.
    TPage* Fetch(int32_t number) {
        TPage* page = nullptr;
        EXPECT_TRUE(File.GetPage(*this, number, false, page));
        return page;
    }

    // The cursor's key insertion: an empty index gets a root leaf; otherwise descend with
    // LocateInsertPos, counting the new key into every interior entry passed.
    void InsertKey(const TKey& key, int32_t record) {
        bool retry = false;
        TPage* page = File.GetRootPage(*this, retry);
        if (page == nullptr) {
            page = File.NewPage(*this);
            page->SetPageType(PageType::RootLeaf);
            int32_t p = 0;
            page->InsertEntryAt(key.data(), p);
            page->SetEntryRef(p, record);
            page->ComputePackedSize();
            File.SetRootPage(Slot, page->GetPageNumber());
            File.ReleasePage(page);
            return;
        }
        ClearPath();
        while (!page->IsLeaf()) {
            int32_t position = 0;
            page->LocateInsertPos(Keys, key.data(), position);
            Path.SetSlot(position);
            const int32_t entry = position == 0 ? 1 : position;
            page->SetSubtreeCount(entry, page->GetSubtreeCount(entry) + 1);
            const int32_t child = page->GetEntryRef(entry);
            const int32_t parent = page->GetPageNumber();
            File.ReleasePage(page);
            page = Fetch(child);
            PushPathLevel(parent);
        }
        int32_t position = 0;
        page->LocateInsertPos(Keys, key.data(), position);
        Path.SetSlot(position);
        Hold hold(File, page);
        page->InsertKey(*this, Path, key.data(), 0, record);
    }

    // The cursor's key deletion: descend with LocateDeletePos, counting the key out.
    // False when the leaf does not hold the key.
    bool DeleteKey(const TKey& key) {
        bool retry = false;
        TPage* page = File.GetRootPage(*this, retry);
        if (page == nullptr) return false;
        ClearPath();
        while (!page->IsLeaf()) {
            int32_t position = 0;
            page->LocateDeletePos(Keys, key.data(), position);
            Path.SetSlot(position);
            page->SetSubtreeCount(position, page->GetSubtreeCount(position) - 1);
            const int32_t child = page->GetEntryRef(position);
            const int32_t parent = page->GetPageNumber();
            File.ReleasePage(page);
            page = Fetch(child);
            PushPathLevel(parent);
        }
        Hold hold(File, page);
        int32_t position = 0;
        if (!page->KeyExists(Keys, key.data(), position)) return false;
        Path.SetSlot(position);
        page->DeleteKey(*this, Path);
        return true;
    }

    bool KeyInTree(const TKey& key) {
        bool retry = false;
        TPage* page = File.GetRootPage(*this, retry);
        if (page == nullptr) return false;
        for (;;) {
            int32_t position = 0;
            const bool found = page->KeyExists(Keys, key.data(), position);
            if (page->IsLeaf()) {
                File.ReleasePage(page);
                return found;
            }
            const int32_t child = page->GetEntryRef(position);
            File.ReleasePage(page);
            page = Fetch(child);
        }
    }

    struct Hold {
        Hold(TIndexFile& file, TPage* page) : File(file), Page(page) {}
        ~Hold() { File.ReleasePage(Page); }
        TIndexFile& File;
        TPage* Page;
    };

    TIndexFile& File;
    uint8_t Slot;
    TKeyLayout Keys;
    TIndexPath Path;
};

// An index file in a fresh directory with a fresh file registry.
class TIndexFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        CreateFileList();
        Table.PrivateDirectory = Dir.Path() + "/";
        Table.DirectoryName = Dir.Path() + "/";
        Table.TableName = "ORDERS";
        File = std::make_unique<TIndexFile>(Table);
        File->FileName = Dir.File("ORDERS.IDX");
    }
    void TearDown() override {
        File.reset();
        FreeFileList();
    }

    // A file created, its header written and opened again.
    void CreateAndReopen() {
        File->CreateFile();
        File->WriteHeader(false);
        File->Close();
        File->Open();
    }

    // Writes every dirty page and the header, the way the table's flush does.
    void Flush() {
        File->WriteDirtyPages(true);
        File->WriteDirtyPages(false);
        File->WriteHeader(false);
    }

    // The bytes on disk, read past the file layer (which would refuse a second handle on
    // a file held exclusively).
    static std::vector<uint8_t> ReadFileBytes(const std::string& name, int64_t offset,
                                              int64_t count) {
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << name;
        if (fd < 0) return {};
        const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), offset);
        ::close(fd);
        bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return bytes;
    }
    static void WriteFileBytes(const std::string& name, int64_t offset,
                               const std::vector<uint8_t>& bytes) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name;
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), offset),
                  static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    TTempDir Dir;
    TFakeTableContext Table;
    std::unique_ptr<TIndexFile> File;
};

// A field descriptor of the given type for the fake table.
inline std::array<uint8_t, 768> FieldDescriptor(uint16_t number, const std::string& name,
                                                uint8_t type, uint8_t physicalSize,
                                                uint8_t subType = 0) {
    std::array<uint8_t, 768> d{};
    d[0] = static_cast<uint8_t>(number);
    d[2] = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < name.size(); ++i)
        d[3 + i] = static_cast<uint8_t>(name[i]);
    d[84] = type;
    d[85] = subType;
    d[88] = physicalSize;
    return d;
}

inline TIndexDescriptor Definition(const std::string& name, uint16_t keySize,
                                   std::vector<uint16_t> fields, uint8_t unique = 0,
                                   uint8_t compression = 0) {
    TIndexDescriptor d;
    d.Name = name;
    d.KeySize = keySize;
    d.Unique = unique;
    d.KeyCompression = compression;
    d.FieldCount = static_cast<uint8_t>(fields.size());
    for (size_t i = 0; i < fields.size() && i < 16; ++i)
        d.FieldNumbers[i] = fields[i];
    return d;
}

}  // namespace quarne::test
