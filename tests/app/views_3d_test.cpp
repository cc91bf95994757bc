// The 3D view: the line table, the four orientations and their labels, the drawn lines,
// flat, empty and large maps.
#include "qt_environment.h"
#include "Show3d.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace qtenv;

constexpr QRgb kWhite = 0xFFFFFFFFu;
constexpr QRgb kBlack = 0xFF000000u;

class ThreeD : public ::testing::Test {
protected:
    // A w x h map with heights x + 1000 y.
    void Make(int w, int h)
    {
        width = w;
        height = h;
        // Both buffers are resized to w x h, with the product taken in size_t so that maps such as
        // 7 x 4100 don't overflow int. The mask starts all 0, and the tests set 255 wherever a
        // pixel is to be masked.
        heights.assign(size_t(w) * size_t(h), 0.0f);
        mask.assign(size_t(w) * size_t(h), 0);
        // The heights are stored row-major at y w + x, so in Make(100, 50) pixel (7, 43) holds
        // 43007 and the smallest height, at (0, 0), is 0.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) heights[size_t(y) * size_t(w) + size_t(x)] = float(x + 1000 * y);
    }
    // H reads with the same row-major index, so it is only meaningful after Make and for 0 <= x <
    // width, 0 <= y < height.
    float H(int x, int y) const { return heights[size_t(y) * size_t(width) + size_t(x)]; }
    // The view is given pointers into the two vectors, and every test changes heights or mask
    // before calling Load.
    void Load(float offset = 0.0f) { view.LoadData(heights.data(), mask.data(), width, height, offset); }
    // The order is horizontal low, horizontal high, vertical low, vertical high, which is the
    // order of every expected vector below.
    std::vector<QString> Labels() const
    {
        return {view.HoriLowLabel->text(), view.HoriHighLabel->text(), view.VertLowLabel->text(),
                view.VertHighLabel->text()};
    }

    // gtest builds a new fixture for each test, so each test starts with a fresh form in
    // orientation 0.
    TShow3DForm view;
    int width = 0, height = 0;
    std::vector<float> heights;
    std::vector<uint8_t> mask;
};

TEST_F(ThreeD, FormAndLineTable)
{
    EXPECT_EQ(view.windowTitle(), "3D Color map");
    EXPECT_EQ(view.ColorImage->Picture.size(), QSize(321, 261));
    EXPECT_EQ(view.ColorRulerImage->Picture.size(), QSize(10, 73));
    EXPECT_EQ(view.ColorRulerImage->y(), 8);
    // DepthLength is the denominator that DepthIndex uses to turn a line's depth into a map row or
    // column.
    EXPECT_EQ(view.DepthLength(), 170);
    const std::array<int, 38> expected = {91, 88, 86, 84, 82, 80, 78, 76, 73, 71, 69, 67, 65,
                                          63, 61, 59, 56, 54, 52, 50, 48, 46, 44, 41, 39, 37,
                                          35, 33, 31, 29, 27, 24, 22, 20, 18, 16, 14, 12};
    EXPECT_EQ(view.LineX(), expected);
    EXPECT_EQ(view.Orientation(), 0);
    EXPECT_TRUE(view.SpeedButton[0]->isChecked());
    EXPECT_FALSE(view.BitBtn1->isVisible());
    EXPECT_EQ(view.BitBtn1->text(), ">>>");
}

TEST_F(ThreeD, Map100x50InOrientation0)
{
    Make(100, 50);
    Load();
    EXPECT_EQ(view.DepthIndex(0), 0);
    EXPECT_EQ(view.DepthIndex(37), 43);   // trunc(148 x 50 / 170)
    view.FillLine(view.DepthIndex(37));
    ASSERT_EQ(view.LineBuffer().size(), 100u);
    // The buffer holds each height less the range minimum. Here the minimum is H(0, 0) = 0, so
    // entry 7 is H(7, 43) = 43007.
    EXPECT_EQ(view.LineBuffer()[7], H(7, 43) - view.Range().Min);
    // In orientation 0 the horizontal axis runs from 0 to the width and the vertical axis from 0
    // to the height. A single-digit zero is padded to "  0".
    EXPECT_EQ(Labels(), (std::vector<QString>{"  0", "100", "  0", "50"}));
}

