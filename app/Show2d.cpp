/*
 * Shows a height map as a colour image with a three-stop ramp, a matching ruler with range labels,
 * and two draggable markers joined by a yellow XOR line; the samples along that line feed the
 * profile view. LoadData stores the borrowed planes, scans their range, draws the map, ruler and
 * line, then samples the profile. The XOR line stays drawn: every change to the picture or to a
 * marker erases it by drawing it again at the old place, then draws it anew.
 * ResultViewPlanesChanged makes every view drop its planes and puts off one reload until control
 * returns to the event loop.
 */
#include "Show2d.h"

#include "Apperror.h"
#include "Dialogs.h"
#include "Format.h"
#include "Forms.h"
#include "Main.h"
#include "Phaseshiftmoire.h"
#include "Show3d.h"
#include "Showdata.h"
#include "Showprofile.h"

#include <QCoreApplication>
#include <QHideEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// The one 2D view the other views and the plane notification reach; the destructor clears it when
// this form goes away.
TShow2DForm* Show2DForm = nullptr;

namespace {

constexpr QRgb kWhite = 0xFFFFFFFFu;
// XOR colour of the marker line: on a white pixel 0xFFFFFF ^ 0xFFFF00 leaves 0x0000FF, so the line
// shows blue on white map areas.
constexpr QRgb kYellow = 0xFFFFFF00u;

// A channel value computed in floating point, truncated toward zero and kept in 0..255.
int Channel(double c)
{
    if (!(c > 0.0)) return 0;   // also not a number
    if (c >= 255.0) return 255;
    // Truncation, not rounding: 254.9 gives 254.
    return static_cast<int>(c);
}

QRgb StopColour(const int stop[3]) { return qRgb(stop[0], stop[1], stop[2]); }

void SetLabelColour(QLabel* label, const int stop[3])
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QColor(stop[0], stop[1], stop[2]));
    label->setPalette(p);
}

// The marker pictures: a triangle pointing at the marker centre (8, 7) on a background
// that is see-through; Start Point from above, End Point from below.
QImage MarkerPicture(bool start)
{
    // This background is the colour the constructor makes see-through, so only the triangle is
    // shown.
    const QRgb background = qRgb(0, 128, 128);
    QImage picture(TShow2DForm::kMarkerWidth, TShow2DForm::kMarkerHeight, QImage::Format_RGB32);
    picture.fill(background);
    const QRgb edge = qRgb(0, 0, 0);
    const QRgb fill = start ? qRgb(255, 255, 255) : qRgb(255, 0, 255);
    // Row d is 2 x (7 - d) + 1 pixels wide: d = 0 is a 15-pixel black edge row at the far end, d =
    // 7 a single pixel at the centre row.
    for (int d = 0; d <= 7; ++d) {
        const int y = start ? d : 14 - d;   // rows from the far end toward the centre
        const int half = 7 - d;
        for (int x = 8 - half; x <= 8 + half; ++x)
            picture.setPixel(x, y, (x == 8 - half || x == 8 + half || d == 0) ? edge : fill);
    }
    // The centre pixel is drawn black so the marker's tip is marked.
    picture.setPixel(8, 7, edge);
    return picture;
}

}  // namespace

// ---- TImageBox ------------------------------------------------------------------------

TImageBox::TImageBox(int width, int height, QWidget* parent)
    : QWidget(parent), Picture(width, height, QImage::Format_RGB32)
{
    // A new box shows white until its owner draws into Picture.
    Picture.fill(kWhite);
    setFixedSize(width, height);
}

void TImageBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Without see-through the stored picture is drawn as it is.
    if (!Transparent) {
        painter.drawImage(0, 0, Picture);
        return;
    }
    // The copy is changed, so Picture keeps its see-through colour for the next paint.
    QImage shown = Picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < shown.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(shown.scanLine(y));
        for (int x = 0; x < shown.width(); ++x)
            if ((row[x] | 0xFF000000u) == (TransparentColor | 0xFF000000u)) row[x] = 0;
    }
    painter.drawImage(0, 0, shown);
}

void TImageBox::mousePressEvent(QMouseEvent* event)
{
    // Coordinates are local to this box, so a marker's events are in the marker's own pixels.
    const QPoint p = event->position().toPoint();
    // Press and release report the one button that changed; moves report every button held.
    if (OnMouseDown) OnMouseDown(event->button(), p.x(), p.y());
}

