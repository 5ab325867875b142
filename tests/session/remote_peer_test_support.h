// The remote tests' fixture: an engine session made remote, pointed at a scripted peer
// (tests/support/scripted_peer.h), and the frames of the connect, login, settings, open
// and logout exchanges the peer expects. Trace lines are collected and checked for
// passwords and payloads at the end of each test. TRemoteTableImages builds what a server
// sends of a table and of a cursor's position, for the cursor tests and for the SQL
// layer's tests of a remote result.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/session/remote_client.h"
#include "engine/storage/data_table.h"
#include "engine/storage/field_descriptor.h"
#include "engine/wire/request_codes.h"
#include "tests/session/session_test_support.h"
#include "tests/support/scripted_peer.h"

namespace quarne::test {

constexpr uint32_t PeerSessionId = 7;

// items, then more: a reply's items put together from the pieces below.
inline std::vector<TBytes> With(std::vector<TBytes> items, const std::vector<TBytes>& more) {
    items.insert(items.end(), more.begin(), more.end());
    return items;
}

// What a server sends of a table, taken from a local one: the table information of an open
// reply, the cursor state, records and read-ahead entries.
struct TRemoteTableImages {
    using TItems = std::vector<TBytes>;

    explicit TRemoteTableImages(TDataTable& table) {
        Header.resize(DataHeaderSize);
        table.GetDataHeader(Header.data());
        for (int i = 1; i <= table.GetFieldCount(); ++i) {
            TBytes descriptor(FieldDescriptorSize);
            table.GetFieldDescriptor(i)->Store(descriptor.data());
            Descriptors.push_back(descriptor);
        }
        IndexHeader.resize(4096);
        table.GetIndexFile().GetHeaderImage(IndexHeader.data());
        BlobHeader.assign(table.GetBlobFile().GetHeaderImage(),
                          table.GetBlobFile().GetHeaderImage() + BlobFileHeaderSize);
        RecordSize = table.GetRecordSize();
    }

    TItems TableInfo(int64_t version) const {
        TItems items;
        if (version >= 30800) items.push_back(Item<uint8_t>(0));
        items.push_back(Item<uint8_t>(0));
        items.push_back(BytesItem(Header));
        for (const TBytes& d : Descriptors) items.push_back(BytesItem(d));
        items.push_back(BytesItem(IndexHeader));
        items.push_back(BytesItem(BlobHeader));
        return items;
    }
    // The cursor state in natural order (the position key is the physical record number),
    // of a table of 10 record slots, 8 of them live.
    static TItems State(int32_t recNo, int32_t count, bool bof, bool eof) {
        return {Item<int32_t>(recNo), Item<int32_t>(recNo), Item<int32_t>(count),
                Item<int32_t>(10),    Item<int32_t>(10),    Item<double>(693594.0 + 46000.5),
                Item<int32_t>(8),     Item<int32_t>(recNo), Item<uint8_t>(bof),
                Item<uint8_t>(eof)};
    }
    // The descriptor count and the descriptors of a result's fields, here the table's own.
    TItems FieldDescriptors() const {
        TItems items = {Item<uint16_t>(static_cast<uint16_t>(Descriptors.size()))};
        for (const TBytes& d : Descriptors) items.push_back(BytesItem(d));
        return items;
    }
    TBytes Record(uint8_t mark) const { return TBytes(RecordSize, mark); }
    // One buffered answer of a next or prior request.
    TItems Entry(int16_t result, int32_t recNo, uint8_t mark) const {
        return With(With({Item<int16_t>(result)}, State(recNo, 8, recNo == 0, false)),
                    {BytesItem(result == 0 ? Record(mark) : Record(0))});
    }

    TBytes Header, IndexHeader, BlobHeader;
    std::vector<TBytes> Descriptors;
    uint16_t RecordSize = 0;
};

class RemotePeerTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        Remote = CreateEngineSession(0);
        Remote->SetRemote(true);
        Remote->RemoteAddress = "127.0.0.1";
        Remote->RemotePort = Peer.Port();
        Remote->RemoteUser = "ann";
        Remote->RemotePassword = "secret";
        Remote->RemoteTrace = true;
        Remote->RemoteHandlers.SetTraceCallback(
            [this](const std::string& line) { Trace.push_back(line); });
    }
    void TearDown() override {
        FreeEngineSession(Remote);
        Peer.Finish();
        for (const std::string& failure : Peer.Failures()) ADD_FAILURE() << failure;
        for (const std::string& line : Trace) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
            EXPECT_EQ(line.find("Games"), std::string::npos) << line;
        }
        SessionTest::TearDown();
    }

    bool Compressed() const { return !Remote->Uncompressed; }
    TBytes Ok(const std::vector<TBytes>& items = {}) const { return Frame(0, items, Compressed()); }
    TBytes Refusal(uint16_t code) const {
        return Frame(code, {TextItem("ann"), TextItem("Games"), TextItem("Scores"), TextItem("Name"),
                            TextItem("ByName"), TextItem("detail")},
                     Compressed());
    }
    TBytes ConnectFrame() const {
        return Frame(REQUEST_CONNECTPARAMS,
                     {Item<int64_t>(32100), Item<uint8_t>(Remote->Uncompressed ? 1 : 0),
                      TextItem(TRemoteClient::ClientName())});
    }
    TBytes LoginFrame(const std::string& user, const std::string& password) const {
        return Frame(REQUEST_LOGIN, {TextItem(user), TextItem(password)}, Compressed());
    }
    TBytes ParamsFrame(bool withLockProtocol) const {
        std::vector<TBytes> items = {Item<uint8_t>(0), Item<uint8_t>(0), Item<uint8_t>(15),
                                     Item<uint16_t>(100)};
        if (withLockProtocol) items.push_back(Item<uint8_t>(0));
        items.push_back(Item<uint16_t>(20));
        return Frame(REQUEST_SESSIONPARAMS, items, Compressed());
    }
    TBytes OpenFrame(const std::string& name) const {
        return Frame(REQUEST_OPENDATADIR, {TextItem(name)}, Compressed());
    }
    TBytes ReconnectFrame() const {
        return Frame(REQUEST_RECONNECT, {Item<int64_t>(32100), Item<uint32_t>(PeerSessionId),
                                         Item<uint8_t>(Remote->Uncompressed ? 1 : 0)});
    }
    // The connect exchange (connect frames are never compressed) with a server of version.
    void ScriptConnect(std::optional<int64_t> version = 30400) {
        Peer.Expect(ConnectFrame());
        std::vector<TBytes> items = {Item<uint32_t>(PeerSessionId)};
        if (version) items.push_back(Item<int64_t>(*version));
        Peer.Send(Frame(0, items));
    }
    void ScriptSession(std::optional<int64_t> version = 30400) {
        ScriptConnect(version);
        Peer.Expect(LoginFrame("ann", "secret"));
        Peer.Send(Ok());
        Peer.Expect(ParamsFrame(version.value_or(30300) >= 30400));
        Peer.Send(Ok());
    }
    void ScriptLogout() {
        Peer.Expect(Frame(REQUEST_LOGOUT, {}, Compressed()));
        Peer.ExpectClosed();
    }
    int CountOf(uint16_t code) const {
        const auto frames = Peer.Received();
        return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](const TBytes& f) {
            return f.size() >= 6 && (f[4] | f[5] << 8) == code;
        }));
    }

    TScriptedPeer Peer;
    TDataSession* Remote = nullptr;
    std::vector<std::string> Trace;
};

}  // namespace quarne::test
