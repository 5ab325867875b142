/*
 * Turns a parameter list into descriptors, one value buffer and a list of BLOB copies, in two
 * passes. The first pass picks each slot with ParamSlotOf and checks the limits; the second writes
 * descriptors and values at running offsets, so both must advance by the same Size + 1. FValues is
 * filled last, when the vectors it refers to have stopped growing.
 */
#include "components/query_params.h"

#include <algorithm>
#include <cstring>

#include "components/field_type_map.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_errors.h"
#include "engine/storage/field_types.h"
#include "platform/data/database_error.h"

namespace quarne {

using platform::TParam;

namespace {

constexpr size_t MaxParamName = 30;
constexpr uint8_t BcdParamScale = 4;

// A range test: whatever type the platform numbers between these two counts as a BLOB.
bool IsBlobParamType(platform::TFieldType type) {
    return type >= platform::ftBlob && type <= platform::ftTypedBinary;
}

bool IsCharacterType(platform::TFieldType type) {
    return type == platform::ftString || type == platform::ftFixedChar;
}

[[noreturn]] void RefuseParam(const TParam& param, int index, const std::string& why) {
    RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {}, {}, {}, {}, {},
                          "Parameter " + std::to_string(index + 1) + " ('" + param.Name() +
                              "') " + why);
}

std::string TrimRight(std::string text) {
    // Empty or all-blank text gives npos and is erased from 0; "ab  " gives 1 and is cut from
    // position 2.
    const size_t end = text.find_last_not_of(' ');
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

}  // namespace

TParamSlot ParamSlotOf(const TParam& param) {
    const platform::TFieldType type = param.DataType();
    const TEngineFieldType engine = EngineFieldType(type);
    TParamSlot slot;
    // The untrimmed length decides: 250 characters still pass as a string, 251 become a BLOB even
    // when some are trailing blanks.
    const bool longText = IsCharacterType(type) && param.AsString().size() > MaxStringParamLength;
    if (longText || IsBlobParamType(type)) {
        // A long string is a plain BLOB, whatever its string subtype.
        slot.Type = FieldType::Blob;
        slot.SubType = longText ? 0 : engine.SubType;
        slot.Size = ParamLimit::BlobSlotSize;
        slot.Blob = true;
        return slot;
    }
    slot.Type = engine.Type;
    slot.SubType = engine.SubType;
    slot.Size = param.GetDataSize();
    return slot;
}

TQueryParamBlock::TQueryParamBlock(const platform::TParams& params,
                                   const platform::TComponent* owner) {
    const int count = params.Count();
    if (count > ParamLimit::MaxParams)
        RaiseErrorWithContext(QUARNE_SQLPARSE, {}, {}, {}, {}, {}, {},
                              "Too many parameters: " + std::to_string(count) + " (at most " +
                                  std::to_string(ParamLimit::MaxParams) + ")");
    std::vector<TParamSlot> slots;
    slots.reserve(static_cast<size_t>(count));
    uint32_t total = 0;
    for (int i = 0; i < count; ++i) {
        const TParam& param = params.Items(i);
        TParamSlot slot = ParamSlotOf(param);
        if (slot.Type == 0)
            platform::DatabaseErrorFmt(platform::SNoParameterValue, {param.Name()}, owner);
        if (!slot.Blob && slot.Size > UINT8_MAX)
            RefuseParam(param, i, "needs " + std::to_string(slot.Size) +
                                      " bytes; a value passes at most 255");
        // The extra byte is the has-value flag, so an 8-byte BLOB slot takes 9.
        total += static_cast<uint32_t>(slot.Size) + 1;
        if (total > ParamLimit::MaxBufferSize)
            RefuseParam(param, i, "does not fit: the parameters' values take at most 65535 bytes");
        slots.push_back(slot);
    }
    // Zero fill makes every slot start as NULL; the loop below writes a value only for parameters
    // that have one.
    FBuffer.assign(total, 0);
    FDescriptors.reserve(static_cast<size_t>(count));
    size_t offset = 0;
    for (int i = 0; i < count; ++i) {
        const TParam& param = params.Items(i);
        const TParamSlot& slot = slots[static_cast<size_t>(i)];
        const std::string name = param.Name().substr(0, std::min(param.Name().size(), MaxParamName));
        FDescriptors.push_back(MakeParamDescriptor(
            static_cast<int16_t>(i + 1), name, slot.Type, slot.SubType, slot.Size,
            slot.Type == FieldType::Bcd ? BcdParamScale : 0, offset));
        uint8_t* value = FBuffer.data() + offset;
        if (!param.IsNull()) {
            if (slot.Blob) {
                FBlobs.push_back(param.AsString());
                // The length goes to bytes 1 to 4 and the handle to bytes 5 to 8. The handle is
                // the list size after the push, so the first BLOB gets 1 and the zeros of a NULL
                // slot name none.
                StoreU32LE(value + 1, static_cast<uint32_t>(FBlobs.back().size()));
                StoreU32LE(value + 5, static_cast<uint32_t>(FBlobs.size()));
                value[0] = 1;
            } else if (slot.Type == FieldType::String) {
                // Trailing blanks are no part of a string value; only blanks is none.
                const std::string text = TrimRight(param.AsString());
                // The terminating zero is copied too, so the slot's Size has to count it.
                std::memcpy(value + 1, text.c_str(), text.size() + 1);
                value[0] = text.empty() ? 0 : 1;
            } else {
                param.GetData(value + 1);
                value[0] = 1;
            }
        }
        offset += static_cast<size_t>(slot.Size) + 1;
    }
    // Addresses are taken only now that FDescriptors is complete, because a growing vector may
    // move its elements.
    for (const TFieldDescriptor& descriptor : FDescriptors)
        FPointers.push_back(&descriptor);
    FValues.Descriptors = FPointers.data();
    FValues.Count = count;
    FValues.Buffer = FBuffer.data();
    FValues.BufferSize = FBuffer.size();
    // Keeps the order of the handles: handle n is entry n - 1.
    for (const std::string& blob : FBlobs)
        FValues.Blobs.emplace_back(blob);
}

}  // namespace quarne
