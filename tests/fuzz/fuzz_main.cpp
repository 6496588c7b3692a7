// libFuzzer entry points for one console target (chosen at build time):
// every input runs on a board restored from the target's snapshot; a broken
// property prints its name and the input in hex, then aborts, so that
// libFuzzer keeps the input as a crash file and exits with a failure.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "console_fuzz.h"
#include "fuzz_progress.h"

namespace {

#if defined(KIOSK_FUZZ_DIALOG)
constexpr kiosk_fuzz::Target kTarget = kiosk_fuzz::Target::Dialog;
constexpr const char *kName = "set-up dialog";
#else
constexpr kiosk_fuzz::Target kTarget = kiosk_fuzz::Target::Readers;
constexpr const char *kName = "line readers";
#endif

kiosk_fuzz::ConsoleFuzz *fuzz = nullptr;
kiosk_fuzz::FuzzProgress progress;

void report_coverage()
{
    progress.clear();
    if (fuzz) std::fprintf(stderr, "console fuzz (%s): %s\n", kName, fuzz->coverage_report().c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
#if defined(KIOSK_FUZZ_DIALOG)
    progress.start("fuzz_dialog", *argc, *argv);
#else
    progress.start("fuzz_readers", *argc, *argv);
#endif
    try {
        fuzz = new kiosk_fuzz::ConsoleFuzz(kTarget);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "console fuzz (%s): %s\n", kName, e.what());
        std::exit(2);
    }
    std::atexit(report_coverage);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    progress.tried();
    kiosk_fuzz::Verdict v = fuzz->run(data, size);
    if (v.ok) return 0;
    progress.clear();
    std::string hex;
    char b[4];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(b, sizeof b, "%02x", data[i]);
        hex += b;
    }
    std::fprintf(stderr,
                 "\nconsole fuzz (%s): property broken: \"%s\"\n  %s\n  input (%zu bytes, hex): %s\n",
                 kName, v.property.c_str(), v.detail.c_str(), size, hex.c_str());
    std::fflush(stderr);
    std::abort();
}
