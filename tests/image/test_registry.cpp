// The parking registry: appending, deleting with the gap closed, searching,
// and the plate text buffer, called on the image.
#include <vector>

#include "app_records.h"

namespace kiosk_test {
namespace {

// Runs the registry routines of the image on a simulated board and checks both their results and
// the bytes they leave in memory. A plate goes in through the keypad text buffer, the rest of a
// registration through the record passed to add_entry, and the tests look at the outcome with
// search_plate or by reading the records directly. The count kept in the registry is of free
// places, so it starts at 10 and falls with each add. The last test leaves the registry aside and
// checks how the text buffer is reset.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { wr8(b, "parking", rec::kPlaces, 10); }

    // add_entry takes its 12-byte record by value: r0-r2 hold its words.
    void add(const std::string &typed, int hour, int min, int fee,
             const std::string &package_plate = "")
    {
        // The typed plate must be in the buffer before the call, because add_entry takes the plate
        // from there and not from the record.
        wr_text(b, "keypad_text_mbox", rec::kKbText, typed);
        uint8_t raw[12] = {};
        // Seven characters at most, so that raw[7] stays zero and ends the text.
        for (size_t i = 0; i < package_plate.size() && i < 7; ++i) raw[i] = package_plate[i];
        raw[8] = static_cast<uint8_t>(hour);
        raw[9] = static_cast<uint8_t>(min);
        // The fee goes in low byte first: 447 is 0x01BF, so raw[10] is 0xBF and raw[11] is 0x01.
        raw[10] = static_cast<uint8_t>(fee);
        raw[11] = static_cast<uint8_t>(fee >> 8);
        uint32_t w[3];
        std::memcpy(w, raw, sizeof w);
        b.call("add_entry", {w[0], w[1], w[2]});
    }
    int search(const std::string &plate)
    {
        // The register comes back unsigned; the cast turns 0xFFFFFFFF into the -1 that means not
        // found.
        return static_cast<int32_t>(b.call("search_plate", {b.put_string(plate)}));
    }
    void remove(int n) { b.call("delete_entry", {static_cast<uint32_t>(n)}); }
    int places() { return rd8(b, "parking", rec::kPlaces); }
    Entry at(int i) { return read_entry(b, "parking", static_cast<uint32_t>(i) * rec::kEntrySize); }
    std::vector<std::string> plates()
    {
        std::vector<std::string> out;
        // Occupied records are the first 10 - places(): with 8 places free, only records 0 and 1
        // are read.
        for (int i = 0; i < 10 - places(); ++i) out.push_back(at(i).plate);
        return out;
    }
    std::vector<uint8_t> raw_parking()
    {
        // Ten records of 12 bytes take 120 of these 124 bytes.
        std::vector<uint8_t> v(124);
        b.m().core().read_mem(b.sym("parking"), v.data(), v.size());
        return v;
    }

