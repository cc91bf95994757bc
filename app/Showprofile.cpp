/*
 * Draws a profile of up to 2000 borrowed samples into a 364 x 187 picture. SetRange or SetProfile
 * stores the samples, ScaleProfile turns each one into a screen y, and Redraw repaints the
 * background, y axis, x axis and curve in that order. SetRange also replaces the max, mid and min
 * used by the scaling and the y labels; SetProfile keeps them. The plot area is computed once from
 * the image size, in the constructor.
 */
#include "Showprofile.h"

#include "Format.h"
#include "Show2d.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

TShowProfileForm* ShowProfileForm = nullptr;

namespace {

constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kYellow = 0xFFFFFF00u;

// A cosmetic pen of width 1 stays one pixel wide whatever the painter's transform.
QPen Pen(Qt::GlobalColor colour, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen{QColor(colour)};
    pen.setWidth(1);
    pen.setCosmetic(true);
    pen.setStyle(style);
    return pen;
}

}  // namespace

TShowProfileForm::TShowProfileForm(QWidget* owner) : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("ShowProfileForm"));
    setWindowTitle(QStringLiteral("Profile"));
    setFixedSize(kImageWidth, kImageHeight);

    ProfileImage = new TImageBox(kImageWidth, kImageHeight, this);
    ProfileImage->setObjectName(QStringLiteral("ProfileImage"));
    ProfileImage->move(0, 0);

    const int w = kImageWidth, h = kImageHeight, m = kMargin;
    // With 364 x 187 and a margin of 5: plot left is 354 / 5 + 5 = 75, width is 354 x 4 / 5 = 283,
    // and height is 177 x 4 / 5 = 141. The x axis therefore sits at y 146, the mid line at 75 and
    // the top at 5.
    plotLeft_ = (w - 2 * m) / 5 + m;
    plotWidth_ = (w - 2 * m) * 4 / 5;
    plotHeight_ = (h - 2 * m) * 4 / 5;

    QFont small = font();
    small.setPointSize(7);
    auto label = [&](const QString& text, int x, int y, int width, Qt::Alignment align = Qt::AlignLeft) {
        auto* l = new QLabel(text, this);
        l->setFont(small);
        l->setGeometry(x, y, width, 13);
        l->setAlignment(align | Qt::AlignVCenter);
        return l;
    };
    MaxLabel = label(QString(), 1, 0, 62, Qt::AlignRight);
    MaxLabel->setObjectName(QStringLiteral("MaxLabel"));
    MidLabel = label(QString(), 1, MidLineY() - 6, 62, Qt::AlignRight);
    MidLabel->setObjectName(QStringLiteral("MidLabel"));
    MinLabel = label(QString(), 1, XAxisY() - 12, 62, Qt::AlignRight);
    MinLabel->setObjectName(QStringLiteral("MinLabel"));
    HowmanyLabel = label(QStringLiteral("0"), w - 60, h - 15, 56, Qt::AlignRight);
    HowmanyLabel->setObjectName(QStringLiteral("HowmanyLabel"));
    YUnitLabel = label(QStringLiteral("( mm )"), plotLeft_ + 8, 2, 40);
    XUnitLabel = label(QStringLiteral("( pixel )"), plotLeft_ + plotWidth_ / 2 - 20, h - 15, 50);

    // Paints the empty axes before any samples arrive, while the count is still 0.
    Redraw();
}

void TShowProfileForm::SetRange(const float* samples, int count, float max, float mid, float min)
{
    samples_ = samples;
    // A null array gives no samples, and a count above 2000 is cut to the size of ys_. The array
    // must hold at least the clamped count, because ScaleProfile reads that many values.
    count_ = samples ? std::clamp(count, 0, kCapacity) : 0;
    max_ = max;
    mid_ = mid;
    min_ = min;
    ScaleProfile();
    Redraw();
}

void TShowProfileForm::SetProfile(const float* samples, int count)
{
    samples_ = samples;
    count_ = samples ? std::clamp(count, 0, kCapacity) : 0;
    ScaleProfile();
    Redraw();
}

