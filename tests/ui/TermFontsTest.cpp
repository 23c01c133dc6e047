#include "term/TermFonts.h"

#include <gtest/gtest.h>

using namespace vantle;

// A view opens its first font alone; each fallback (a CJK face holds megabytes of tables) and
// each other face opens only when a character needs it, once.
TEST(TermFonts, OpenFallbacksAndFacesOnlyWhenACharacterNeedsThem) {
    TermTextStyle style;
    style.fontSize = 14;
    style.fallbackFamilies = TermTextStyle::standardFallbacks();
    TermFonts fonts;
    fonts.setStyle(style);
    ASSERT_GT(fonts.availableFamilies().size(), 1);
    EXPECT_EQ(fonts.openedFonts(), 1);
    EXPECT_GT(fonts.cellWidth(), 1);

    const TermGlyph a = fonts.glyph(U'a', TermFonts::Regular);
    EXPECT_EQ(a.font, 0);
    EXPECT_EQ(fonts.openedFonts(), 1);

    const TermGlyph han = fonts.glyph(U'中', TermFonts::Regular);
    ASSERT_GE(han.font, 0) << "a CJK font is installed by the set-up";
    EXPECT_EQ(fonts.openedFonts(), han.font + 1); // the ones tried on the way, no more
    EXPECT_TRUE(fonts.rawFont(TermFonts::Regular, han.font).isValid());
    fonts.glyph(U'文', TermFonts::Regular);
    EXPECT_EQ(fonts.openedFonts(), han.font + 1);

    fonts.glyph(U'b', TermFonts::Bold);
    EXPECT_EQ(fonts.openedFonts(), han.font + 2);
}
