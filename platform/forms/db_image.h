// TDBImage: the data-aware image. It shows the picture held in a graphic BLOB field of the
// current record of its data source's dataset (DataSource, DataField), reading the field
// through the dataset's BLOB stream each time the record, the dataset or the field changes,
// and it empties when there is no such field or the link is inactive.
//
// The BLOB holds a BMP file, or a BMP file behind the eight-byte graphic header (count 1,
// type 0x0100, size) that graphic fields may carry. A value no reader knows, or one that
// cannot be read at all (a damaged BLOB file, a lock), shows as no picture, and LoadError
// says why: a browsing control does not stop the dataset's movement for one bad picture.
// A read that makes the dataset refresh (and so tell the image of a record change again)
// is not started over from inside itself.
//
// Ownership: the image owns its data link; the data source is the program's and may be
// freed first (the link then leaves it). The image only reads the field, never writes it.
#pragma once

#include <memory>
#include <string>

#include "platform/data/data_source.h"
#include "platform/forms/image.h"

namespace platform {

class TField;

class TDBImage : public TImage {
public:
    explicit TDBImage(TComponent* owner);
    ~TDBImage() override;
    std::string ClassName() const override { return "TDBImage"; }

    TDataSource* DataSource() const;
    void SetDataSource(TDataSource* value);
    const std::string& DataField() const { return FDataField; }
    void SetDataField(const std::string& value);
    // The field shown: DataField of the linked dataset while the link is active, else none.
    TField* Field() const;

    // Reads the picture of the current record again.
    void LoadPicture();
    // Why the last read found no picture it could show: the reading error's message, or
    // SInvalidBitmap; empty when it showed one, or there was none to show.
    const std::string& LoadError() const { return FLoadError; }

private:
    class TImageDataLink;

    std::unique_ptr<TImageDataLink> FDataLink;
    std::string FDataField;
    std::string FLoadError;
    bool FLoading = false;
};

}  // namespace platform