void TShowProfileForm::ScaleProfile()
{
    const float range = max_ - min_;
    for (int i = 0; i < count_; ++i) {
        if (range == 0.0f) {
            ys_[i] = MidLineY();
            continue;
        }
        // Max maps to the top y and min to the x axis. Example: min 0, max 2 and sample 1 give 141
        // - 70.5 + 5 = 75.5, truncated to 75, which is the mid line.
        double y = plotHeight_ - plotHeight_ * double(samples_[i] - min_) / double(range) + kMargin;
        // y is clamped to -187..374 so the int cast cannot overflow. A NaN fails this comparison
        // and goes to -187.
        if (!(y > -kImageHeight)) y = -kImageHeight;   // also not a number
        if (y > 2 * kImageHeight) y = 2 * kImageHeight;
        ys_[i] = static_cast<int>(y);
    }
}

QPoint TShowProfileForm::CurvePoint(int i) const
{
    if (i == 0 || count_ == 0) return QPoint(plotLeft_, count_ ? ys_[0] : MidLineY());
    // The samples share the plot width evenly. 283 samples give a step of 1 pixel; 2000 give about
    // 0.14, so several samples land on the same x. The last sample stays one step short of the
    // right end.
    const float step = float(plotWidth_) / float(count_);
    return QPoint(static_cast<int>(float(i) * step) + plotLeft_, ys_[i]);
}

void TShowProfileForm::Redraw()
{
    // Each redraw starts from a fresh white picture, and the curve is drawn last, over the axes.
    ProfileImage->Picture.fill(kWhite);
    DrawYAxis();
    DrawXAxis();
    DrawCurve();
    ProfileImage->update();
}

void TShowProfileForm::DrawYAxis()
{
    // Each Draw function has its own painter, which ends when the function returns, before the
    // next step paints the same picture.
    QPainter p(&ProfileImage->Picture);
    const int x = plotLeft_, top = TopY();
    p.setPen(Pen(Qt::red));
    p.drawLine(x, XAxisY(), x, top);
    p.drawLine(x, top, x - 5, top + 5);
    p.drawLine(x, top, x + 5, top + 5);
    p.setPen(Pen(Qt::green));
    for (int y : {XAxisY(), MidLineY(), top}) p.drawLine(x, y, x - 10, y);
    MaxLabel->setText(QFormat("%8.3f", double(max_)));
    MidLabel->setText(QFormat("%8.3f", double(mid_)));
    MinLabel->setText(QFormat("%8.3f", double(min_)));
    p.setPen(Pen(Qt::green, Qt::DashDotDotLine));
    p.drawLine(x, MidLineY(), x + plotWidth_, MidLineY());
}

void TShowProfileForm::DrawXAxis()
{
    QPainter p(&ProfileImage->Picture);
    const int y = XAxisY(), end = plotLeft_ + plotWidth_;
    p.setPen(Pen(Qt::red));
    p.drawLine(plotLeft_, y, end, y);
    p.drawLine(end, y, end - 5, y - 5);
    p.drawLine(end, y, end - 5, y + 5);
    p.setPen(Pen(Qt::green));
    // The ticks fall at 75, 169, 263 and 358: the start, the thirds and the end of the plot width.
    for (int x : {plotLeft_, plotLeft_ + plotWidth_ / 3, plotLeft_ + plotWidth_ * 2 / 3, end})
        p.drawLine(x, y, x, y + 10);
    HowmanyLabel->setText(QString::number(count_));
}

void TShowProfileForm::DrawCurve()
{
    // With only one sample the loop below adds no segment.
    if (count_ <= 0) return;
    std::vector<QPoint> pixels;
    QPoint from = CurvePoint(0);
    for (int i = 1; i < count_; ++i) {
        const QPoint to = CurvePoint(i);
        const std::vector<QPoint> segment = LinePixels(from, to);
        pixels.insert(pixels.end(), segment.begin(), segment.end());
        from = to;
    }
    XorPixels(ProfileImage->Picture, pixels, kYellow);
}