void TImageBox::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (OnMouseMove) OnMouseMove(event->buttons(), p.x(), p.y());
}

void TImageBox::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (OnMouseUp) OnMouseUp(event->button(), p.x(), p.y());
}

// ---- ramp and lines -------------------------------------------------------------------

TMapRange ScanRange(const float* heights, const uint8_t* mask, size_t count, float offset)
{
    // Starts at Max -1.0e10 and Min 1.0e10, so the first valid value sets both.
    TMapRange range;
    if (heights)
        for (size_t i = 0; i < count; ++i) {
            // Mask byte 255 marks an invalid pixel; a null mask makes every pixel count.
            if (mask && mask[i] == 255) continue;
            const float v = heights[i] + offset;
            if (v > range.Max) range.Max = v;
            if (v < range.Min) range.Min = v;
        }
    // With no valid pixel Mid is (-1.0e10 + 1.0e10) x 0.5 = 0.
    range.Mid = (range.Max + range.Min) * 0.5f;
    return range;
}

QRgb ValueToColor(float v, const TMapRange& range, const TColorStops& stops)
{
    // An empty range takes the min stop and a flat one the mid stop, so neither divides by a zero
    // span.
    if (range.Empty()) return StopColour(stops.Min);
    if (range.Max == range.Min) return StopColour(stops.Mid);
    int c[3];
    // Example with Min 0, Mid 5, Max 10 and v 7.5: d = 5, R = 255 x 0.5 + 255 x 0.5 = 255, G = 0 +
    // 255 x 0.5 = 127.5 -> 127, B = 0, giving (255, 127, 0).
    if (v > range.Mid) {
        const float d = range.Max - range.Mid;
        for (int k = 0; k < 3; ++k)
            c[k] = Channel(double(stops.Max[k]) * double(v - range.Mid) / double(d) +
                           double(stops.Mid[k]) * double(range.Max - v) / double(d));
    } else {
        const float d = range.Mid - range.Min;
        for (int k = 0; k < 3; ++k)
            c[k] = Channel(double(stops.Mid[k]) * double(v - range.Min) / double(d) +
                           double(stops.Min[k]) * double(range.Mid - v) / double(d));
    }
    return qRgb(c[0], c[1], c[2]);
}

QRgb RulerRowColor(int r, int height, const TColorStops& stops)
{
    // Ruler of 217 rows: half = 108, so row 0 is the max stop, row 108 the mid stop, and rows
    // 109..216 move toward the min stop.
    const int half = height / 2;
    if (half <= 0) return StopColour(stops.Mid);
    const double h = half;
    int c[3];
    for (int k = 0; k < 3; ++k) {
        // Both halves divide by half, so the lower half ends at row 216 as the min stop plus 1/108
        // of the mid stop, e.g. red 255 / 108 -> 2.
        if (r <= half)
            c[k] = Channel((half - r) * stops.Max[k] / h + r * stops.Mid[k] / h);
        else
            c[k] = Channel((height - r) * stops.Mid[k] / h + (r - half) * stops.Min[k] / h);
    }
    return qRgb(c[0], c[1], c[2]);
}

void DrawRuler(QImage& ruler, const TColorStops& stops)
{
    // Each row is one colour, worked out once and copied across the row.
    for (int r = 0; r < ruler.height(); ++r) {
        const QRgb colour = RulerRowColor(r, ruler.height(), stops);
        QRgb* row = reinterpret_cast<QRgb*>(ruler.scanLine(r));
        for (int x = 0; x < ruler.width(); ++x) row[x] = colour;
    }
}

QString RangeLabelText(float value)
{
    return QFormat("%-10.3f", double(value));
}

