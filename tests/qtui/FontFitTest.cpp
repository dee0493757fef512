/*
 * Checks how fitFont shrinks a button's font until a caller's test says the caption fits. The
 * fixture's button is fitted from a 12-point font unless a test changes it, and each test sets the
 * button's width, calls fit and looks at the font the button ended up with.
 */
#include "qtui/FontFit.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QPushButton>

#include <gtest/gtest.h>

namespace patchmere {
namespace {

// A button whose caption must fit its width, as the windows' buttons do.
class QtuiFontFit : public ::testing::Test {
protected:
    QtuiFontFit() { m_font.setPointSizeF(12); }

    bool captionFits() const {
        return m_button.fontMetrics().horizontalAdvance(m_button.text()) <= m_button.width();
    }
    void fit(double smallest) {
        fitFont(m_button, m_font, smallest, [this] { return captionFits(); });
    }
    // Measures with a copy of the font, so the button's own font stays as fitFont left it.
    bool fitsAt(double pointSize) {
        QFont font = m_font;
        font.setPointSizeF(pointSize);
        return QFontMetrics(font).horizontalAdvance(m_button.text()) <= m_button.width();
    }

    QFont m_font = QApplication::font();
    QPushButton m_button{QStringLiteral("I agree with the User Agreement")};
};

TEST_F(QtuiFontFit, ACaptionThatFitsKeepsTheFont) {
    m_button.setFixedWidth(QFontMetrics(m_font).horizontalAdvance(m_button.text()));
    fit(6);
    EXPECT_EQ(m_button.font().pointSizeF(), 12);
}

TEST_F(QtuiFontFit, ANarrowControlGetsTheLargestQuarterPointThatFits) {
    m_button.setFixedWidth(QFontMetrics(m_font).horizontalAdvance(m_button.text()) * 2 / 3);
    fit(6);
    const double size = m_button.font().pointSizeF();
    EXPECT_LT(size, 12);
    EXPECT_TRUE(captionFits()) << size;
    // Sizes go in steps of a quarter point, so the next step up must be too wide.
    EXPECT_FALSE(fitsAt(size + 0.25)) << size;
    EXPECT_EQ(m_button.font().family(), m_font.family()) << "the family stays";
}

TEST_F(QtuiFontFit, ShrinkingStopsAtTheSmallestSize) {
    m_button.setFixedWidth(5);
    fit(6.5);
    EXPECT_EQ(m_button.font().pointSizeF(), 6.5);
    EXPECT_FALSE(captionFits()) << "cut rather than unreadable";
}

TEST_F(QtuiFontFit, AFontSizedInPixelsIsLeftAlone) {
    m_font.setPixelSize(40);
    m_button.setFixedWidth(5);
    fit(6);
    // Qt sets WA_SetFont once a widget gets a font of its own, so this shows that the button was
    // given none.
    EXPECT_FALSE(m_button.testAttribute(Qt::WA_SetFont));
    EXPECT_NE(m_button.font().pixelSize(), 40);
}

} // namespace
} // namespace patchmere
