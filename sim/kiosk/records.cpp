/*
 * Turns an image's debug information into a table of sizes, member offsets and one address, and
 * keeps one table per image path. The lookups in read() throw at the first gap, so a layout is
 * either complete or not made at all. records() reads a path on its first request and hands out
 * the kept table afterwards.
 */
#include "records.h"

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace sim::kiosk {

RecordLayout RecordLayout::read(const DebugInfo &d, const std::string &image)
{
    auto missing = [&](const std::string &what) {
        return std::runtime_error(image + ": the debug information has no " + what);
    };
    auto size = [&](const char *type) {
        std::optional<uint32_t> v = d.type_size(type);
        if (!v) throw missing(std::string("type ") + type);
        return *v;
    };
    auto at = [&](const char *type, const char *member) {
        std::optional<uint32_t> v = d.member_offset(type, member);
        if (!v) throw missing(std::string("member ") + type + "." + member);
        return *v;
    };
    RecordLayout r{};
    // Filled by position: each list must follow the field order of its struct in the header.
    r.entry = {size("entry"), at("entry", "plate"), at("entry", "hour"), at("entry", "min"), at("entry", "fee")};
    r.parking = {at("parking_t", "entries"), at("parking_t", "places"), at("parking_t", "limit_tax"),
                 at("parking_t", "cost_per_hour")};
    r.keypad_text = {at("mbox5", "flag"), at("mbox5", "can_write"), at("mbox5", "counter"), at("mbox5", "text")};
    r.hour_selector = {at("mbox6", "flag"), at("mbox6", "hours")};
    r.deliver = {at("mbox7", "flag"), at("mbox7", "package")};
    r.ticket = {at("mbox8", "flag"), at("mbox8", "type"), at("mbox8", "my_entry"), at("mbox8", "change")};
    // A static has a fixed address, so this one is stored whole; the other members are offsets to
    // add to a record's address.
    std::optional<uint32_t> t = d.local_static("mainTask", "t");
    if (!t) throw missing("static t of mainTask");
    r.transaction = {*t, at("transaction", "state"), at("transaction", "ticks"), at("transaction", "credit"),
                     at("transaction", "_Idx")};
    return r;
}

const RecordLayout &records(const std::string &image_path)
{
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<const RecordLayout>> cache;
    // Held during the read as well, so two threads asking for the same image cannot both build it.
    // If the read throws, nothing is stored and the next call tries again.
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(image_path);
    if (it == cache.end())
        it = cache.emplace(image_path, std::make_unique<const RecordLayout>(RecordLayout::read(
                                           *DebugInfo::cached(image_path), image_path)))
                 .first;
    // Entries are never replaced or erased, so the reference stays valid while other images are
    // added.
    return *it->second;
}

}  // namespace sim::kiosk