TEST_F(ThreeD, Map100x50InOrientation1)
{
    Make(100, 50);
    Load();
    view.SpeedButton1Click();
    EXPECT_EQ(view.Orientation(), 1);
    EXPECT_TRUE(view.SpeedButton[1]->isChecked());
    // DepthIndex(0) is 0, and in orientation 1 index 0 names the rightmost column.
    view.FillLine(view.DepthIndex(0));
    ASSERT_EQ(view.LineBuffer().size(), 50u);   // down the columns
    EXPECT_EQ(view.LineBuffer()[0], H(99, 0));  // line 0 is column 99
    EXPECT_EQ(view.LineBuffer()[49], H(99, 49));
    EXPECT_EQ(view.DepthIndex(37), 87);         // trunc(148 x 100 / 170), counted from the right
    EXPECT_EQ(Labels(), (std::vector<QString>{"  0", "50", "100", "  0"}));
}

TEST_F(ThreeD, Orientations2And3)
{
    Make(100, 50);
    Load();
    // Orientation 2 starts from the bottom row and reads it right to left, so both label pairs
    // come out reversed compared with orientation 0.
    view.SpeedButton2Click();
    view.FillLine(0);
    ASSERT_EQ(view.LineBuffer().size(), 100u);
    EXPECT_EQ(view.LineBuffer()[0], H(99, 49));   // bottom row, right to left
    EXPECT_EQ(view.LineBuffer()[99], H(0, 49));
    EXPECT_EQ(Labels(), (std::vector<QString>{"100", "  0", "50", "  0"}));
    view.SpeedButton3Click();
    view.FillLine(0);
    ASSERT_EQ(view.LineBuffer().size(), 50u);
    EXPECT_EQ(view.LineBuffer()[0], H(0, 49));    // left column, bottom to top
    EXPECT_EQ(view.LineBuffer()[49], H(0, 0));
    EXPECT_EQ(Labels(), (std::vector<QString>{"50", "  0", "  0", "100"}));
}

TEST_F(ThreeD, NextOrientationWrapsAndPressesItsButton)
{
    Make(20, 10);
    Load();
    view.SpeedButton3Click();
    // From orientation 3 the next orientation wraps to 0, and only the new orientation's button
    // stays checked.
    view.BitBtn1Click();
    EXPECT_EQ(view.Orientation(), 0);
    EXPECT_TRUE(view.SpeedButton[0]->isChecked());
    EXPECT_FALSE(view.SpeedButton[3]->isChecked());
    view.BitBtn1Click();
    EXPECT_EQ(view.Orientation(), 1);
    // The orientation survives reloading.
    Load();
    // Reloading keeps the current orientation instead of going back to 0.
    EXPECT_EQ(view.Orientation(), 1);
}

TEST_F(ThreeD, LinesRiseByHeightWithColouredTops)
{
    // With 230 columns each column takes one pixel, so column c is drawn at x 91 + c. Column 5 is
    // therefore at x 96.
    Make(230, 50);   // column scale 1
    std::fill(heights.begin(), heights.end(), 0.0f);
    heights[5] = 10.0f;   // row 0, column 5: the maximum
    Load();
    const QImage& p = view.ColorImage->Picture;
    // Line 0 (row 0) on baseline 81 from x 91: column 5 rises by 73 to y 8, red on top.
    EXPECT_EQ(p.pixel(96, 8), qRgb(255, 0, 0));
    // At y 40, between the top and the baseline, the raised column is still white, so only its top
    // pixel is coloured.
    EXPECT_EQ(p.pixel(96, 40), kWhite);
    // The other columns are the minimum: blue on the baseline.
    EXPECT_EQ(p.pixel(150, 81), qRgb(0, 0, 255));
    // The end columns are redrawn dotted black with their top pixel coloured again: line 1
    // starts at x 88 on baseline 85.
    EXPECT_EQ(p.pixel(88, 85), qRgb(0, 0, 255));
}

