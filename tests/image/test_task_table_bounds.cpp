// The task table's operations refuse an id past the table: the memory after
// it is left alone.
#include <vector>

#include "board.h"

namespace kiosk_test {
namespace {

constexpr uint32_t kSlotSize = 16;  // pfunction, period, ticks, ready (+3 bytes of padding)
constexpr uint32_t kMaxTasks = 10;

TEST(TaskTable, delete_past_the_table_writes_nothing)
{
    Board b{Board::Options{test_firmware_path()}};
    const uint32_t after = b.sym("tasks") + kMaxTasks * kSlotSize;
    for (uint32_t id : {kMaxTasks, kMaxTasks + 1, 0xFFFFFFFFu}) {
        for (uint32_t i = 0; i < kSlotSize; i += 4) b.write32(after + i, 0xA5A5A5A5u + i);
        b.call("delete_task", {id});
        for (uint32_t i = 0; i < kSlotSize; i += 4)
            EXPECT_EQ(b.read32(after + i), 0xA5A5A5A5u + i) << "delete_task(" << id << "), byte " << i;
    }
}

}  // namespace
}  // namespace kiosk_test
