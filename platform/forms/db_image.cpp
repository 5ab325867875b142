/*
 * Keeps an image control in step with one field of a dataset. The nested data link turns dataset
 * notifications into calls of LoadPicture, and both setters end in the same call. LoadPicture
 * copies the whole field into memory, drops the graphic header if there is one and lets TBitmap
 * decode the rest. Field is looked up afresh on each read, so no field pointer is kept between
 * reads.
 */
#include "platform/forms/db_image.h"

#include <cstring>

#include "platform/classes/memory_stream.h"
#include "platform/data/field.h"

namespace platform {

class TDBImage::TImageDataLink : public TDataLink {
public:
    explicit TImageDataLink(TDBImage& image) : FImage(image) {}

protected:
    void ActiveChanged() override { FImage.LoadPicture(); }
    void LayoutChanged() override { FImage.LoadPicture(); }
    void RecordChanged(TField* field) override {
        // A null field counts as a change of the whole record; a change to another field costs no
        // read.
        if (field == nullptr || field == FImage.Field()) FImage.LoadPicture();
    }

private:
    TDBImage& FImage;
};

namespace {

constexpr size_t GraphicHeaderSize = 8;

uint32_t ReadU32(const char* at) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(at);
    // Lowest byte first: 36 04 00 00 in hex gives 0x0436, or 1078. The top byte is cast before the
    // shift so that it cannot run into an int's sign bit.
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// Whether value opens with the graphic header that counts the bytes after it.
bool HasGraphicHeader(const std::string& value) {
    if (value.size() < GraphicHeaderSize) return false;
    static const char marker[4] = {1, 0, 0, 1};
    // The size must match too: a 1086-byte value passes only if its bytes 4 to 7 read 1078.
    return std::memcmp(value.data(), marker, sizeof marker) == 0 &&
           ReadU32(value.data() + 4) == value.size() - GraphicHeaderSize;
}

std::string ReadAll(TStream& stream) {
    std::string bytes;
    char chunk[8192];
    for (int32_t got; (got = stream.Read(chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<size_t>(got));
    return bytes;
}

}  // namespace

TDBImage::TDBImage(TComponent* owner) : TImage(owner), FDataLink(std::make_unique<TImageDataLink>(*this)) {}

// Defined here because unique_ptr needs the complete TImageDataLink to delete it.
TDBImage::~TDBImage() = default;

TDataSource* TDBImage::DataSource() const {
    return FDataLink->DataSource();
}

void TDBImage::SetDataSource(TDataSource* value) {
    FDataLink->SetDataSource(value);
    LoadPicture();
}

void TDBImage::SetDataField(const std::string& value) {
    FDataField = value;
    LoadPicture();
}

TField* TDBImage::Field() const {
    if (!FDataLink->Active() || FDataField.empty()) return nullptr;
    return FDataLink->DataSet()->FindField(FDataField);
}

void TDBImage::LoadPicture() {
    if (FLoading) return;
    FLoading = true;
    // Lowers the flag on every way out, early returns and exceptions included; left raised, it
    // would block all later loads.
    struct TLoadEnd {
        bool& Loading;
        ~TLoadEnd() { Loading = false; }
    } end{FLoading};
    FLoadError.clear();
    TBitmap& bitmap = Picture().Bitmap();
    TField* field = Field();
    if (field == nullptr || FDataLink->DataSet()->IsEmpty()) {
        bitmap.SetImage(QImage());
        return;
    }
    std::string value;
    try {
        std::unique_ptr<TStream> stream = FDataLink->DataSet()->CreateBlobStream(field, bmRead);
        value = ReadAll(*stream);
    } catch (const std::exception& error) {
        FLoadError = error.what();
        bitmap.SetImage(QImage());
        return;
    }
    if (HasGraphicHeader(value)) value.erase(0, GraphicHeaderSize);
    TMemoryStream picture;
    picture.WriteBuffer(value.data(), static_cast<int32_t>(value.size()));
    // Writing leaves the position at the end, where LoadFromStream would find nothing and empty
    // the bitmap.
    picture.SetPosition(0);
    try {
        bitmap.LoadFromStream(picture);
    } catch (const EInvalidGraphic& error) {
        FLoadError = error.what();
        // A failed load keeps the old image, which would be the previous record's picture.
        bitmap.SetImage(QImage());
    }
}

}  // namespace platform