    Board b;
};

TEST_F(Registry, add_appends_with_the_plate_typed_not_the_one_in_the_record)
{
    add("1234ABC", 13, 20, 447, "9999EEE");
    add("0000BBB", 9, 5, 149);
    EXPECT_EQ(places(), 8);
    EXPECT_EQ(at(0), (Entry{"1234ABC", 13, 20, 447}));
    EXPECT_EQ(at(1), (Entry{"0000BBB", 9, 5, 149}));
    EXPECT_EQ(search("1234ABC"), 0);
    EXPECT_EQ(search("0000BBB"), 1);
    EXPECT_EQ(search("9999EEE"), -1);
}

TEST_F(Registry, delete_closes_the_gap_in_order_and_frees_a_place)
{
    struct Case { int n; std::vector<std::string> left; } cases[] = {
        {0, {"BBBBBBB", "CCCCCCC"}},
        {1, {"AAAAAAA", "CCCCCCC"}},
        {2, {"AAAAAAA", "BBBBBBB"}},  // the last: nothing moves
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        // Only the count is reset between cases; the old records stay in memory and the adds write
        // over them.
        wr8(b, "parking", rec::kPlaces, 10);
        add("AAAAAAA", 10, 0, 1);
        add("BBBBBBB", 11, 0, 2);
        add("CCCCCCC", 12, 0, 3);
        remove(c.n);
        EXPECT_EQ(places(), 8);
        EXPECT_EQ(plates(), c.left);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(search(c.left[i]), i);
        // With record 0 deleted, BBBBBBB and its fee of 2 move to the front; otherwise AAAAAAA
        // stays there with fee 1.
        EXPECT_EQ(at(0).fee, c.n == 0 ? 2 : 1) << "whole records move";
    }
    // The stale record beyond the occupied ones is never searched.
    EXPECT_EQ(at(2).plate, "CCCCCCC");
    EXPECT_EQ(search("CCCCCCC"), -1);
}

TEST_F(Registry, outside_its_limits_the_registry_is_left_alone)
{
    add("AAAAAAA", 10, 0, 1);
    add("BBBBBBB", 11, 0, 2);
    std::vector<uint8_t> before = raw_parking();
    // With two records occupied, 2 is the first free one, 9 the last that exists and 10 the first
    // beyond the end; -1 reaches the image as 0xFFFFFFFF.
    for (int n : {-1, 2, 9, 10, 1000}) {
        SCOPED_TRACE(n);
        remove(n);
        EXPECT_EQ(raw_parking(), before);
    }
    // Full: ten registrations, no free place; an eleventh add does nothing,
    // neither inside the registry nor past it.
    for (int i = 2; i < 10; ++i) add(std::string(7, static_cast<char>('0' + i)), 12, i, 3);
    EXPECT_EQ(places(), 0);
    EXPECT_EQ(search("9999999"), 9) << "all ten are searched";
    std::vector<uint8_t> full = raw_parking();
    uint32_t after = b.read32(b.sym("parking") + 124);
    add("EEEEEEE", 20, 0, 4);
    EXPECT_EQ(raw_parking(), full);
    EXPECT_EQ(b.read32(b.sym("parking") + 124), after);
    remove(0);
    EXPECT_EQ(places(), 1);
    std::vector<std::string> left = plates();
    // Stops the test here on a wrong count, since front() needs a vector that is not empty.
    ASSERT_EQ(left.size(), 9u);
    EXPECT_EQ(left.front(), "BBBBBBB");
}

TEST_F(Registry, search_finds_the_oldest_of_equal_plates_and_nothing_in_an_empty_registry)
{
    for (const char *p : {"", "1234ABC", "_______"}) EXPECT_EQ(search(p), -1) << p;
    add("1234ABC", 10, 0, 1);
    add("1234ABC", 11, 0, 2);
    EXPECT_EQ(search("1234ABC"), 0);
    // The comparison is of whole plates and minds the case: neither a shorter nor a longer text
    // matches.
    EXPECT_EQ(search("1234abc"), -1);
    EXPECT_EQ(search("1234AB"), -1);
    EXPECT_EQ(search("1234ABCD"), -1);
}

TEST_F(Registry, initialize_keypad_text_buffer_resets_only_the_plate_and_counter)
{
    // Each field gets a value other than its reset one, so that a field cleared by mistake, or one
    // not cleared, shows up.
    wr8(b, "keypad_text_mbox", rec::kKbFlag, 1);
    wr8(b, "keypad_text_mbox", rec::kKbCanWrite, 1);
    wr8(b, "keypad_text_mbox", rec::kKbCounter, 5);
    wr_text(b, "keypad_text_mbox", rec::kKbText, "12A34BC");
    b.call("initialize_keypad_text_buffer");
    EXPECT_EQ(rd_text(b, "keypad_text_mbox", rec::kKbText), "_______");
    EXPECT_EQ(rd8(b, "keypad_text_mbox", rec::kKbCounter), 0);
    EXPECT_EQ(rd8(b, "keypad_text_mbox", rec::kKbFlag), 1);
    EXPECT_EQ(rd8(b, "keypad_text_mbox", rec::kKbCanWrite), 1);
}

}  // namespace
}  // namespace kiosk_test
