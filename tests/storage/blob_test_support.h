// Shared bits of the BLOB file's tests: a cursor double that passes its block calls to a
// BLOB file as the real cursor does through its table, a fixture with a fresh registry and
// directory, counters of disk transfers, and helpers that save, load and account for values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/file_list.h"
#include "engine/storage/physical_file.h"
#include "tests/storage/file_test_support.h"
#include "tests/support/fake_remote_table.h"
#include "tests/support/fake_table_context.h"
#include "tests/support/temp_dir.h"

namespace quarne::test {

// The cursor's side of an open BLOB. A change reported by the read lock drops the file's
// cached blocks first, as the table's change detection does.
class TFakeBlobCursor : public TFakeCacheCursor, public TBlobCursor {
public:
    explicit TFakeBlobCursor(TBlobFile& file) : File(file) {}

    TBlobFile& File;
    bool Remote = false;
    std::deque<std::vector<uint8_t>> Reply;
    std::vector<std::vector<uint8_t>> Request;

    bool ReadLockTable() override {
        const bool changed = TFakeCacheCursor::ReadLockTable();
        if (changed) File.ClearCache();
        return changed;
    }
    std::string GetTableName() const override { return "T"; }
    std::string GetDirectoryName() const override { return "/db/"; }
    TRemoteTable* GetRemoteTable() const override {
        return Remote ? &RemoteTable : nullptr;
    }
    void ReadReplyItem(const uint8_t*& data, int32_t& length) override {
        if (Reply.empty()) RaiseErrorWithContext(QUARNE_UNCOMPRESS);
        Current = std::move(Reply.front());
        Reply.pop_front();
        data = Current.data();
        length = static_cast<int32_t>(Current.size());
    }
    void WriteRequestItem(const void* data, int32_t length) override {
        const auto* bytes = static_cast<const uint8_t*>(data);
        Request.emplace_back(bytes, bytes + length);
    }
    bool GetBlobBlock(int32_t b, bool readAhead, TBlock*& block, int32_t count) override {
        return File.GetBlock(this, b, count, readAhead, block);
    }
    void ReleaseBlobBlock(TBlock* block) override { File.ReleaseBlock(block); }
    TBlock* AllocateBlobBlock() override { return File.NewBlock(this); }
    bool FreeBlobBlocks(int32_t& firstBlock, int32_t blobId, bool force, int32_t) override {
        return File.FreeBlobChain(this, firstBlock, force, blobId);
    }
    bool FreeBlobChainFrom(TBlock* block, int32_t count, bool force, int32_t,
                           int32_t blobId) override {
        return File.FreeChainFrom(this, block, force, blobId, count);
    }
    int32_t GetLastBlobBlockNumber() override { return File.GetBlockCount(); }
    int32_t GetBlobBlockDataSize() override { return File.GetBlockDataSize(); }

private:
    mutable TFakeRemoteTable RemoteTable;
    std::vector<uint8_t> Current;
};

// Counts the disk reads and writes of every file while alive (cuts are not counted).
class TTransferCounter {
public:
    TTransferCounter() {
        Reads = Writes = 0;
        TPhysicalFile::FaultHook = &Count;
    }
    ~TTransferCounter() { TPhysicalFile::FaultHook = nullptr; }
    TTransferCounter(const TTransferCounter&) = delete;
    TTransferCounter& operator=(const TTransferCounter&) = delete;

    static inline int Reads = 0;
    static inline int Writes = 0;

private:
    static bool Count(const TPhysicalFile&, bool write) {
        ++(write ? Writes : Reads);
        return false;
    }
};

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

class TBlobTest : public ::testing::Test {
protected:
    void SetUp() override { CreateFileList(); }
    void TearDown() override {
        Files.clear();
        FreeFileList();
    }

    // A BLOB file object on Dir's "T.BLB" (or another name), created or opened.
    TBlobFile& MakeFile(uint16_t blockSize, bool create, const std::string& name = "T.BLB") {
        Files.push_back(std::make_unique<TBlobFile>(Table));
        TBlobFile& file = *Files.back();
        file.FileName = Dir.File(name);
        file.SetBlockSize(blockSize);
        if (create)
            file.CreateFile();
        else
            file.Open();
        return file;
    }

    // A new file with its header written, closed (a created file is held exclusively).
    void CreateClosed(uint16_t blockSize, const std::string& name = "T.BLB") {
        TBlobFile& file = MakeFile(blockSize, true, name);
        file.WriteHeader(false);
        file.Close();
    }

    // What the table's flush does for the BLOB file.
    static void Flush(TBlobFile& file) {
        file.WriteDirtyBlocks();
        file.WriteHeader(false);
    }

    // Saves value under id into the chain from first; the new first block.
    static int32_t SaveValue(TBlobCursor& cursor, int32_t id, const std::vector<uint8_t>& value,
                             int32_t first = 0) {
        TBlobBuffer buffer(cursor);
        buffer.BlobId = id;
        buffer.FirstBlock = first;
        buffer.Write(0, static_cast<uint32_t>(value.size()), value.data());
        if (value.empty())
            buffer.SaveEmpty();
        else
            buffer.Save();
        return buffer.FirstBlock;
    }

    static std::vector<uint8_t> LoadValue(TBlobCursor& cursor, int32_t id, int32_t first) {
        TBlobBuffer buffer(cursor);
        buffer.BlobId = id;
        buffer.FirstBlock = first;
        buffer.Load();
        return {buffer.GetData(), buffer.GetData() + buffer.GetSize()};
    }

    // The blocks of the chain from first, following next links (bounded).
    static std::vector<int32_t> ChainBlocks(TBlobFile& file, int32_t first) {
        std::vector<int32_t> blocks;
        for (int32_t b = first;
             b != 0 && blocks.size() <= static_cast<size_t>(file.GetBlockCount());) {
            blocks.push_back(b);
            TBlock* block = nullptr;
            EXPECT_TRUE(file.GetBlock(nullptr, b, 1, false, block));
            b = block->GetNextBlock();
            file.ReleaseBlock(block);
        }
        return blocks;
    }

    // Every block of the file is in exactly one of the chains or on the free chain.
    static void ExpectNoLeakedBlocks(TBlobFile& file, const std::vector<int32_t>& firsts) {
        std::multiset<int32_t> seen;
        for (int32_t first : firsts)
            for (int32_t b : ChainBlocks(file, first))
                seen.insert(b);
        for (int32_t b : ChainBlocks(file, file.GetFreeHead()))
            seen.insert(b);
        std::multiset<int32_t> all;
        for (int32_t b = 1; b <= file.GetBlockCount(); ++b)
            all.insert(b);
        EXPECT_EQ(seen, all);
    }

    TTempDir Dir;
    TFakeTableContext Table;
    std::vector<std::unique_ptr<TBlobFile>> Files;
};

}  // namespace quarne::test