TEST_F(ThreeD, MaskedPixelSitsOnTheBaselineInTheMinColour)
{
    Make(230, 50);
    // A mask value of 255 marks a pixel as masked. Here the whole of row 0 is masked, although its
    // heights 0..229 would otherwise rise above the baseline.
    for (int x = 0; x < 230; ++x) mask[size_t(x)] = 255;   // row 0
    Load();
    const QImage& p = view.ColorImage->Picture;
    for (int x = 92; x < 319; ++x) ASSERT_EQ(p.pixel(x, 81), qRgb(0, 0, 255)) << x;
}

TEST_F(ThreeD, FlatMapDrawsFlatInTheMidColour)
{
    Make(230, 50);
    std::fill(heights.begin(), heights.end(), 4.0f);
    Load();
    const QImage& p = view.ColorImage->Picture;
    EXPECT_EQ(view.Range().Max, 4.0f);
    EXPECT_EQ(view.Range().Min, 4.0f);
    // x 191 is column 100. When Max equals Min every line stays on its baseline, drawn in the
    // middle colour.
    EXPECT_EQ(p.pixel(191, 81), qRgb(255, 255, 0));
    EXPECT_EQ(p.pixel(191, 80), kWhite);
    EXPECT_EQ(p.pixel(191, 60), kWhite);
    // Values are formatted as left-justified text, three decimals in ten characters.
    EXPECT_EQ(view.MaxColorLabel->text(), "4.000     ");
}

TEST_F(ThreeD, AllMaskedMapDrawsEveryLineAtItsBaselineInTheMinColour)
{
    Make(40, 30);
    std::fill(mask.begin(), mask.end(), 255);
    Load();
    // When no pixel is valid the range finds no values and stays empty.
    EXPECT_TRUE(view.Range().Empty());
    const QImage& p = view.ColorImage->Picture;
    // The stack of flat lines: blue baselines, nothing raised and nothing dark inside it.
    int blue = 0, dark = 0;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const QRgb c = p.pixel(x, y);
            if (c == qRgb(0, 0, 255)) ++blue;
            // This counts dark grey pixels, with equal channels of at most 96, in a window inside
            // the stack of lines. There must be none.
            if (y > 130 && y < 180 && x > 100 && x < 230 && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) &&
                qRed(c) <= 96)
                ++dark;
        }
    EXPECT_GT(blue, 20);
    EXPECT_EQ(dark, 0);
    EXPECT_EQ(p.pixel(150, 60), kWhite);
    // The range stays at its start values; the ruler keeps its stops.
    EXPECT_EQ(view.MaxColorLabel->text(), "-10000000000.000");
    EXPECT_EQ(view.MidColorLabel->text(), "0.000     ");
    EXPECT_EQ(view.MinColorLabel->text(), "10000000000.000");
    EXPECT_EQ(view.ColorRulerImage->Picture.pixel(5, 0), qRgb(255, 0, 0));
    EXPECT_EQ(Labels(), (std::vector<QString>{"  0", "40", "  0", "30"}));
    EXPECT_EQ(p.pixel(241, 231), kBlack);   // the outline

    // Switching to orientation 1 swaps the axes, giving 30 and 40 in the labels, while the empty
    // range's labels stay as they were.
    view.BitBtn1Click();
    EXPECT_EQ(view.MaxColorLabel->text(), "-10000000000.000");
    EXPECT_EQ(Labels(), (std::vector<QString>{"  0", "30", "40", "  0"}));
}