std::vector<QPoint> LinePixels(QPoint a, QPoint b)
{
    std::vector<QPoint> pixels;
    // Integer error-term line walk: a step in x when 2 x err >= dy, a step in y when 2 x err <=
    // dx, both for a diagonal step.
    int x = a.x(), y = a.y();
    const int dx = std::abs(b.x() - x), dy = -std::abs(b.y() - y);
    const int sx = x < b.x() ? 1 : -1, sy = y < b.y() ? 1 : -1;
    // Example (0, 0) to (3, 1): dx 3, dy -1, err 2; the pixels come out (0, 0), (1, 0), (2, 1),
    // (3, 1).
    int err = dx + dy;
    for (;;) {
        pixels.emplace_back(x, y);
        if (x == b.x() && y == b.y()) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    return pixels;
}

void XorPixels(QImage& image, const std::vector<QPoint>& pixels, QRgb colour)
{
    // A pixel listed twice would be XORed twice and so left unchanged; sorting by row then column
    // lets std::unique drop the repeats first.
    std::vector<QPoint> unique(pixels);
    std::sort(unique.begin(), unique.end(), [](const QPoint& p, const QPoint& q) {
        return p.y() != q.y() ? p.y() < q.y() : p.x() < q.x();
    });
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    // Only R, G and B are flipped; alpha stays opaque.
    const QRgb bits = colour & 0x00FFFFFFu;
    for (const QPoint& p : unique) {
        // Markers may sit so the line touches an edge; points outside the picture are left alone.
        if (!image.valid(p)) continue;
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(p.y()));
        row[p.x()] ^= bits;
    }
}

void XorLine(QImage& image, QPoint a, QPoint b, QRgb colour)
{
    XorPixels(image, LinePixels(a, b), colour);
}

// ---- TShow2DForm ----------------------------------------------------------------------

TShow2DForm::TShow2DForm(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Show2DForm"));
    setWindowTitle(QStringLiteral("2D Color map"));
    setFixedSize(402, 286);

    QFont small = font();
    small.setPointSize(7);
    auto label = [&](const QString& text, int x, int y, int w = 78) {
        auto* l = new QLabel(text, this);
        l->setFont(small);
        l->setGeometry(x, y, w, 13);
        return l;
    };

    // Tracking delivers moves with no button held, so the position labels follow the bare mouse.
    ColorImage = new TImageBox(kMapImageWidth, kMapImageHeight, this);
    ColorImage->setObjectName(QStringLiteral("ColorImage"));
    ColorImage->move(0, 0);
    ColorImage->setMouseTracking(true);
    ColorImage->OnMouseMove = [this](Qt::MouseButtons, int x, int y) { ColorImageMouseMove(x, y); };

    // The markers are children of the map box, so their x() and y() are map-box pixels, the same
    // space as the line and StartCentre/EndCentre.
    UpImage = new TImageBox(kMarkerWidth, kMarkerHeight, ColorImage);
    UpImage->setObjectName(QStringLiteral("UpImage"));
    UpImage->setToolTip(QStringLiteral("Start Point"));
    UpImage->Picture = MarkerPicture(true);
    DownImage = new TImageBox(kMarkerWidth, kMarkerHeight, ColorImage);
    DownImage->setObjectName(QStringLiteral("DownImage"));
    DownImage->setToolTip(QStringLiteral("End Point"));
    DownImage->Picture = MarkerPicture(false);
    // Each marker's see-through colour is one of its own pixels.
    UpImage->Transparent = true;
    // Pixel (0, 0) is a corner outside the triangle, so it holds the background colour.
    UpImage->TransparentColor = UpImage->Picture.pixel(0, 0);
    DownImage->Transparent = true;
    // For the End Point, row 10 spans x 5..11, so (12, 10) lies outside the triangle and holds the
    // background colour.
    DownImage->TransparentColor = DownImage->Picture.pixel(12, 10);
    // Starting centres are (32, 119) and (280, 119), a level line across the map.
    UpImage->move(24, 112);
    DownImage->move(272, 112);
    UpImage->setCursor(Qt::PointingHandCursor);
    DownImage->setCursor(Qt::PointingHandCursor);
    UpImage->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { UpImageMouseDown(b, x, y); };
    UpImage->OnMouseMove = [this](Qt::MouseButtons, int x, int y) { UpImageMouseMove(x, y); };
    UpImage->OnMouseUp = [this](Qt::MouseButton, int x, int y) { UpImageMouseUp(x, y); };
    DownImage->OnMouseDown = [this](Qt::MouseButton b, int x, int y) { DownImageMouseDown(b, x, y); };
    DownImage->OnMouseMove = [this](Qt::MouseButtons, int x, int y) { DownImageMouseMove(x, y); };
    DownImage->OnMouseUp = [this](Qt::MouseButton, int x, int y) { DownImageMouseUp(x, y); };

    PosLabel = label(QStringLiteral("(0  , 0  )"), 326, 1);
    PosLabel->setObjectName(QStringLiteral("PosLabel"));
    Pos2Label = label(QStringLiteral("(0  , 0  )"), 326, 14);
    Pos2Label->setObjectName(QStringLiteral("Pos2Label"));
    UnitLabel = label(QStringLiteral("( mm )"), 346, 28);

    ColorRulerImage = new TImageBox(kRulerWidth, kRulerHeight, this);
    ColorRulerImage->setObjectName(QStringLiteral("ColorRulerImage"));
    ColorRulerImage->move(326, 44);
    MaxColorLabel = label(QString(), 345, 44 - 4, 57);
    MaxColorLabel->setObjectName(QStringLiteral("MaxColorLabel"));
    MidColorLabel = label(QString(), 345, 44 + kRulerHeight / 2 - 6, 57);
    MidColorLabel->setObjectName(QStringLiteral("MidColorLabel"));
    MinColorLabel = label(QString(), 345, 44 + kRulerHeight - 10, 57);
    MinColorLabel->setObjectName(QStringLiteral("MinColorLabel"));

    // FormCreate: the marker line is drawn once (XOR) and stays drawn from then on.
    DrawMarkerLine();
    // Makes ResultViewPlanesChanged run whenever planes change.
    TPhaseShiftMoire::SetPlanesChanged(&ResultViewPlanesChanged);
}

