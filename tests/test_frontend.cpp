// Front end: the shell, the key map, the menu, the throw, the shot flow,
// game start and end, league series and alley selection.

#include <gtest/gtest.h>

#include <wx/defs.h>

#include "support/frame_fixture.h"

TEST(PowerWave, RisesAndFallsWithTheStyleCharge) {
    EXPECT_DOUBLE_EQ(GameFrame::_power_wave(0.8, 1.6), 0.5);
    EXPECT_DOUBLE_EQ(GameFrame::_power_wave(1.6, 1.6), 1.0);
    EXPECT_DOUBLE_EQ(GameFrame::_power_wave(2.4, 1.6), 0.5);
    EXPECT_NEAR(GameFrame::_power_wave(3.2, 1.6), 0.0, 1e-12);
}
