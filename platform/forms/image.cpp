#include "platform/forms/image.h"

#include <QPainter>

namespace platform {

namespace {

// Paints the picture of its control at each repaint, so no copy of it is kept.
class TImageWidget : public QWidget {
public:
    explicit TImageWidget(const TPicture& picture) : FPicture(picture) {}

protected:
    void paintEvent(QPaintEvent*) override {
        if (FPicture.Bitmap().Empty()) return;
        QPainter painter(this);
        painter.drawImage(0, 0, FPicture.Bitmap().Image());
    }

private:
    const TPicture& FPicture;
};

}  // namespace

TImage::TImage(TComponent* owner) : TControl(owner, new TImageWidget(FPicture)) {}

TPicture& TImage::Picture() {
    // Whoever may change it: repainted at the next paint.
    Widget()->update();
    return FPicture;
}

}  // namespace platform
