// The plate keypad: keys 0-9 and A-E type their own characters (F deletes).
#include "kiosk_fixture.h"

namespace kiosk_test {
namespace {

using PlateKeys = KioskTest;

TEST_F(PlateKeys, each_key_types_its_own_character)
{
    boot(at_time(kMonday, 10, 0));
    tap(at::kStart);
    tap(at::kPlateIcon);
    ASSERT_TRUE(on_plate_screen());
    // Each row is typed on an empty plate; untyped places show '_'.
    for (const std::string plate : {"0123456", "789ABCD", "E______"}) {
        for (char c : plate)
            if (c != '_') key(c <= '9' ? c - '0' : c - 'A' + 10);
        EXPECT_EQ(text_x2(26, 88, 7), plate);
        for (int i = 0; i < 7; ++i) key(kKeyF);
        EXPECT_EQ(text_x2(26, 88, 7), "_______") << "after " << plate;
    }
}

}  // namespace
}  // namespace kiosk_test