TEST_F(ThreeD, WithoutAMaskEveryPixelIsValid)
{
    Make(230, 50);
    std::fill(heights.begin(), heights.end(), 0.0f);
    heights[5] = 10.0f;
    // A null mask makes every pixel valid, so the single 10.0 becomes the maximum and is drawn red
    // at its top.
    view.LoadData(heights.data(), nullptr, width, height, 0.0f);
    EXPECT_EQ(view.Range().Max, 10.0f);
    EXPECT_EQ(view.ColorImage->Picture.pixel(96, 8), qRgb(255, 0, 0));
    view.FillLine(0);
    EXPECT_EQ(view.LineBuffer()[5], 10.0f);
}

TEST_F(ThreeD, LargeMapsFitTheLineBuffer)
{
    // The line buffer takes the length of a line in the current orientation: 2500 in orientation 0
    // and 12 after switching to orientation 1.
    Make(2500, 12);
    Load();
    EXPECT_EQ(view.LineBuffer().size(), 2500u);
    view.SpeedButton1Click();
    EXPECT_EQ(view.LineBuffer().size(), 12u);
    // Orientation 1 carries over to the new 7 x 4100 map, so its lines run down the 4100 rows.
    Make(7, 4100);
    Load();
    EXPECT_EQ(view.LineBuffer().size(), 4100u);   // orientation 1: a line runs down a column
    view.SpeedButton3Click();
    view.FillLine(6);
    EXPECT_EQ(view.LineBuffer()[4099], H(6, 0));
}

TEST_F(ThreeD, AxesAndTicks)
{
    Make(20, 10);
    Load();
    const QImage& p = view.ColorImage->Picture;
    EXPECT_EQ(p.pixel(241, 231), kBlack);   // the outline's corner
    EXPECT_EQ(p.pixel(100, 231), kBlack);   // the front edge
    EXPECT_EQ(p.pixel(11, 236), kBlack);
    // The ticks on y 236 are 77 pixels apart.
    for (int x : {87, 164, 241}) EXPECT_EQ(p.pixel(x, 236), kBlack) << x;
    EXPECT_EQ(p.pixel(300, 131), kBlack);   // tick at (295, 131)
    EXPECT_EQ(p.pixel(273, 181), kBlack);   // tick at (268, 181)
    EXPECT_EQ(p.pixel(281, 156), kBlack);   // on the depth edge
}

TEST_F(ThreeD, RulerAndLabels)
{
    Make(20, 10);
    // The offset is added to the labels. The largest height, 19 + 9000 = 9019, is shown as 9019.5
    // and the smallest, 0, as 0.5.
    Load(0.5f);
    const QImage& r = view.ColorRulerImage->Picture;
    EXPECT_EQ(r.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(r.pixel(9, 36), qRgb(255, 255, 0));
    // Near the bottom of the ruler the colour is close to the minimum blue.
    EXPECT_EQ(r.pixel(5, 72), qRgb(7, 7, 255));
    EXPECT_EQ(view.MaxColorLabel->text(), "9019.500  ");
    EXPECT_EQ(view.MinColorLabel->text(), "0.500     ");
    // The middle label is drawn in the middle colour, yellow.
    EXPECT_EQ(view.MidColorLabel->palette().color(QPalette::WindowText), QColor(255, 255, 0));
}

TEST_F(ThreeD, ForgettingAndHiding)
{
    Make(20, 10);
    // The form is shown here so that hiding it below has something to act on.
    view.show();
    Load();
    view.ForgetData();
    EXPECT_FALSE(view.HasData());
    // Once the data is forgotten, the redraw reads no map and the line buffer is left empty.
    view.SpeedButton2Click();   // redraws without reading the forgotten map
    EXPECT_EQ(view.LineBuffer().size(), 0u);
    Load();
    // Hiding the form drops the reloaded map and clears the picture back to white, outline
    // included.
    view.hide();
    EXPECT_FALSE(view.HasData());
    EXPECT_EQ(view.ColorImage->Picture.pixel(241, 231), kWhite);   // cleared
}

}  // namespace