TShow2DForm::~TShow2DForm()
{
    // Clears the global only when it points at this form, so a newer form isn't forgotten.
    if (Show2DForm == this) Show2DForm = nullptr;
}

QPoint TShow2DForm::StartCentre() const
{
    // With a 17 x 15 marker this is left + 8, top + 7, the triangle's tip.
    return QPoint(UpImage->x() + kMarkerWidth / 2, UpImage->y() + kMarkerHeight / 2);
}

QPoint TShow2DForm::EndCentre() const
{
    return QPoint(DownImage->x() + kMarkerWidth / 2, DownImage->y() + kMarkerHeight / 2);
}

void TShow2DForm::LoadData(const float* heights, const uint8_t* mask, int32_t width,
                           int32_t height, float offset)
{
    // A null plane or a zero or negative size stores nothing: width 0 and height 0, an empty
    // range, and a white map.
    const bool usable = heights && width > 0 && height > 0;
    heights_ = usable ? heights : nullptr;
    mask_ = usable ? mask : nullptr;
    width_ = usable ? width : 0;
    height_ = usable ? height : 0;
    offset_ = offset;
    // Map pixels per image pixel: a 642-pixel-wide map gives 642 / 321 = 2.0.
    xScale_ = float(width_) / float(kMapImageWidth);
    yScale_ = float(height_) / float(kMapImageHeight);
    // size_t keeps width x height from overflowing int for large maps.
    range_ = ScanRange(heights_, mask_, size_t(width_) * size_t(height_), offset_);
    // The map is drawn before sampling, so a too-long line still leaves the new map on screen.
    DrawMap();
    SampleProfile();
    // The profile view gets the same Max, Mid and Min as the map, so both use one colour scale.
    if (ShowProfileForm) {
        ShowProfileForm->SetRange(profile_.data(), profileCount_, range_.Max, range_.Mid,
                                  range_.Min);
        ShowProfileForm->SetProfile(profile_.data(), profileCount_);
    }
}

void TShow2DForm::ForgetData()
{
    // Range, profile and picture are kept; zero scales make the mouse read-out give map pixel (0,
    // 0) until the next load.
    heights_ = nullptr;
    mask_ = nullptr;
    width_ = height_ = 0;
    xScale_ = yScale_ = 0.0f;
}

