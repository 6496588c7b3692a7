#include "profile.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "evaluation_board.h"

namespace sim {

namespace {

// Name of an exception or interrupt by the boot code's vector the core took
// (the vectored interrupts have one entry per source from 0x20 on).
std::string vector_name(uint32_t addr)
{
    switch (addr) {
    case 0x04: return "undefined instruction";
    case 0x08: return "SWI";
    case 0x0C: return "prefetch abort";
    case 0x10: return "data abort";
    case 0x18: return "IRQ";
    case 0x1C: return "FIQ";
    default: break;
    }
    if (addr >= 0x20 && addr < 0x20 + 4 * 26) return "IRQ source " + std::to_string((addr - 0x20) / 4);
    return "";
}

void add(ProfileAccount &a, uint64_t n, uint64_t cycles, vtime busy)
{
    a.instructions += n;
    a.cycles += cycles;
    a.busy += busy;
}

// "delay_loop(unsigned int)" for "_ZN12_GLOBAL__N_110delay_loopEj".
std::string demangled(const std::string &name)
{
    int status = 0;
    char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
    if (!d) return name;
    std::string out = d;
    std::free(d);
    const std::string anon = "(anonymous namespace)::";
    if (out.rfind(anon, 0) == 0) out.erase(0, anon.size());
    return out;
}

std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

Profiler::Profiler(Board &m, TaskMap tasks) : m_(m), map_(std::move(tasks)) { read_tasks(); }

void Profiler::read_tasks()
{
    task_count_ = 0;
    entries_.fill(0);
    unsigned slots = map_.read_slots ? std::min(map_.read_slots(entries_), kMaxTasks) : 0;
    for (unsigned i = 0; i < slots; ++i) {
        uint32_t f = entries_[i];
        if (f == 0) continue;
        task_count_ = i + 1;
        if (tasks_[i].name.empty()) {
            const ElfSymbol *s = m_.image().containing(f);
            tasks_[i].name = s ? s->name : hex(f);
        }
    }
}

ProfileAccount &Profiler::function_of(uint32_t addr)
{
    auto it = function_by_block_.find(addr);
    if (it != function_by_block_.end()) return *it->second;
    const ElfImage &img = addr < kFlashSize ? m_.boot_image() : m_.image();
    const ElfSymbol *s = img.containing(addr);
    std::string name = s ? demangled(s->name) : (addr < kFlashSize ? "(boot code)" : "(no symbol)");
    ProfileAccount *a = &functions_[name];
    function_by_block_.emplace(addr, a);
    return *a;
}

void Profiler::on_block(uint32_t addr, uint32_t n, uint32_t cycles, vtime start,
                        vtime ps_per_cycle, uint32_t mode)
{
    vtime busy = n * ps_per_cycle;
    ps_per_cycle_ = ps_per_cycle;
    if (started_ == kNever) started_ = start;
    last_ = start + busy;
    add(total_, n, cycles, busy);
    add(function_of(addr), n, cycles, busy);
    size_t w = static_cast<size_t>((start - started_) / kWindow);
    if (w >= windows_.size()) windows_.resize(w + 1);
    windows_[w].instructions += n;
    windows_[w].cycles += cycles;

    if (mode == arm::kModeIrq || mode == arm::kModeFiq) {
        if (!in_interrupt_) {
            in_interrupt_ = true;
            interrupt_source_ = vector_name(addr);
            if (interrupt_source_.empty()) interrupt_source_ = mode == arm::kModeIrq ? "IRQ" : "FIQ";
            interrupt_handler_.clear();
        }
        if (interrupt_handler_.empty() && addr >= kSdramBase) {
            const ElfSymbol *s = m_.image().containing(addr);
            interrupt_handler_ = s ? s->name : hex(addr);
        }
        add(interrupt_now_, n, cycles, busy);
        return;
    }
    if (in_interrupt_) {
        in_interrupt_ = false;
        std::string key = interrupt_source_ +
                          (interrupt_handler_.empty() ? "" : " -> " + interrupt_handler_);
        ProfileAccount &a = interrupts_[key];
        add(a, interrupt_now_.instructions, interrupt_now_.cycles, interrupt_now_.busy);
        interrupt_now_ = {};
    }

    bool in_dispatcher = addr >= map_.dispatcher_begin && addr < map_.dispatcher_end;
    if (addr == map_.dispatcher_begin && !in_dispatch_) {
        in_dispatch_ = true;
        task_ = -1;
        dispatch_start_ = start;
        read_tasks();  // the table is filled at start-up, after profiling may begin
    } else if (in_dispatch_ && in_dispatcher && task_ >= 0) {
        Task &t = tasks_[static_cast<size_t>(task_)];
        ++t.steps;
        vtime len = start - step_start_;
        if (len > t.longest_step) {
            t.longest_step = len;
            t.longest_step_instructions = step_instructions_;
        }
        task_ = -1;
    } else if (in_dispatch_ && !in_dispatcher && task_ < 0) {
        for (unsigned i = 0; i < task_count_; ++i)
            if (entries_[i] == addr) task_ = static_cast<int>(i);
        if (task_ >= 0) {
            step_start_ = start;
            step_instructions_ = 0;
        } else {
            // Back in the main loop.
            in_dispatch_ = false;
            vtime len = start - dispatch_start_;
            ++dispatches_;
            longest_dispatch_ = std::max(longest_dispatch_, len);
            unsigned k = 0;
            while (k + 1 < kBuckets && len >= (vtime{1} << k) * kPsPerUs) ++k;
            ++histogram_[k];
        }
    }
    if (task_ >= 0) {
        add(tasks_[static_cast<size_t>(task_)].account, n, cycles, busy);
        step_instructions_ += n;
    } else if (in_dispatch_) {
        add(dispatcher_, n, cycles, busy);
    } else {
        add(other_, n, cycles, busy);
    }
}

double Profiler::window_load(const Window &w, bool estimate) const
{
    return static_cast<double>(estimate ? w.cycles : w.instructions) *
           static_cast<double>(ps_per_cycle_) / static_cast<double>(kWindow);
}

std::string Profiler::text() const
{
    std::string out;
    char line[256];
    double span = started_ == kNever ? 0 : static_cast<double>(m_.now() - started_);
    auto share = [&](vtime busy) { return span > 0 ? 100.0 * static_cast<double>(busy) / span : 0; };
    auto est = [&](uint64_t cycles) {
        return span > 0 ? 100.0 * static_cast<double>(cycles) * static_cast<double>(ps_per_cycle_) / span : 0;
    };
    std::snprintf(line, sizeof line,
                  "profile: %.3f virtual s, %llu instructions, ~%llu cycles (estimate), busy %.2f%% "
                  "(estimate ~%.2f%%)\n",
                  span / 1e12, static_cast<unsigned long long>(total_.instructions),
                  static_cast<unsigned long long>(total_.cycles), share(total_.busy), est(total_.cycles));
    out += line;
    out += "\ntasks (slot, step function):       instructions   ~cycles (est.)  cpu %  ~cpu % (est.)"
           "   steps  longest step (us)\n";
    for (unsigned i = 0; i < task_count_; ++i) {
        const Task &t = tasks_[i];
        std::snprintf(line, sizeof line, "  %u %-30s %12llu %15llu %6.2f %14.2f %7llu %18.1f\n", i,
                      t.name.c_str(), static_cast<unsigned long long>(t.account.instructions),
                      static_cast<unsigned long long>(t.account.cycles), share(t.account.busy),
                      est(t.account.cycles), static_cast<unsigned long long>(t.steps),
                      static_cast<double>(t.longest_step) / 1e6);
        out += line;
    }
    auto row = [&](const std::string &name, const ProfileAccount &a) {
        std::snprintf(line, sizeof line, "  %-32s %12llu %15llu %6.2f %14.2f\n", name.c_str(),
                      static_cast<unsigned long long>(a.instructions),
                      static_cast<unsigned long long>(a.cycles), share(a.busy), est(a.cycles));
        out += line;
    };
    row("(" + map_.dispatcher_name + " itself)", dispatcher_);
    row("(outside any dispatch)", other_);
    out += "\ninterrupts and exceptions (vector -> handler):\n";
    for (const auto &[k, a] : interrupts_) row(k, a);

    std::snprintf(line, sizeof line, "\ndispatches: %llu, longest %.1f us\n",
                  static_cast<unsigned long long>(dispatches_), static_cast<double>(longest_dispatch_) / 1e6);
    out += line;
    for (unsigned k = 0; k < kBuckets; ++k) {
        if (!histogram_[k]) continue;
        if (k == 0) std::snprintf(line, sizeof line, "  below 1 us            %10llu\n",
                                  static_cast<unsigned long long>(histogram_[k]));
        else if (k + 1 == kBuckets)
            std::snprintf(line, sizeof line, "  %u us and more    %10llu\n", 1u << (k - 1),
                          static_cast<unsigned long long>(histogram_[k]));
        else
            std::snprintf(line, sizeof line, "  %6u - %6u us     %10llu\n", 1u << (k - 1), 1u << k,
                          static_cast<unsigned long long>(histogram_[k]));
        out += line;
    }

    if (!windows_.empty()) {
        double lo = 1e9, hi = 0, sum = 0, elo = 1e9, ehi = 0, esum = 0;
        size_t full = windows_.size() > 1 ? windows_.size() - 1 : 1;  // the last one is still open
        for (size_t i = 0; i < full; ++i) {
            double l = window_load(windows_[i], false), e = window_load(windows_[i], true);
            lo = std::min(lo, l); hi = std::max(hi, l); sum += l;
            elo = std::min(elo, e); ehi = std::max(ehi, e); esum += e;
        }
        std::snprintf(line, sizeof line,
                      "\nload per 100 ms (%zu windows): instructions min %.2f%% mean %.2f%% max %.2f%%; "
                      "estimate ~min %.2f%% ~mean %.2f%% ~max %.2f%%\n",
                      full, 100 * lo, 100 * sum / static_cast<double>(full), 100 * hi, 100 * elo,
                      100 * esum / static_cast<double>(full), 100 * ehi);
        out += line;
    }

    std::vector<std::pair<std::string, ProfileAccount>> f(functions_.begin(), functions_.end());
    std::sort(f.begin(), f.end(), [](const auto &a, const auto &b) {
        return a.second.instructions > b.second.instructions;
    });
    out += "\nfunctions (flat, by instructions):\n";
    for (size_t i = 0; i < f.size() && i < 30; ++i) row(f[i].first, f[i].second);
    return out;
}

std::string Profiler::json() const
{
    double span = started_ == kNever ? 0 : static_cast<double>(m_.now() - started_);
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "{\"virtual_s\":%.6f,\"instructions\":%llu,\"cycles_estimate\":%llu,"
                  "\"dispatches\":%llu,\"longest_dispatch_us\":%.1f,\"tasks\":[",
                  span / 1e12, static_cast<unsigned long long>(total_.instructions),
                  static_cast<unsigned long long>(total_.cycles),
                  static_cast<unsigned long long>(dispatches_), static_cast<double>(longest_dispatch_) / 1e6);
    std::string out = buf;
    for (unsigned i = 0; i < task_count_; ++i) {
        const Task &t = tasks_[i];
        double share = span > 0 ? static_cast<double>(t.account.busy) / span : 0;
        double est = span > 0 ? static_cast<double>(t.account.cycles) * static_cast<double>(ps_per_cycle_) / span : 0;
        std::snprintf(buf, sizeof buf,
                      "%s{\"slot\":%u,\"name\":\"%s\",\"instructions\":%llu,\"cycles_estimate\":%llu,"
                      "\"share\":%.6f,\"share_estimate\":%.6f,\"steps\":%llu,\"longest_step_us\":%.1f}",
                      i ? "," : "", i, escape(t.name).c_str(),
                      static_cast<unsigned long long>(t.account.instructions),
                      static_cast<unsigned long long>(t.account.cycles), share, est,
                      static_cast<unsigned long long>(t.steps), static_cast<double>(t.longest_step) / 1e6);
        out += buf;
    }
    out += "]}";
    return out;
}

}  // namespace sim
