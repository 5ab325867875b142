// The parameter block of a statement request as the server receives it: the count (2),
// one 768-byte field descriptor item per parameter, then per parameter its value slot (the
// has-value byte and the value's physical size bytes) and, for a BLOB, one more item with
// its bytes. Read into the form the SQL engine binds (TParamValues): a value buffer of at
// most 65,535 bytes with each slot at its descriptor's offset, BLOBs by 32-bit handle.
//
// Contract: Read checks every count, width and offset before it copies anything and raises
// EMalformedRequest for a block that does not hold together; the statement's own check of
// the values (TQueryStatement::SetParams) comes on top. Values() points into the object,
// which must outlive its use.
#pragma once

#include <string>
#include <vector>

#include "engine/sql/query_statement.h"
#include "engine/wire/server_channel.h"

namespace quarne::server {

class TStatementParams {
public:
    void Read(TServerChannel& channel);
    const TParamValues& Values() const { return Params; }

private:
    std::vector<TFieldDescriptor> Descriptors;
    std::vector<const TFieldDescriptor*> Pointers;
    std::vector<uint8_t> Buffer;
    std::vector<std::string> Blobs;
    TParamValues Params;
};

}  // namespace quarne::server