void TShow2DForm::DrawMap()
{
    QImage& picture = ColorImage->Picture;
    // Filling white also wipes the old XOR line, which DrawMarkerLine draws again below.
    picture.fill(kWhite);
    // The map is stretched onto the rectangle (0, 0)-(width - 1, height - 1) of the image,
    // its right and bottom edges exclusive; each image pixel shows the map pixel under it.
    const int dw = kMapImageWidth - 1, dh = kMapImageHeight - 1;
    if (heights_) {
        for (int dy = 0; dy < dh; ++dy) {
            // Integer scaling over dh = 285 rows: with a 570-row map, image row 100 reads map row
            // 100 x 570 / 285 = 200; as dy < dh, sy stays below height_.
            const int sy = int(int64_t(dy) * height_ / dh);
            QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(dy));
            for (int dx = 0; dx < dw; ++dx) {
                const int sx = int(int64_t(dx) * width_ / dw);
                const size_t i = size_t(sy) * size_t(width_) + size_t(sx);
                // Invalid pixels are shown white, the same as the empty border.
                row[dx] = (mask_ && mask_[i] == 255) ? kWhite : ValueToColor(heights_[i] + offset_);
            }
        }
    }
    // The line goes on after the map pixels so it lies over them.
    DrawMarkerLine();
    DrawColorRuler();
}

void TShow2DForm::DrawColorRuler()
{
    DrawRuler(ColorRulerImage->Picture, stops_);
    ColorRulerImage->update();
    MaxColorLabel->setText(RangeLabelText(range_.Max));
    MidColorLabel->setText(RangeLabelText(range_.Mid));
    MinColorLabel->setText(RangeLabelText(range_.Min));
    SetLabelColour(MaxColorLabel, stops_.Max);
    SetLabelColour(MidColorLabel, stops_.Mid);
    SetLabelColour(MinColorLabel, stops_.Min);
}

void TShow2DForm::DrawMarkerLine()
{
    // XOR makes one call draw the line and the next identical call erase it.
    XorLine(ColorImage->Picture, StartCentre(), EndCentre(), kYellow);
    ColorImage->update();
}

void TShow2DForm::SampleProfile()
{
    if (!heights_) {
        profileCount_ = 0;
        return;
    }
    // Screen-to-map conversion clamped so a marker at the far edge still reads a pixel inside the
    // map.
    auto mapX = [this](int x) { return std::clamp(int(float(x) * xScale_), 0, width_ - 1); };
    auto mapY = [this](int y) { return std::clamp(int(float(y) * yScale_), 0, height_ - 1); };
    const QPoint s = StartCentre(), e = EndCentre();
    const int x1 = mapX(s.x()), y1 = mapY(s.y()), x2 = mapX(e.x()), y2 = mapY(e.y());
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    // Truncated Euclidean length in map pixels: from (0, 0) to (3, 4) gives 5 samples; ends on the
    // same map pixel give 0.
    const int count = int(std::sqrt(double(dx) * dx + double(dy) * dy));
    // Checked before profile_ is written, so the old samples and count stay as they were.
    if (count >= kProfileCapacity) throw EAppError("profile buufer is not enough");

    auto sample = [this](int x, int y) {
        const size_t i = size_t(y) * size_t(width_) + size_t(x);
        // Invalid pixels take the range's Mid, so they sit on the mid level of the profile.
        return (mask_ && mask_[i] == 255) ? range_.Mid : heights_[i] + offset_;
    };
    // Mend: sample i lies i / count of the way along the drawn segment, never past its end.
    // (Stepping one pixel along the longer axis count times overran the end marker on a
    // slanted line.) Positions are truncated, in whole-number arithmetic so that a
    // horizontal or vertical line steps exactly one pixel per sample.
    auto along = [count](int from, int to, int i) {
        // Example from 10 to 0 with count 4, i = 1: num = -10, C++ division gives -2, the
        // remainder is not zero and num is negative, so q = -3 and the position is 7, the floor of
        // 7.5.
        const int64_t num = int64_t(i) * (to - from);
        int64_t q = num / count;
        if (num % count != 0 && num < 0) --q;   // floor: the position itself is truncated
        return from + int(q);
    };
    // Sample 0 is the start marker's pixel; with count 0 it is written but not counted.
    profile_[0] = sample(x1, y1);
    // i stops at count - 1, so the last sample is one step short of the end marker's pixel.
    for (int i = 1; i < count; ++i) {
        const int x = std::clamp(along(x1, x2, i), 0, width_ - 1);
        const int y = std::clamp(along(y1, y2, i), 0, height_ - 1);
        profile_[i] = sample(x, y);
    }
    profileCount_ = count;
}

