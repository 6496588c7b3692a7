// kiosk-coverage: the raw block files of a run of the tests (sim/core/
// coverage.h) to lcov tracefiles of the firmware's sources.
//
//   kiosk-coverage --image firmware.elf --sources <firmware folder> --out <folder> RAW...
//
// RAW: raw files, or folders of them (*.raw). Writes <out>/firmware.info
// (each line's count: the tests that ran it) and <out>/tests/<test>.info
// (each line 1 if that test ran it, else 0), the test named as ctest names
// it with '/' written %2F (and '%' %25), and prints the figures per folder.
// A raw file that is not one stops it (one line, status 1); an image that
// cannot be read (a test's own damaged copy) is named and left out.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "coverage_map.h"

namespace {

std::string real(const std::string &path)
{
    char *r = realpath(path.c_str(), nullptr);
    std::string out = r ? r : path;
    std::free(r);
    return out;
}

bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> raw_files(const std::string &arg)
{
    if (!is_dir(arg)) return {arg};
    std::vector<std::string> out;
    DIR *d = opendir(arg.c_str());
    if (!d) throw std::runtime_error(arg + ": cannot list: " + std::strerror(errno));
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".raw") == 0) out.push_back(arg + "/" + n);
        if (out.size() > 100000) {
            closedir(d);
            throw std::runtime_error(arg + ": more than 100000 raw files");
        }
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string file_name_of(const std::string &test)
{
    std::string out;
    for (char c : test) {
        if (c == '/') out += "%2F";
        else if (c == '%') out += "%25";
        else out += c;
    }
    return out;
}

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error(path + ": cannot write");
}

void make_dir(const std::string &path)
{
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST)
        throw std::runtime_error(path + ": cannot make: " + std::strerror(errno));
}

// Line and function figures per folder under the sources (BSP, kernelcoop, ...).
void print_figures(const coverage::Counts &counts, const std::string &sources)
{
    struct Fig {
        unsigned lf = 0, lh = 0, fnf = 0, fnh = 0;
    };
    std::map<std::string, Fig> by_dir;
    Fig all;
    for (const auto &[file, fc] : counts) {
        std::string rel = file.substr(std::min(file.size(), sources.size() + 1));
        const size_t slash = rel.find('/');
        Fig &f = by_dir[slash == std::string::npos ? "." : rel.substr(0, slash)];
        for (const auto &[line, n] : fc.lines) {
            ++f.lf, ++all.lf;
            if (n) ++f.lh, ++all.lh;
        }
        for (const auto &[name, fn] : fc.functions) {
            ++f.fnf, ++all.fnf;
            if (fn.count) ++f.fnh, ++all.fnh;
        }
    }
    auto pct = [](unsigned h, unsigned n) { return n ? 100.0 * h / n : 100.0; };
    auto row = [&](const std::string &name, const Fig &f) {
        std::printf("  %-12s lines %5.1f%% (%u of %u)  functions %5.1f%% (%u of %u)\n", name.c_str(),
                    pct(f.lh, f.lf), f.lh, f.lf, pct(f.fnh, f.fnf), f.fnh, f.fnf);
    };
    for (const auto &[dir, f] : by_dir) row(dir, f);
    row("firmware", all);
}

int run(int argc, char **argv)
{
    std::string image, sources, out;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string &to) {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            to = argv[++i];
        };
        if (a == "--image") value(image);
        else if (a == "--sources") value(sources);
        else if (a == "--out") value(out);
        else if (a.compare(0, 2, "--") == 0) throw std::invalid_argument("unknown option " + a);
        else inputs.push_back(a);
    }
    if (image.empty() || sources.empty() || out.empty())
        throw std::invalid_argument("--image, --sources and --out are required");
    sources = real(sources);

    // Tests also run images of their own (a damaged copy, one without
    // debug information): those are named once and left out.
    std::map<std::string, std::shared_ptr<const coverage::ImageMap>> maps;
    std::map<std::string, std::string> skipped;
    auto map_of = [&](const std::string &elf) -> const coverage::ImageMap * {
        const std::string key = real(elf);
        if (skipped.count(key)) return nullptr;
        auto &m = maps[key];
        if (!m) {
            try {
                m = coverage::ImageMap::load(elf, sources);
            } catch (const std::runtime_error &e) {
                skipped[key] = e.what();
                std::fprintf(stderr, "kiosk-coverage: left out: %s\n", e.what());
                return nullptr;
            }
        }
        return m.get();
    };
    const auto product = coverage::ImageMap::load(image, sources);
    maps[real(image)] = product;
    const coverage::Counts zero = product->zero();

    // Runs grouped by test: a test's own process and the programs it
    // started are one test.
    std::map<std::string, coverage::Counts> per_test;
    size_t files = 0;
    for (const std::string &arg : inputs) {
        for (const std::string &path : raw_files(arg)) {
            const coverage::RawRun run = coverage::read_raw(path);
            ++files;
            auto it = per_test.find(run.test);
            if (it == per_test.end()) it = per_test.emplace(run.test, zero).first;
            for (const auto &[elf, blocks] : run.images)
                if (const coverage::ImageMap *m = map_of(elf)) m->add(blocks, it->second);
        }
    }

    make_dir(out);
    make_dir(out + "/tests");
    coverage::Counts merged = zero;
    for (auto &[test, counts] : per_test) {
        for (auto &[file, fc] : counts) {  // ran or not, once per test
            for (auto &[line, n] : fc.lines) n = n ? 1 : 0;
            for (auto &[name, fn] : fc.functions) fn.count = fn.count ? 1 : 0;
        }
        write_file(out + "/tests/" + file_name_of(test) + ".info", coverage::lcov_text(counts, test));
        for (const auto &[file, fc] : counts) {
            auto &to = merged[file];
            for (const auto &[line, n] : fc.lines) to.lines[line] += n;
            for (const auto &[name, fn] : fc.functions) to.functions[name].count += fn.count;
        }
    }
    write_file(out + "/firmware.info", coverage::lcov_text(merged, "firmware"));
    std::printf("kiosk-coverage: %zu raw files of %zu tests; %s\n", files, per_test.size(),
                (out + "/firmware.info").c_str());
    print_figures(merged, sources);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::invalid_argument &e) {
        std::fprintf(stderr, "kiosk-coverage: %s\nusage: kiosk-coverage --image ELF --sources DIR --out DIR RAW...\n",
                     e.what());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kiosk-coverage: %s\n", e.what());
        return 1;
    }
}