void TShow2DForm::MarkerDown(TImageBox*, Qt::MouseButton button, int x, int y)
{
    // Any button records the grab offset; only the left one starts a drag.
    if (button == Qt::LeftButton) dragging_ = true;
    // The grab point in the marker's own pixels, kept for the whole drag.
    down_ = QPoint(x, y);
}

void TShow2DForm::MoveMarker(TImageBox* marker, int x, int y)
{
    // x is relative to the marker's current place, so x - down_.x() is the movement since the last
    // event; left stays in 0..303 and top in 0..270 so the marker stays on the map.
    const int left = std::clamp(marker->x() + x - down_.x(), 0, kMapImageWidth - kMarkerWidth - 1);
    const int top = std::clamp(marker->y() + y - down_.y(), 0, kMapImageHeight - kMarkerHeight - 1);
    marker->move(left, top);
}

void TShow2DForm::MarkerMove(TImageBox* marker, int x, int y)
{
    if (!dragging_) return;
    // The line must be erased at the old centres before the marker moves, or a stale copy would
    // stay in the picture.
    DrawMarkerLine();
    MoveMarker(marker, x, y);
    DrawMarkerLine();
    // Resampling costs a pass along the line, so it runs only while the profile view is shown.
    if (ShowProfileForm && ShowProfileForm->isVisible()) {
        try {
            SampleProfile();
        } catch (const EAppError& e) {
            // Mend: the message box takes the mouse, and the drag followed a button released meanwhile.
            // The drag ends here.
            dragging_ = false;
            ShowMessage(QString::fromUtf8(e.what()));
            return;
        }
        ShowProfileForm->SetProfile(profile_.data(), profileCount_);
    }
}

void TShow2DForm::MarkerUp(TImageBox* marker, int x, int y)
{
    // On release the marker takes its last move with the same erase, move, draw order.
    DrawMarkerLine();
    MoveMarker(marker, x, y);
    DrawMarkerLine();
    dragging_ = false;
}

void TShow2DForm::UpImageMouseDown(Qt::MouseButton button, int x, int y) { MarkerDown(UpImage, button, x, y); }
void TShow2DForm::UpImageMouseMove(int x, int y) { MarkerMove(UpImage, x, y); }
void TShow2DForm::UpImageMouseUp(int x, int y) { MarkerUp(UpImage, x, y); }
void TShow2DForm::DownImageMouseDown(Qt::MouseButton button, int x, int y) { MarkerDown(DownImage, button, x, y); }
void TShow2DForm::DownImageMouseMove(int x, int y) { MarkerMove(DownImage, x, y); }
void TShow2DForm::DownImageMouseUp(int x, int y) { MarkerUp(DownImage, x, y); }

void TShow2DForm::ColorImageMouseMove(int x, int y)
{
    PosLabel->setText(QFormat("(%3d, %3d)", x, y));
    // Screen to map pixels with the load's scale: xScale 2.0 turns x 100 into map column 200.
    const int a = int(float(x) * xScale_), b = int(float(y) * yScale_);
    Pos2Label->setText(QFormat("(%3d, %3d)", a, b));
    // The data view follows the mouse only while it is shown.
    if (ShowDataForm && ShowDataForm->isVisible()) ShowDataForm->ShowNeighbourhood(a, b);
}

void TShow2DForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only a hide the program asks for closes the linked views and drops the borrowed planes.
    if (event->spontaneous()) return;   // the desktop hid it (minimised), not the program
    if (ShowProfileForm) ShowProfileForm->hide();
    if (ShowDataForm) ShowDataForm->hide();
    // The hidden view drops its planes so it holds no plane that can be freed or replaced while it
    // is hidden.
    ForgetData();
}

void ResultViewPlanesChanged()
{
    // Mend: the views read planes freed or replaced under them (a use after free).
    if (Show2DForm) Show2DForm->ForgetData();
    if (Show3DForm) Show3DForm->ForgetData();
    if (ShowDataForm) ShowDataForm->ForgetData();
    // One reload for however many planes the running command replaces.
    static bool pending = false;
    if (pending || !QCoreApplication::instance()) return;
    pending = true;
    // A zero-delay timer runs after the current command gives control back to the event loop, so
    // the views reload once from the finished project.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        pending = false;
        if (MainForm) RunGuarded([] { MainForm->RefreshResultViews(); });
    });
}
